// The TLS variant of the test client; it accepts any certificate, since test
// servers use self-signed ones.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "support/http_client.h"
#include "support/http_client_detail.h"

namespace anvilo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

ClientResponse httpsRequest(uint16_t port, const ClientRequest& request,
                            std::chrono::milliseconds timeout) {
  asio::io_context context;
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_none);
  return detail::runToEnd(
      context,
      [](ssl::context& tls, uint16_t port, ClientRequest request,
         std::chrono::milliseconds timeout) -> asio::awaitable<ClientResponse> {
        beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, tls);
        auto& tcp = beast::get_lowest_layer(stream);
        tcp.expires_after(timeout);
        co_await tcp.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                   asio::use_awaitable);
        co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
        beast::flat_buffer buffer;
        ClientResponse response = co_await detail::exchange(stream, buffer, request, timeout);
        tcp.expires_after(timeout);
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return response;
      }(tls, port, request, timeout));
}

std::string rawTlsExchange(uint16_t port, std::string_view bytes,
                           std::chrono::milliseconds timeout) {
  asio::io_context context;
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_none);
  return detail::runToEnd(
      context,
      [](ssl::context& tls, uint16_t port, std::string bytes,
         std::chrono::milliseconds timeout) -> asio::awaitable<std::string> {
        beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, tls);
        auto& tcp = beast::get_lowest_layer(stream);
        // One time limit for the whole exchange.
        tcp.expires_after(timeout);
        co_await tcp.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                   asio::use_awaitable);
        co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
        co_await asio::async_write(stream, asio::buffer(bytes),
                                   asio::as_tuple(asio::use_awaitable));
        std::string received;
        char chunk[4096];
        for (;;) {
          auto [error, read] = co_await stream.async_read_some(asio::buffer(chunk),
                                                               asio::as_tuple(asio::use_awaitable));
          received.append(chunk, read);
          if (error) break;
        }
        co_return received;
      }(tls, port, std::string(bytes), timeout));
}

}  // namespace anvilo::test
