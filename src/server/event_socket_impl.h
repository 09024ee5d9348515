#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "core/loop_backlog.h"
#include "core/spawn.h"
#include "server/event_socket.h"

namespace anvilo::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// One event socket: frames wait in a queue that a single writer drains, since
// a WebSocket allows one write at a time. What waits, and the frame being
// written, counts in the loop's backlog, so that a producer of many frames
// lets the writer catch up.
template <class Stream>
class EventSocketSession final : public EventSocket,
                                 public std::enable_shared_from_this<EventSocketSession<Stream>> {
 public:
  EventSocketSession(Stream stream, size_t maxQueuedBytes)
      : ws_(std::move(stream)),
        maxQueuedBytes_(maxQueuedBytes),
        backlog_(LoopBacklog::of(ws_.get_executor())) {}

  websocket::stream<Stream>& ws() { return ws_; }

  void send(std::shared_ptr<const std::string> frame) override {
    if (closeRequested_ || finished_) return;
    if (queuedBytes_ + frame->size() > maxQueuedBytes_) {
      // A client that cannot keep up is dropped; it reconnects and reloads.
      close(websocket::close_code::try_again_later, "");
      return;
    }
    queuedBytes_ += frame->size();
    backlog_.queued(frame->size());
    queue_.push_back(std::move(frame));
    startWriter();
  }

  void close(uint16_t code, std::string reason) override {
    if (closeRequested_ || finished_) return;
    closeRequested_ = true;
    closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    dropQueue();
    startWriter();
  }

  // The opening handshake is done: writing may begin.
  void opened() {
    open_ = true;
    startWriter();
  }

  // The connection is gone: nothing more is written.
  void finished() {
    finished_ = true;
    dropQueue();
  }

 private:
  void dropQueue() {
    backlog_.done(queuedBytes_, false);
    queue_.clear();
    queuedBytes_ = 0;
  }

  void startWriter() {
    if (!open_ || writing_ || finished_) return;
    writing_ = true;
    spawnLogged(ws_.get_executor(), writeLoop(this->shared_from_this()), "Ereignis-Socket");
  }

  static boost::asio::awaitable<void> writeLoop(std::shared_ptr<EventSocketSession> self) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    while (!self->finished_) {
      if (self->closeRequested_) {
        if (!self->closeSent_) {
          self->closeSent_ = true;
          co_await self->ws_.async_close(self->closeReason_, as_tuple(use_awaitable));
        }
        break;
      }
      if (self->queue_.empty()) break;
      std::shared_ptr<const std::string> frame = std::move(self->queue_.front());
      self->queue_.pop_front();
      self->queuedBytes_ -= frame->size();
      auto [error, written] =
          co_await self->ws_.async_write(boost::asio::buffer(*frame), as_tuple(use_awaitable));
      self->backlog_.done(frame->size(), !error);
      if (error) {
        self->finished();
        break;
      }
    }
    self->writing_ = false;
  }

  websocket::stream<Stream> ws_;
  size_t maxQueuedBytes_;
  LoopBacklog& backlog_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
  websocket::close_reason closeReason_;
};

// The largest frame written: a batch of log lines, a little over 32 KiB,
// goes out as one.
inline constexpr size_t kEventFrameBytes = size_t{64} * 1024;

template <class Stream>
boost::asio::awaitable<void> runEventSocket(std::shared_ptr<ApiServer::Core> core, Stream stream,
                                            HttpRequest request, std::optional<std::string> token) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  if (core->stopped) co_return;
  const ApiServerLimits& limits = core->options.limits;

  // The WebSocket keeps its own time limits; the TCP ones would cut it off.
  beast::get_lowest_layer(stream).expires_never();
  auto session =
      std::make_shared<EventSocketSession<Stream>>(std::move(stream), limits.maxQueuedEventBytes);
  auto& ws = session->ws();
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = limits.handshakeTimeout;
  // Beast pings after half the idle time without traffic from the client and
  // gives up after the whole.
  timeout.idle_timeout = 2 * core->options.pingInterval;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set("Cache-Control", "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
  }));
  ws.read_message_max(limits.maxIncomingFrameBytes);
  // Beast cuts an outgoing message into frames of this size, one write (and
  // one round of the loop) each; at its default of 4 KiB a 32 KiB batch of
  // log lines took eight. The message stays the same for the client.
  ws.write_buffer_bytes(kEventFrameBytes);
  ws.text(true);

  // Recorded before the handshake answer goes out, so that a client that has
  // its answer receives every event published from then on.
  core->addSocket(session, std::move(token));
  auto [acceptError] = co_await ws.async_accept(request, as_tuple(use_awaitable));
  if (acceptError) {
    session->finished();
    core->removeSocket(session.get());
    co_return;
  }
  session->opened();

  beast::flat_buffer buffer;
  for (;;) {
    auto [readError, read] = co_await ws.async_read(buffer, as_tuple(use_awaitable));
    if (readError) break;
    buffer.consume(buffer.size());
  }
  session->finished();
  core->removeSocket(session.get());
}

}  // namespace anvilo::detail
