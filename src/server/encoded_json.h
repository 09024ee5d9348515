#pragma once

#include <memory>
#include <string>

namespace anvilo {

// JSON text encoded once and shared by every answer that sends it, so that a
// large answer is neither encoded nor copied per request. Its gzip form is
// made for the first client that asks for it and kept. Immutable apart from
// that cache, and so only used on the worker's loop; an answer being written
// holds its bytes, which outlive the object.
class EncodedJson {
 public:
  explicit EncodedJson(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::shared_ptr<const std::string>& text() const { return text_; }
  // The text gzip-compressed (as the server compresses any answer); throws
  // std::runtime_error when zlib fails.
  const std::shared_ptr<const std::string>& gzipped() const;

 private:
  std::shared_ptr<const std::string> text_;
  mutable std::shared_ptr<const std::string> gzipped_;
};

}  // namespace anvilo
