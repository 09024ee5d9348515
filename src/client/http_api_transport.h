#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/string_map.h"
#include "core/uri_encoding.h"

class QNetworkAccessManager;
class QWebSocket;

namespace anvilo {

// How the UI side talks to the backend, and why it looks like this:
//
// - Requests are QCoro tasks: `Json value = co_await client.get("/runs");`. A
//   task starts at once and runs on the Qt event loop; the UI thread never
//   waits for the network. A failure is thrown from the co_await as
//   ApiException. A task that nobody awaits still runs to its end (its result
//   and failure are then dropped), which is what "fire and forget" writes need.
// - The answer is a Json value; null stands for "none" (an empty body or one
//   that is no JSON).
// - Events are callbacks: a listener registers and gets an EventSubscription
//   that ends the registration when cancelled or destroyed, so an object that
//   listens keeps the subscription as a member and needs no clean-up code.
//   Listeners must not throw; they run from the Qt event loop.

// Ends a listener's registration on an EventBroadcaster when cancelled or
// destroyed. May outlive the broadcaster.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription();

  void cancel();
  bool active() const;

 private:
  friend class EventBroadcaster;
  struct Registry;
  EventSubscription(std::weak_ptr<Registry> registry, uint64_t id);

  std::weak_ptr<Registry> registry_;
  uint64_t id_ = 0;
};

// Hands each event to every listener registered when the event arrived, in a
// later turn of the Qt event loop (never inside add), in the order of add.
// One turn delivers events for at most kDeliveryBudget and leaves the rest to
// the next turns, so that a burst of events (the log of a fast build) never
// holds the window for long. Nothing is kept for listeners that register
// later. Lives on the thread that made it.
class EventBroadcaster {
 public:
  using Listener = std::function<void(const ApiEvent&)>;
  static constexpr std::chrono::milliseconds kDeliveryBudget{2};

  EventBroadcaster();
  ~EventBroadcaster();
  EventBroadcaster(const EventBroadcaster&) = delete;
  EventBroadcaster& operator=(const EventBroadcaster&) = delete;

  [[nodiscard]] EventSubscription listen(Listener listener);
  void add(ApiEvent event);
  size_t listenerCount() const;

 private:
  struct Delivery {
    // Those listening when the event arrived.
    std::vector<uint64_t> listenerIds;
    ApiEvent event;
  };

  void scheduleDelivery();
  void deliverSome();

  std::shared_ptr<EventSubscription::Registry> registry_;
  std::deque<Delivery> pending_;
  bool deliveryScheduled_ = false;
  // Posted deliveries die with it.
  std::unique_ptr<QObject> context_;
};

// The UI side's way to the backend: one JSON request, and the stream of all
// events.
class ApiTransport {
 public:
  virtual ~ApiTransport() = default;

  // `method` is "GET", "POST", "PUT" or "DELETE"; `path` follows "/api/v1" and
  // begins with "/"; without `body` no body is sent; an empty `query` gives an
  // address without query. Yields the decoded answer (null for none); throws
  // ApiException.
  virtual QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                                 StringMap query) = 0;

  // GET with the answer's body as it came (empty for none) instead of a Json
  // tree, for a large list that its reader takes straight into records;
  // failures are thrown as by send. This default writes send's answer back as
  // text (null as none).
  virtual QCoro::Task<std::string> getText(std::string path, StringMap query);

  // Registers for every event from the backend (opening the stream when needed).
  [[nodiscard]] virtual EventSubscription events(EventBroadcaster::Listener listener) = 0;
};

// JSON over loopback HTTP, plus the event WebSocket, which reconnects for ever
// with a growing delay and raises the invalidation "*" at every attempt (the
// backend may have changed anything while the socket was away). Lives on the
// Qt main thread for the life of the process.
class HttpApiTransport final : public QObject, public ApiTransport {
  Q_OBJECT

 public:
  // Answers up to this size are decoded on the UI thread; larger ones on a pool
  // thread, so that long logs and run lists do not stall the window.
  static constexpr qsizetype kInlineDecodeLimit = 256 * 1024;
  // How the backend begins the frame of a "log" batch. Such a frame is handed
  // on as text (ApiEvent::encoded, data null): a busy build sends thousands of
  // lines a second, and the log store reads them straight into its lines
  // (LogBatchReader) instead of through a Json tree.
  static constexpr std::string_view kLogFramePrefix = R"({"topic":"log",)";

  // `baseUrl` is "http://127.0.0.1:<port>" (a path, and a trailing "/", are
  // allowed). `reconnectBase` is the first reconnect delay; tests shorten it.
  HttpApiTransport(QUrl baseUrl, std::string token,
                   std::chrono::milliseconds reconnectBase = std::chrono::milliseconds(250),
                   QObject* parent = nullptr);
  ~HttpApiTransport() override;

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override;
  QCoro::Task<std::string> getText(std::string path, StringMap query) override;
  [[nodiscard]] EventSubscription events(EventBroadcaster::Listener listener) override;

  // The base path without one trailing "/", then "/api/v1", `path` (used as
  // given, so already percent-encoded) and the query, each key and value
  // percent-encoded.
  QUrl requestUrl(std::string_view path, const StringMap& query = {}) const;
  // requestUrl("/events", {token}) with the scheme "ws" ("wss" for "https"):
  // the token travels only in the query.
  QUrl eventsUrl() const;

  // Reconnects since the event socket was last ready.
  int reconnectAttempts() const { return reconnectAttempts_; }
  // Whether the event socket is connected: from then on every event the
  // backend publishes reaches the listeners.
  bool eventsConnected() const { return eventsConnected_; }
  // Requests sent and not yet answered (or failed).
  int requestsInFlight() const { return requestsInFlight_; }
  // Opens the event socket when needed and waits until it is connected, at
  // most `timeout`; whether it is. Start-up waits for it before the first
  // loads, so that no change between a load and the socket is lost.
  QCoro::Task<bool> waitForEvents(std::chrono::milliseconds timeout);
  // base × 2^min(attempts, 5).
  static std::chrono::milliseconds reconnectDelay(
      int attempts, std::chrono::milliseconds base = std::chrono::milliseconds(250));

  // An empty body gives null, as does one that is no JSON; other failures are
  // thrown. Bodies above kInlineDecodeLimit are decoded on a pool thread (the
  // task is then not ready at once).
  static QCoro::Task<Json> decodeJson(QByteArray body);

 signals:
  void eventsReady();

 private:
  // An answer that came: its status and its body.
  struct Reply {
    int status = 0;
    QByteArray body;
  };
  // Sends the request and waits for its answer; throws ApiException (offline)
  // when none came.
  QCoro::Task<Reply> exchange(std::string method, std::string path, std::optional<Json> body,
                              StringMap query);
  void ensureConnected();
  void openEvents();
  void eventsLost(QWebSocket* socket);
  void frameArrived(const QString& frame);

  QUrl baseUrl_;
  QByteArray authorization_;
  std::string token_;
  std::chrono::milliseconds reconnectBase_;
  std::unique_ptr<QNetworkAccessManager> network_;
  EventBroadcaster broadcaster_;
  // The current event connection; null before the first use and while a
  // reconnect waits.
  QWebSocket* socket_ = nullptr;
  bool reconnectPending_ = false;
  bool eventsConnected_ = false;
  int reconnectAttempts_ = 0;
  int requestsInFlight_ = 0;
};

}  // namespace anvilo
