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

}  // namespace anvilo::test
