/*
 * Listens for connections, admits them within the configured limits and hands each to its own
 * coroutine, while events from the hub go out to the registered event sockets. The state lives in
 * a shared Core, which the accept loop and the connections hold too, so it can outlast the
 * ApiServer object. start fills the Core and spawns the loop; stop empties it, and the loop ends
 * when it sees that its acceptor is no longer the current one. There are no locks, so everything
 * relies on running on one event loop.
 */
#include "server/api_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <vector>

#include "core/spawn.h"
#include "server/api_server_internal.h"

namespace anvilo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Whether the limits leave room for one more connection from the address.
bool admits(const ApiServer::Core& core, std::string_view address) {
  const ApiServerLimits& limits = core.options.limits;
  // The new connection is not counted yet, so with a limit of 1024 it passes at 1023 open ones and
  // is refused at 1024.
  if (core.connections >= limits.maxConnections) return false;
  if (!limits.maxConnectionsPerAddress) return true;
  auto found = core.connectionsByAddress.find(address);
  const size_t open = found == core.connectionsByAddress.end() ? 0 : found->second;
  return open < *limits.maxConnectionsPerAddress;
}

asio::awaitable<void> acceptLoop(std::shared_ptr<ApiServer::Core> core,
                                 std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // An accept may have succeeded just before stop reset the acceptor; this check drops that
    // socket instead of serving it. The loop's own shared pointer keeps the acceptor alive until
    // here.
    if (core->acceptor != acceptor || !acceptor->is_open()) co_return;
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: breathe instead of spinning.
      asio::steady_timer pause(core->executor, std::chrono::milliseconds(100));
      // If stop runs during the pause, the next accept fails at once and the check above ends the
      // loop.
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    std::string address = detail::remoteAddressOf(socket);
    if (!admits(*core, address)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Made before the session is spawned and moved into its coroutine, so it belongs to the
    // connection and not to this pass of the loop.
    detail::ConnectionCount count(core, std::move(address));
    boost::system::error_code ignored;
    // Small writes such as events go out without waiting for more data. A failure is ignored, as
    // the connection works without the option.
    socket.set_option(tcp::no_delay(true), ignored);
    if (core->tls) {
      spawnLogged(core->executor,
                  detail::serveTlsConnection(core, std::move(socket), std::move(count)),
                  "API-Verbindung");
    } else {
      spawnLogged(core->executor,
                  detail::servePlainConnection(core, std::move(socket), std::move(count)),
                  "API-Verbindung");
    }
  }
}

}  // namespace

ApiServer::ApiServer(asio::any_io_executor executor, ApiRouter& router, EventHub& events,
                     ApiAuth auth, McpHook mcp, ApiServerOptions options)
    : core_(std::make_shared<Core>(std::move(executor), router, events, std::move(auth),
                                   std::move(mcp), std::move(options))) {}

ApiServer::~ApiServer() { stop(); }

