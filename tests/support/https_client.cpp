// The TLS variant of the test client; it accepts any certificate, since test
// servers use self-signed ones.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "support/http_client.h"
#include "support/http_client_detail.h"

namespace anvilo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A client context that trusts everything and offers what the options say.
std::unique_ptr<ssl::context> clientContext(const TlsClientOptions& options) {
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  tls->set_verify_mode(ssl::verify_none);
  if (!options.tls12Ciphers.empty()) {
    SSL_CTX* native = tls->native_handle();
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(native, options.tls12Ciphers.c_str()) != 1) {
      throw std::runtime_error("TLS-Testclient: unbekannte Cipher " + options.tls12Ciphers);
    }
  }
  return tls;
}

// Opens the TCP connection (from the source address, when given) and does the
// TLS handshake; throws on failure.
asio::awaitable<void> connect(TlsStream& stream, uint16_t port, const TlsClientOptions& options,
                              std::chrono::milliseconds timeout) {
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(timeout);
  if (!options.sourceAddress.empty()) {
    tcp.socket().open(asio::ip::tcp::v4());
    tcp.socket().bind({asio::ip::make_address_v4(options.sourceAddress), 0});
  }
  co_await tcp.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, asio::use_awaitable);
  co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
}

}  // namespace

ClientResponse httpsRequest(uint16_t port, const ClientRequest& request,
                            std::chrono::milliseconds timeout) {
  return httpsRequest(port, request, TlsClientOptions{}, timeout);
}

ClientResponse httpsRequest(uint16_t port, const ClientRequest& request,
                            const TlsClientOptions& options, std::chrono::milliseconds timeout) {
  asio::io_context context;
  std::unique_ptr<ssl::context> tls = clientContext(options);
  return detail::runToEnd(
      context,
      [](ssl::context& tls, uint16_t port, ClientRequest request, TlsClientOptions options,
         std::chrono::milliseconds timeout) -> asio::awaitable<ClientResponse> {
        TlsStream stream(co_await asio::this_coro::executor, tls);
        co_await connect(stream, port, options, timeout);
        beast::flat_buffer buffer;
        ClientResponse response = co_await detail::exchange(stream, buffer, request, timeout);
        beast::get_lowest_layer(stream).expires_after(timeout);
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return response;
      }(*tls, port, request, options, timeout));
}

TlsPeer tlsHandshake(uint16_t port, const TlsClientOptions& options,
                     std::chrono::milliseconds timeout) {
  asio::io_context context;
  std::unique_ptr<ssl::context> tls = clientContext(options);
  return detail::runToEnd(context,
                          [](ssl::context& tls, uint16_t port, TlsClientOptions options,
                             std::chrono::milliseconds timeout) -> asio::awaitable<TlsPeer> {
                            TlsStream stream(co_await asio::this_coro::executor, tls);
                            co_await connect(stream, port, options, timeout);
                            SSL* session = stream.native_handle();
                            TlsPeer peer;
                            peer.protocol = SSL_get_version(session);
                            peer.cipher = SSL_get_cipher_name(session);
                            if (X509* certificate = SSL_get0_peer_certificate(session)) {
                              unsigned char* der = nullptr;
                              int length = i2d_X509(certificate, &der);
                              if (length > 0)
                                peer.certificateDer.assign(reinterpret_cast<char*>(der), length);
                              OPENSSL_free(der);
                            }
                            beast::get_lowest_layer(stream).expires_after(timeout);
                            co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
                            co_return peer;
                          }(*tls, port, options, timeout));
}

std::string rawTlsExchange(uint16_t port, std::string_view bytes,
                           std::chrono::milliseconds timeout) {
  asio::io_context context;
  std::unique_ptr<ssl::context> tls = clientContext({});
  return detail::runToEnd(context,
                          [](ssl::context& tls, uint16_t port, std::string bytes,
                             std::chrono::milliseconds timeout) -> asio::awaitable<std::string> {
                            TlsStream stream(co_await asio::this_coro::executor, tls);
                            // One time limit for the whole exchange.
                            const TlsClientOptions defaults;
                            co_await connect(stream, port, defaults, timeout);
                            co_await asio::async_write(stream, asio::buffer(bytes),
                                                       asio::as_tuple(asio::use_awaitable));
                            std::string received;
                            char chunk[4096];
                            for (;;) {
                              auto [error, read] = co_await stream.async_read_some(
                                  asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
                              received.append(chunk, read);
                              if (error) break;
                            }
                            co_return received;
                          }(*tls, port, std::string(bytes), timeout));
}

bool tlsClosedByServer(uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  asio::io_context context;
  std::unique_ptr<ssl::context> tls = clientContext({});
  return detail::runToEnd(context,
                          [](ssl::context& tls, uint16_t port, std::string bytes,
                             std::chrono::milliseconds timeout) -> asio::awaitable<bool> {
                            TlsStream stream(co_await asio::this_coro::executor, tls);
                            const TlsClientOptions defaults;
                            co_await connect(stream, port, defaults, timeout);
                            if (!bytes.empty()) {
                              co_await asio::async_write(stream, asio::buffer(bytes),
                                                         asio::use_awaitable);
                            }
                            char chunk[4096];
                            for (;;) {
                              auto [error, read] = co_await stream.async_read_some(
                                  asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
                              // Our own time limit ran out: the server kept it open.
                              if (error == beast::error::timeout) co_return false;
                              if (error) co_return true;
                            }
                          }(*tls, port, std::string(bytes), timeout));
}

std::string certificateFingerprint(const std::string& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace anvilo::test
