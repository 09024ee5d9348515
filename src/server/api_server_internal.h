#pragma once

// Shared by the files of the API server only: the server's state, and the
// request and answer as the handling sees them, free of any HTTP library so
// that the handling compiles without Beast.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "server/api_server.h"
#include "server/event_hub.h"

namespace anvilo {

class ApiRouter;
class TlsContext;

namespace detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct IncomingRequest {
  std::string method;
  // The path of the request target, still percent-encoded.
  std::string path;
  StringMap query;
  // Names lower-cased, in arrival order.
  Headers headers;
  std::string body;
  // The client's IP address, or "?".
  std::string remoteAddress = "?";
  bool websocketUpgrade = false;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
};

struct Answer {
  unsigned status = 200;
  Headers headers;
  // An answer in memory, or a file to stream.
  std::string body;
  std::optional<FileAnswer> file;
  // The request becomes an event socket opened with this token.
  bool upgrade = false;
  std::optional<std::string> socketToken;

  // Replaces a header of the same name (any letter case) or adds it.
  void set(std::string_view name, std::string value);
  const std::string* find(std::string_view name) const;
  void erase(std::string_view name);
};

// One open event socket, over a plain or an encrypted connection.
class EventSocket {
 public:
  virtual ~EventSocket() = default;
  // Queues a text frame; frames are shared between all sockets.
  virtual void send(std::shared_ptr<const std::string> frame) = 0;
  // Drops what is still queued and closes with the code and reason.
  virtual void close(uint16_t code, std::string reason) = 0;
};

// The request target split into its path and decoded query ("+" is a blank;
// a broken escape stays as written; the last of repeated names wins).
std::pair<std::string, StringMap> splitTarget(std::string_view target);

// True when an Accept-Encoding value admits gzip.
bool acceptsGzip(std::string_view acceptEncoding);
std::string gzipCompress(std::string_view data);

}  // namespace detail

struct ApiServer::Core : std::enable_shared_from_this<ApiServer::Core> {
  Core(boost::asio::any_io_executor executor, ApiRouter& router, EventHub& events, ApiAuth auth,
       McpHook mcp, ApiServerOptions options);

  // The whole handling of one request; never throws.
  boost::asio::awaitable<detail::Answer> handle(detail::IncomingRequest request);
  // The error envelope answer for a status (used below the handling, e.g. for
  // a body over the limit).
  detail::Answer errorAnswer(const ApiException& error) const;

  void broadcast(const ApiEvent& event);
  void addSocket(const std::shared_ptr<detail::EventSocket>& socket,
                 std::optional<std::string> token);
  void removeSocket(detail::EventSocket* socket);

  // Registers a way to close a connection that waits for its next request;
  // stop closes them all. Returns the key for unregisterIdle.
  uint64_t registerIdle(std::function<void()> close);
  void unregisterIdle(uint64_t key);

  boost::asio::any_io_executor executor;
  ApiRouter& router;
  EventHub& events;
  ApiAuth auth;
  McpHook mcp;
  ApiServerOptions options;

  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<uint16_t> boundPort;
  std::shared_ptr<TlsContext> tls;
  bool stopped = false;
  EventHub::Subscription subscription;

  struct SocketEntry {
    std::weak_ptr<detail::EventSocket> socket;
    std::optional<std::string> token;
  };
  std::map<detail::EventSocket*, SocketEntry> sockets;

  size_t connections = 0;
  uint64_t nextIdleKey = 1;
  std::map<uint64_t, std::function<void()>> idleConnections;
};

namespace detail {

// Counts an open connection for the server's limit while alive.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::shared_ptr<ApiServer::Core> core) : core_(std::move(core)) {
    ++core_->connections;
  }
  ~ConnectionCount() { --core_->connections; }
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

 private:
  std::shared_ptr<ApiServer::Core> core_;
};

// Serve one accepted connection until it closes.
boost::asio::awaitable<void> servePlainConnection(std::shared_ptr<ApiServer::Core> core,
                                                  boost::asio::ip::tcp::socket socket);
boost::asio::awaitable<void> serveTlsConnection(std::shared_ptr<ApiServer::Core> core,
                                                boost::asio::ip::tcp::socket socket);

}  // namespace detail

}  // namespace anvilo