void ApiServer::start(std::string_view address, uint16_t port,
                      std::shared_ptr<TlsContext> security) {
  // Testing stopped as well keeps a stopped server down, since stop clears the acceptor.
  if (core_->acceptor || core_->stopped) return;
  tcp::endpoint endpoint(asio::ip::make_address(std::string(address)), port);
  // Kept local until listen has succeeded: if a step throws, the Core is unchanged and
  // startPreferring can try again.
  auto acceptor = std::make_shared<tcp::acceptor>(core_->executor);
  acceptor->open(endpoint.protocol());
  acceptor->set_option(tcp::acceptor::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen();

  core_->acceptor = acceptor;
  // Asked from the socket, because with port 0 the system picks the number.
  core_->boundPort = acceptor->local_endpoint().port();
  core_->tls = std::move(security);
  core_->subscription =
      core_->events.subscribe([weak = std::weak_ptr<Core>(core_)](const ApiEvent& event) {
        if (auto core = weak.lock()) core->broadcast(event);
      });
  spawnLogged(core_->executor, acceptLoop(core_, acceptor), "API-Server");
}

uint16_t ApiServer::startPreferring(std::string_view address, uint16_t preferredPort,
                                    std::shared_ptr<TlsContext> security) {
  try {
    // Passed as a copy, because the second attempt needs it too. An address that cannot be parsed
    // also lands in the handler, and then the second start throws the same error to the caller.
    start(address, preferredPort, security);
  } catch (const boost::system::system_error&) {
    start(address, 0, security);
  }
  // Gives 0 when the server was stopped before, as start then does nothing.
  return core_->boundPort.value_or(0);
}

std::optional<uint16_t> ApiServer::port() const { return core_->boundPort; }

void ApiServer::stop() {
  // Makes a second stop, such as the destructor's, harmless. A server that was never started is
  // not marked as stopped.
  if (!core_->acceptor) return;
  core_->stopped = true;
  core_->subscription.cancel();
  // Taken out of the Core first: closing a socket may lead to removeSocket, which must not change
  // the map being walked.
  auto sockets = std::move(core_->sockets);
  core_->sockets.clear();
  for (auto& [raw, entry] : sockets) {
    if (auto socket = entry.socket.lock()) socket->close(1001, "");
  }
  boost::system::error_code ignored;
  core_->acceptor->close(ignored);
  core_->acceptor.reset();
  core_->boundPort.reset();
  auto idle = std::move(core_->idleConnections);
  core_->idleConnections.clear();
  // Moved out for the same reason; an unregisterIdle call from a callback then finds nothing to
  // erase.
  for (auto& [key, close] : idle) close();
}

void ApiServer::closeRevoked() { core_->closeRevoked(); }

const ApiAuth& ApiServer::auth() const { return core_->auth; }

size_t ApiServer::socketCount() const { return core_->sockets.size(); }

void ApiServer::Core::closeRevoked() {
  std::vector<std::shared_ptr<detail::EventSocket>> revoked;
  for (auto it = sockets.begin(); it != sockets.end();) {
    // The standing check, not isValid, so that checking open sockets does not renew their
    // sessions.
    if (auth.stands(it->second.token)) {
      ++it;
      continue;
    }
    if (auto socket = it->second.socket.lock()) revoked.push_back(std::move(socket));
    it = sockets.erase(it);
  }
  // Closed after the walk, when the entries are gone and the map may change again. The strong
  // pointers keep the sockets alive until then.
  for (auto& socket : revoked) socket->close(4401, "Abgemeldet");
}

void ApiServer::Core::broadcast(const ApiEvent& event) {
  if (sockets.empty()) return;
  // A session that expired since the last event gets no more: its socket is
  // closed instead. The check hashes one token per socket.
  closeRevoked();
  // One frame is shared by all receivers, not built per socket.
  std::shared_ptr<const std::string> frame = event.frame();
  std::vector<std::shared_ptr<detail::EventSocket>> receivers;
  receivers.reserve(sockets.size());
  for (auto& [raw, entry] : sockets) {
    // Collected before sending, so a send that ends in removeSocket cannot disturb the walk.
    if (auto socket = entry.socket.lock()) receivers.push_back(std::move(socket));
  }
  for (auto& socket : receivers) socket->send(frame);
}

void ApiServer::Core::addSocket(const std::shared_ptr<detail::EventSocket>& socket,
                                std::optional<std::string> token) {
  // Assigning replaces an entry left under the same address by an earlier socket. The entry does
  // not own the socket.
  sockets[socket.get()] = SocketEntry{socket, std::move(token)};
}

void ApiServer::Core::removeSocket(detail::EventSocket* socket) { sockets.erase(socket); }

uint64_t ApiServer::Core::registerIdle(std::function<void()> close) {
  // Keys count up and are not reused, so a late unregisterIdle cannot hit another connection's
  // entry.
  uint64_t key = nextIdleKey++;
  idleConnections.emplace(key, std::move(close));
  return key;
}

void ApiServer::Core::unregisterIdle(uint64_t key) { idleConnections.erase(key); }

}  // namespace anvilo
