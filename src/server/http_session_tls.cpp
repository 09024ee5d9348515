// HTTP over TLS: the handshake, then the same connection loop.

#include <algorithm>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>

#include "server/http_session.h"
#include "server/tls_context.h"

namespace anvilo::detail {

boost::asio::awaitable<void> serveTlsConnection(std::shared_ptr<ApiServer::Core> core,
                                                boost::asio::ip::tcp::socket socket,
                                                ConnectionCount count) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  // The copied pointer keeps the TLS context alive while this coroutine uses it, whatever becomes
  // of the core's own pointer.
  std::shared_ptr<TlsContext> tls = core->tls;
  std::string remoteAddress = count.address();
  const ApiServerLimits& limits = core->options.limits;
  // Read once, so both deadlines below are measured from the same moment.
  const auto now = std::chrono::steady_clock::now();
  // The handshake counts toward the time for the first header.
  const auto firstHeaderBy = now + limits.headerTimeout;
  try {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)),
                                                tls->native());
    // The earlier deadline wins: with 10 s for the header and 15 s for the handshake, the
    // handshake gets 10 s.
    beast::get_lowest_layer(stream).expires_at(
        std::min(now + limits.handshakeTimeout, firstHeaderBy));
    auto [error] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server,
                                                   as_tuple(use_awaitable));
    if (error) co_return;
    // The deadline goes on unchanged, so a handshake of 4 s out of 10 s leaves 6 s for the first
    // header.
    co_await runHttpSession(core, std::move(stream), std::move(remoteAddress), firstHeaderBy);
  } catch (...) {
    reportConnectionFailure(std::current_exception());
  }
}

}  // namespace anvilo::detail
