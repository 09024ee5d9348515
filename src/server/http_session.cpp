// HTTP over plain TCP.

#include "server/http_session.h"

namespace anvilo::detail {

// The count is taken by value, so it lives in the coroutine's frame until the session has ended.
boost::asio::awaitable<void> servePlainConnection(std::shared_ptr<ApiServer::Core> core,
                                                  boost::asio::ip::tcp::socket socket,
                                                  ConnectionCount count) {
  std::string remoteAddress = count.address();
  // A fixed point in time, not a span renewed per read: a client that trickles its first header
  // gains no time.
  const auto firstHeaderBy = std::chrono::steady_clock::now() + core->options.limits.headerTimeout;
  try {
    co_await runHttpSession(core, beast::tcp_stream(std::move(socket)), std::move(remoteAddress),
                            firstHeaderBy);
  } catch (...) {
    reportConnectionFailure(std::current_exception());
  }
}

}  // namespace anvilo::detail
