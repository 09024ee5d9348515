#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace anvilo {

// Certificate chain and private key of an HTTPS server. Kept behind this small
// type so that only the TLS parts of the server include Asio's SSL headers.
class TlsContext {
 public:
  // Both in PEM form. Throws std::runtime_error naming the file when one cannot
  // be read or the key does not belong to the certificate.
  static std::shared_ptr<TlsContext> fromFiles(const std::filesystem::path& certificateChain,
                                               const std::filesystem::path& privateKey);
  // The same from PEM texts in memory.
  static std::shared_ptr<TlsContext> fromPem(std::string_view certificateChain,
                                             std::string_view privateKey);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  boost::asio::ssl::context& native() { return *context_; }

 private:
  TlsContext();

  std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace anvilo
