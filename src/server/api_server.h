#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/string_map.h"
#include "core/unique_fd.h"
#include "server/api_auth.h"

namespace anvilo {

class ApiRouter;
class EventHub;
class TlsContext;

// The MCP endpoint as the server reaches it on the path "/mcp".
struct McpHook {
  // True when the bearer token (or none) is the endpoint's own token.
  std::function<bool(std::optional<std::string_view> token)> accepts;
  // The JSON-RPC answer to a POST body, or nothing for a notification.
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::string body)> handle;
};

// A file the server streams as the answer (a download).
struct FileAnswer {
  std::filesystem::path path;
  std::string contentType = "application/octet-stream";
  // Further headers, such as "Content-Disposition".
  StringMap headers;
  // Runs once the answer was sent or sending failed (removes temporary files).
  std::function<void()> afterSend;
  // The file, already opened by whoever made the answer (a download opened
  // without following links); `path` then only names it. Without it the
  // server opens `path`, refusing a link as its last segment.
  UniqueFd opened;
};

// Guards against clients that send too much or too slowly. The defaults suit
// both the loopback and the remote-access server.
struct ApiServerLimits {
  // Request line plus headers.
  size_t maxHeaderBytes = 16 * 1024;
  // The body of any request but the ones below.
  uint64_t maxBodyBytes = 1024 * 1024;
  // The body of POST "/api/v1/fs/upload": a 20 MiB file travels as about
  // 27.97 MB of base64 in JSON.
  uint64_t maxUploadBodyBytes = 28ull * 1024 * 1024;
  // The body of a login or logout, which anyone may send without a token.
  uint64_t maxLoginBodyBytes = 16 * 1024;
  // Nesting of a JSON body.
  int maxJsonDepth = 512;
  // Values in a JSON body, containers and members included.
  size_t maxJsonValues = size_t{1} << 20;
  // A new connection that has not sent the whole header of its first request
  // this long after it was accepted (the TLS handshake included) is closed,
  // and so is a kept-alive one whose next header, once begun, takes longer:
  // idle connections must not fill maxConnections.
  std::chrono::milliseconds headerTimeout{10'000};
  // Waiting for the first byte of the next request on a kept-alive
  // connection.
  std::chrono::milliseconds idleTimeout{60'000};
  // Reading a request body.
  std::chrono::milliseconds bodyTimeout{120'000};
  // Each write of an answer (a long download restarts it per chunk).
  std::chrono::milliseconds writeTimeout{60'000};
  // Reading and dropping the unread rest of a refused request before the
  // connection closes, so that the client still gets to read the answer.
  std::chrono::milliseconds lingerTimeout{2'000};
  // WebSocket opening and closing handshakes; the TLS handshake, too, but
  // within headerTimeout.
  std::chrono::milliseconds handshakeTimeout{15'000};
  // Open connections; further ones are closed at once.
  size_t maxConnections = 1024;
  // Open connections of one client address, event sockets included; further
  // ones are closed at once, so that one address cannot take all of
  // maxConnections. None: no such limit (the loopback server, whose clients
  // all share 127.0.0.1).
  std::optional<size_t> maxConnectionsPerAddress;
  // Events queued for one slow event socket before it is dropped.
  size_t maxQueuedEventBytes = 64 * 1024 * 1024;
  // A frame a client sends on the event socket (all are ignored).
  size_t maxIncomingFrameBytes = 64 * 1024;
};

// What distinguishes the remote-access instance from the loopback one.
struct ApiServerOptions {
  // Static web interface; without it every path outside the API is 404.
  std::optional<std::filesystem::path> webRoot;
  // POST /api/v1/auth/login: (password, client address, user agent) → token.
  std::function<boost::asio::awaitable<std::string>(std::string password, std::string clientAddress,
                                                    std::optional<std::string> userAgent)>
      login;
  // POST /api/v1/auth/logout with a token other than the server's own.
  std::function<boost::asio::awaitable<void>(std::string token)> logout;
  // GET /api/v1/download/<ticket>: the file to send, or nothing for an
  // unknown, used or expired ticket. Without it every ticket is expired.
  std::function<boost::asio::awaitable<std::optional<FileAnswer>>(std::string ticket)> downloads;
  // Copied into every ApiRequest; also lifts the origin rule of "/mcp".
  bool remote = false;
  // Event sockets are pinged after this long without traffic from the client
  // and closed when a second interval passes without any.
  std::chrono::milliseconds pingInterval{20'000};
  ApiServerLimits limits;
};

// The HTTP server of the backend worker: bearer-token check, the router below
// "/api/v1", the event socket "/api/v1/events", the MCP endpoint "/mcp" and, on
// the remote instance, web files, login, logout and downloads. Lives on the
// worker's event loop; all members must be called there.
class ApiServer {
 public:
  struct Core;

  ApiServer(boost::asio::any_io_executor executor, ApiRouter& router, EventHub& events,
            ApiAuth auth, McpHook mcp = {}, ApiServerOptions options = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds (HTTPS when `security` is given), subscribes to the events and
  // accepts requests. Port 0 takes any free port. Does nothing when already
  // bound; a stopped server is not started again. A bind failure throws
  // boost::system::system_error.
  void start(std::string_view address = "127.0.0.1", uint16_t port = 0,
             std::shared_ptr<TlsContext> security = nullptr);
  // start on `preferredPort`, or on any free port when binding that one fails.
  // Returns the bound port.
  uint16_t startPreferring(std::string_view address, uint16_t preferredPort,
                           std::shared_ptr<TlsContext> security = nullptr);

  // The bound port; nothing before start and after stop.
  std::optional<uint16_t> port() const;

  // Ends the event subscription, closes every event socket with 1001, stops
  // listening and closes idle connections; requests in progress still get
  // their answers.
  void stop();

  // Closes every event socket whose token no longer stands (ApiAuth::stands),
  // with 4401 "Abgemeldet". The event delivery does the same check before
  // each event, so a socket never outlives its session by more than an event.
  void closeRevoked();

  const ApiAuth& auth() const;
  // Open event sockets.
  size_t socketCount() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace anvilo
