// The event socket over plain TCP.

#include <boost/beast/core/tcp_stream.hpp>

#include "server/event_socket_impl.h"

namespace anvilo::detail {

template boost::asio::awaitable<void> runEventSocket<boost::beast::tcp_stream>(
    std::shared_ptr<ApiServer::Core> core, boost::beast::tcp_stream stream, HttpRequest request,
    std::optional<std::string> token);

}  // namespace anvilo::detail
