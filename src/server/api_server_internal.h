#pragma once

// Shared by the files of the API server only: the server's state, and the
// request and answer as the handling sees them, free of any HTTP library so
// that the handling compiles without Beast.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api/api.h"
#include "server/api_server.h"
#include "server/encoded_json.h"
#include "server/event_hub.h"

struct z_stream_s;

namespace anvilo {

class ApiRouter;
class TlsContext;

namespace detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

// An open file descriptor, closed with the handle.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Opens a regular file for reading; a FIFO or device never blocks the opening.
// A path where no regular file is (missing, a folder, …) sets `error` to
// std::errc::no_such_file_or_directory or std::errc::not_a_directory, see
// isMissingFile. Without `followLastLink` a path whose last segment is a
// symbolic link counts as missing too.
FileHandle openRegularFile(const std::filesystem::path& path, std::error_code& error,
                           bool followLastLink = true);
// True for the errors of openRegularFile that mean "no such file".
bool isMissingFile(const std::error_code& error);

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
  // A JSON answer that its route keeps encoded, in place of `body`; the
  // handling turns it into `sharedBody`, gzip-compressed where asked.
  std::shared_ptr<const EncodedJson> encoded;
  // Bytes sent in place of `body` without a copy; shared with a cache.
  std::shared_ptr<const std::string> sharedBody;
  std::optional<FileAnswer> file;
  // The file, opened when it was found, so that it cannot vanish before it is
  // sent.
  FileHandle fileHandle;
  // The file is a file of the web interface (may be compressed) …
  bool webFile = false;
  // … and goes out gzip-compressed in chunks (GET by a client that accepts
  // gzip). Downloads keep their length and stay as they are.
  bool gzipFile = false;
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

// gzip of data that arrives in pieces (a streamed file).
class GzipStream {
 public:
  // Throws std::runtime_error when zlib cannot start.
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The compressed bytes ready after this piece (often none); `finish` ends
  // the stream with the last piece.
  std::string compress(std::string_view data, bool finish);

 private:
  std::unique_ptr<z_stream_s> stream_;
};

// What the connection does between the header of a request and its handling.
struct BodyPlan {
  // Read the body, at most `limit` bytes, before the handling. Otherwise the
  // answer does not depend on the body (a refused token, a web file, a
  // download), so the request is answered from its header alone and a body
  // is never read.
  bool read = true;
  uint64_t limit = 0;
};

}  // namespace detail

struct ApiServer::Core : std::enable_shared_from_this<ApiServer::Core> {
  Core(boost::asio::any_io_executor executor, ApiRouter& router, EventHub& events, ApiAuth auth,
       McpHook mcp, ApiServerOptions options);

  // Decides from the header alone (body still empty) whether the body is
  // needed and how large it may be: only requests that pass the token check,
  // or need none and use their body, get it read.
  detail::BodyPlan bodyPlan(const detail::IncomingRequest& request) const;
  // The whole handling of one request; never throws.
  boost::asio::awaitable<detail::Answer> handle(detail::IncomingRequest request);
  // The error envelope answer for a status (used below the handling, e.g. for
  // a body over the limit).
  detail::Answer errorAnswer(const ApiException& error) const;

  void broadcast(const ApiEvent& event);
  // See ApiServer::closeRevoked.
  void closeRevoked();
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
  // Open connections per client address; addresses without any are dropped.
  std::map<std::string, size_t, std::less<>> connectionsByAddress;
  uint64_t nextIdleKey = 1;
  std::map<uint64_t, std::function<void()>> idleConnections;
};

namespace detail {

// The client's IP address of a connection, or "?" when the socket cannot
// tell it.
inline std::string remoteAddressOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  return error ? std::string("?") : endpoint.address().to_string();
}

// Counts an open connection for the server's limits while alive. Made when
// the connection is accepted, before its coroutine starts, so that a burst of
// connections cannot slip past the limits.
class ConnectionCount {
 public:
  ConnectionCount(std::shared_ptr<ApiServer::Core> core, std::string address)
      : core_(std::move(core)), address_(std::move(address)) {
    ++core_->connections;
    ++core_->connectionsByAddress[address_];
  }
  ~ConnectionCount() {
    if (!core_) return;
    --core_->connections;
    auto found = core_->connectionsByAddress.find(address_);
    if (found != core_->connectionsByAddress.end() && --found->second == 0) {
      core_->connectionsByAddress.erase(found);
    }
  }
  ConnectionCount(ConnectionCount&& other) noexcept = default;
  ConnectionCount& operator=(ConnectionCount&&) = delete;
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::shared_ptr<ApiServer::Core> core_;
  std::string address_;
};

// Serve one accepted connection until it closes; `count` holds its place in
// the limits until then.
boost::asio::awaitable<void> servePlainConnection(std::shared_ptr<ApiServer::Core> core,
                                                  boost::asio::ip::tcp::socket socket,
                                                  ConnectionCount count);
boost::asio::awaitable<void> serveTlsConnection(std::shared_ptr<ApiServer::Core> core,
                                                boost::asio::ip::tcp::socket socket,
                                                ConnectionCount count);

}  // namespace detail

}  // namespace anvilo
