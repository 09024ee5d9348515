#include "server/tls_context.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>
#include <string>

namespace anvilo {

namespace {

namespace ssl = boost::asio::ssl;

[[noreturn]] void fail(std::string_view what, const boost::system::system_error& error) {
  throw std::runtime_error(std::string(what) + " nicht lesbar: " + error.code().message());
}

}  // namespace

TlsContext::TlsContext() : context_(std::make_unique<ssl::context>(ssl::context::tls_server)) {
  // TLS 1.2 and newer only.
  context_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
}

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::fromFiles(const std::filesystem::path& certificateChain,
                                                  const std::filesystem::path& privateKey) {
  std::shared_ptr<TlsContext> tls(new TlsContext());
  try {
    tls->context_->use_certificate_chain_file(certificateChain.string());
  } catch (const boost::system::system_error& error) {
    fail("Zertifikat „" + certificateChain.string() + "\"", error);
  }
  try {
    tls->context_->use_private_key_file(privateKey.string(), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    fail("Privater Schlüssel „" + privateKey.string() + "\"", error);
  }
  return tls;
}

std::shared_ptr<TlsContext> TlsContext::fromPem(std::string_view certificateChain,
                                                std::string_view privateKey) {
  std::shared_ptr<TlsContext> tls(new TlsContext());
  try {
    tls->context_->use_certificate_chain(
        boost::asio::buffer(certificateChain.data(), certificateChain.size()));
  } catch (const boost::system::system_error& error) {
    fail("Zertifikat", error);
  }
  try {
    tls->context_->use_private_key(boost::asio::buffer(privateKey.data(), privateKey.size()),
                                   ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    fail("Privater Schlüssel", error);
  }
  return tls;
}

}  // namespace anvilo
