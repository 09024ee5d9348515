/*
 * Compresses the text when first asked; if that throws, nothing is cached and the next call tries
 * again.
 */
#include "server/encoded_json.h"

#include "server/api_server_internal.h"

namespace anvilo {

const std::shared_ptr<const std::string>& EncodedJson::gzipped() const {
  if (!gzipped_) gzipped_ = std::make_shared<const std::string>(detail::gzipCompress(*text_));
  return gzipped_;
}

}  // namespace anvilo
