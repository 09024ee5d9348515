#pragma once

// The event socket ("/api/v1/events") of the API server. Defined in
// event_socket_impl.h and instantiated for the plain and the encrypted stream
// in their own files.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/api_server_internal.h"

namespace anvilo::detail {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Upgrades the request to a WebSocket that receives every broadcast event,
// records it with its token while it is open and ignores what the client sends.
template <class Stream>
boost::asio::awaitable<void> runEventSocket(std::shared_ptr<ApiServer::Core> core, Stream stream,
                                            HttpRequest request, std::optional<std::string> token);

}  // namespace anvilo::detail
