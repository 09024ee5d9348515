// The event socket over TLS.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>

#include "server/event_socket_impl.h"

namespace anvilo::detail {

// Callers see only the declaration in event_socket.h, so without this instantiation the encrypted
// stream's event socket would not link.
template boost::asio::awaitable<void>
runEventSocket<boost::beast::ssl_stream<boost::beast::tcp_stream>>(
    std::shared_ptr<ApiServer::Core> core,
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream, HttpRequest request,
    std::optional<std::string> token);

}  // namespace anvilo::detail
