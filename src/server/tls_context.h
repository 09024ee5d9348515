#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace anvilo {

// Certificate chain and private key of an HTTPS server. Kept behind this small
// type so that only the TLS parts of the server include Asio's SSL headers.
// Offers TLS 1.2 and 1.3 only; TLS 1.2 only with ECDHE key exchange and AEAD
// ciphers (AES-GCM, ChaCha20-Poly1305), TLS 1.3 with the library's suites
// (all of them AEAD).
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

  // The SHA-256 of the server's own certificate (the first of the chain) in
  // DER form, as browsers show it: upper-case hex pairs joined by ":".
  std::string fingerprint() const;
  // True while now lies within the validity of the server's own certificate.
  bool certificateCurrent() const;

 private:
  TlsContext();

  std::unique_ptr<boost::asio::ssl::context> context_;
};

// Makes an ECDSA P-256 key and a self-signed certificate for it (signed with
// SHA-256, random serial, subject and issuer CN `hostName`, DNS names
// `hostName` and "localhost", usable for TLS servers, valid from an hour ago
// for `validDays` days) and writes both as PEM: the key file owner-only
// (0600) from its first byte on, the certificate 0644, each through an atomic
// write. The folder must exist. Blocking; throws std::runtime_error.
void writeSelfSignedCertificate(const std::filesystem::path& certificate,
                                const std::filesystem::path& privateKey, std::string_view hostName,
                                int validDays = 3650);

}  // namespace anvilo
