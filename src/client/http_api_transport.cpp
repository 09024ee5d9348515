#include "client/http_api_transport.h"

#include <QAbstractSocket>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFuture>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <exception>

namespace anvilo {

struct EventSubscription::Registry {
  std::vector<std::pair<uint64_t, EventBroadcaster::Listener>> listeners;
  uint64_t nextId = 1;
};

EventSubscription::EventSubscription(std::weak_ptr<Registry> registry, uint64_t id)
    : registry_(std::move(registry)), id_(id) {}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    cancel();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

EventSubscription::~EventSubscription() { cancel(); }

void EventSubscription::cancel() {
  if (auto registry = registry_.lock()) {
    std::erase_if(registry->listeners, [this](const auto& entry) { return entry.first == id_; });
  }
  registry_.reset();
  id_ = 0;
}

bool EventSubscription::active() const {
  auto registry = registry_.lock();
  return registry && std::any_of(registry->listeners.begin(), registry->listeners.end(),
                                 [this](const auto& entry) { return entry.first == id_; });
}

EventBroadcaster::EventBroadcaster()
    : registry_(std::make_shared<EventSubscription::Registry>()),
      context_(std::make_unique<QObject>()) {}

EventBroadcaster::~EventBroadcaster() = default;

EventSubscription EventBroadcaster::listen(Listener listener) {
  uint64_t id = registry_->nextId++;
  registry_->listeners.emplace_back(id, std::move(listener));
  return EventSubscription(registry_, id);
}

void EventBroadcaster::add(ApiEvent event) {
  // Only those listening now; one that cancels before the delivery is skipped.
  std::vector<uint64_t> ids;
  ids.reserve(registry_->listeners.size());
  for (const auto& entry : registry_->listeners) ids.push_back(entry.first);
  if (ids.empty()) return;
  pending_.push_back(Delivery{std::move(ids), std::move(event)});
  scheduleDelivery();
}

void EventBroadcaster::scheduleDelivery() {
  if (deliveryScheduled_) return;
  deliveryScheduled_ = true;
  // A posted call: Qt runs the calls posted during a round of posted events
  // in the next round, after timers and input had their turn.
  QMetaObject::invokeMethod(
      context_.get(), [this] { deliverSome(); }, Qt::QueuedConnection);
}

void EventBroadcaster::deliverSome() {
  deliveryScheduled_ = false;
  // A listener may end the broadcaster (and the client with it).
  QPointer<QObject> alive = context_.get();
  QElapsedTimer clock;
  clock.start();
  while (!pending_.empty()) {
    {
      // Destroyed inside the budget: taking a large event apart costs too.
      Delivery delivery = std::move(pending_.front());
      pending_.pop_front();
      for (uint64_t id : delivery.listenerIds) {
        auto found = std::find_if(registry_->listeners.begin(), registry_->listeners.end(),
                                  [id](const auto& entry) { return entry.first == id; });
        if (found == registry_->listeners.end()) continue;
        // A copy: the listener may cancel itself while it runs.
        Listener listener = found->second;
        listener(delivery.event);
        if (!alive) return;
      }
    }
    if (clock.elapsed() >= kDeliveryBudget.count()) break;
  }
  if (!pending_.empty()) scheduleDelivery();
}

size_t EventBroadcaster::listenerCount() const { return registry_->listeners.size(); }

namespace {

constexpr std::string_view kUnreservedMarks = "-_.!~*'()";

Json parseBody(const QByteArray& body) {
  if (body.isEmpty()) return nullptr;
  // Only a format error reads as "none"; anything else (memory) is thrown.
  Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  return value.is_discarded() ? Json() : value;
}

// Whether Qt reports this error for an HTTP status of 400 or above, as opposed
// to a failure of the connection itself.
bool isStatusError(QNetworkReply::NetworkError error) {
  int code = static_cast<int>(error);
  return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         error == QNetworkReply::ProxyAuthenticationRequiredError;
}

}  // namespace

HttpApiTransport::HttpApiTransport(QUrl baseUrl, std::string token,
                                   std::chrono::milliseconds reconnectBase, QObject* parent)
    : QObject(parent),
      baseUrl_(std::move(baseUrl)),
      authorization_(QByteArray("Bearer ") + QByteArray::fromStdString(token)),
      token_(std::move(token)),
      reconnectBase_(reconnectBase),
      network_(std::make_unique<QNetworkAccessManager>()) {
  // The backend is on this machine; a proxy from the environment must not
  // stand in between.
  network_->setProxy(QNetworkProxy::NoProxy);
}

HttpApiTransport::~HttpApiTransport() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
  }
}

QUrl HttpApiTransport::requestUrl(std::string_view path, const StringMap& query) const {
  QByteArray basePath = baseUrl_.path(QUrl::FullyEncoded).toUtf8();
  if (basePath.endsWith('/')) basePath.chop(1);
  QByteArray text = baseUrl_.scheme().toUtf8() + "://" +
                    baseUrl_.authority(QUrl::FullyEncoded).toUtf8() + basePath + "/api/v1" +
                    QByteArray(path.data(), static_cast<qsizetype>(path.size()));
  char separator = '?';
  for (const auto& [key, value] : query) {
    text += separator;
    text += QByteArray::fromStdString(encodeUriComponent(key));
    text += '=';
    text += QByteArray::fromStdString(encodeUriComponent(value));
    separator = '&';
  }
  return QUrl::fromEncoded(text);
}

QUrl HttpApiTransport::eventsUrl() const {
  QUrl url = requestUrl("/events", StringMap{{"token", token_}});
  url.setScheme(baseUrl_.scheme() == "https" ? "wss" : "ws");
  return url;
}

std::chrono::milliseconds HttpApiTransport::reconnectDelay(int attempts,
                                                           std::chrono::milliseconds base) {
  return base * (1 << std::clamp(attempts, 0, 5));
}

QCoro::Task<Json> HttpApiTransport::decodeJson(QByteArray body) {
  if (body.size() <= kInlineDecodeLimit) co_return parseBody(body);
  // A pointer through the future: awaiting a QFuture copies its result.
  auto promise = std::make_shared<QPromise<std::shared_ptr<Json>>>();
  QFuture<std::shared_ptr<Json>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, body = std::move(body)] {
    try {
      promise->addResult(std::make_shared<Json>(parseBody(body)));
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  std::shared_ptr<Json> value = co_await future;
  co_return std::move(*value);
}

QCoro::Task<std::string> ApiTransport::getText(std::string path, StringMap query) {
  std::string method = "GET";
  QCoro::Task<Json> request =
      send(std::move(method), std::move(path), std::nullopt, std::move(query));
  Json value = co_await request;
  co_return value.is_null() ? std::string() : dumpJson(value);
}

QCoro::Task<HttpApiTransport::Reply> HttpApiTransport::exchange(std::string method,
                                                                std::string path,
                                                                std::optional<Json> body,
                                                                StringMap query) {
  QNetworkRequest request(requestUrl(path, query));
  request.setRawHeader("Authorization", authorization_);
  // Uncompressed: on the loopback compressing and inflating a large answer
  // (the run list) cost more than sending it.
  request.setRawHeader("Accept-Encoding", "identity");
  QByteArray verb = QByteArray::fromStdString(method);
  QPointer<QNetworkReply> reply;
  if (body) {
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    reply = network_->sendCustomRequest(request, verb, QByteArray::fromStdString(dumpJson(*body)));
  } else {
    reply = network_->sendCustomRequest(request, verb);
  }
  // The reply is ours to delete; later, as it may still be inside its signal.
  struct ReplyOwner {
    QPointer<QNetworkReply>& reply;
    ~ReplyOwner() {
      if (reply) reply->deleteLater();
    }
  } owner{reply};

  QNetworkReply* finished = reply;
  co_await finished;
  // Only when the network access went away under the request.
  if (!reply) throw ApiException(0, "Anvilo nicht erreichbar: Anfrage abgebrochen", "offline");

  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  QNetworkReply::NetworkError error = reply->error();
  if (!status.isValid() ||
      (error != QNetworkReply::NoError && (status.toInt() < 400 || !isStatusError(error)))) {
    throw ApiException(0, "Anvilo nicht erreichbar: " + reply->errorString().toStdString(),
                       "offline");
  }
  co_return Reply{status.toInt(), reply->readAll()};
}

namespace {

// Counts a request as in flight from its start until its answer is decoded.
// The transport may be gone by the time the request ends.
template <typename Transport>
struct InFlight {
  explicit InFlight(Transport* transport, int& count) : transport(transport), count(count) {
    ++count;
  }
  ~InFlight() {
    if (transport) --count;
  }
  QPointer<Transport> transport;
  int& count;
};

}  // namespace

QCoro::Task<Json> HttpApiTransport::send(std::string method, std::string path,
                                         std::optional<Json> body, StringMap query) {
  InFlight<HttpApiTransport> counted(this, requestsInFlight_);
  QCoro::Task<Reply> request =
      exchange(std::move(method), std::move(path), std::move(body), std::move(query));
  Reply reply = co_await request;
  QCoro::Task<Json> decoding = decodeJson(std::move(reply.body));
  Json value = co_await decoding;
  if (reply.status >= 400) throw ApiException::fromJson(reply.status, value);
  co_return value;
}

QCoro::Task<std::string> HttpApiTransport::getText(std::string path, StringMap query) {
  InFlight<HttpApiTransport> counted(this, requestsInFlight_);
  std::string method = "GET";
  QCoro::Task<Reply> request =
      exchange(std::move(method), std::move(path), std::nullopt, std::move(query));
  Reply reply = co_await request;
  if (reply.status >= 400) {
    QCoro::Task<Json> decoding = decodeJson(std::move(reply.body));
    Json value = co_await decoding;
    throw ApiException::fromJson(reply.status, value);
  }
  // With room for a JSON reader's padding (simdjson's 64 bytes) past the
  // end, so that reading a long text in place does not copy it once more.
  const auto size = static_cast<size_t>(reply.body.size());
  std::string text;
  text.reserve(size + 64);
  text.assign(reply.body.constData(), size);
  co_return text;
}

QCoro::Task<bool> HttpApiTransport::waitForEvents(std::chrono::milliseconds timeout) {
  ensureConnected();
  if (eventsConnected_) co_return true;
  QPointer<HttpApiTransport> self(this);
  co_await qCoro(this, &HttpApiTransport::eventsReady, timeout);
  co_return self && self->eventsConnected_;
}

EventSubscription HttpApiTransport::events(EventBroadcaster::Listener listener) {
  EventSubscription subscription = broadcaster_.listen(std::move(listener));
  ensureConnected();
  return subscription;
}

void HttpApiTransport::ensureConnected() {
  // A waiting reconnect opens the socket itself; opening one now as well would
  // leave two sockets delivering every event twice.
  if (socket_ != nullptr || reconnectPending_) return;
  openEvents();
}

void HttpApiTransport::openEvents() {
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socket->setProxy(QNetworkProxy::NoProxy);
  socket_ = socket;
  // Connected before open(), so that nothing the socket reports is missed.
  connect(socket, &QWebSocket::connected, this, [this, socket] {
    if (socket != socket_) return;
    reconnectAttempts_ = 0;
    eventsConnected_ = true;
    emit eventsReady();
  });
  connect(socket, &QWebSocket::textMessageReceived, this, &HttpApiTransport::frameArrived);
  // Qt 6.4 still calls the signal `error`; it shares the name with the getter.
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this, socket](QAbstractSocket::SocketError) { eventsLost(socket); });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { eventsLost(socket); });
  socket->open(eventsUrl());
}

void HttpApiTransport::eventsLost(QWebSocket* socket) {
  // A failing socket may report both an error and its end; the first counts.
  if (socket != socket_) return;
  socket_ = nullptr;
  eventsConnected_ = false;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();

  std::chrono::milliseconds delay = reconnectDelay(reconnectAttempts_, reconnectBase_);
  ++reconnectAttempts_;
  reconnectPending_ = true;
  QTimer::singleShot(delay, Qt::PreciseTimer, this, [this] {
    reconnectPending_ = false;
    openEvents();
    // The backend may have changed anything while we were away: every mirror
    // reloads. Raised at each attempt, not only when the socket becomes ready.
    broadcaster_.add(ApiEvent{"invalidate", Json{{"key", "*"}}});
  });
}

void HttpApiTransport::frameArrived(const QString& frame) {
  QByteArray utf8 = frame.toUtf8();
  const std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
  if (text.starts_with(kLogFramePrefix)) {
    broadcaster_.add(ApiEvent::preEncoded("log", std::string(text)));
    return;
  }
  if (std::optional<ApiEvent> event = ApiEvent::decode(text)) broadcaster_.add(std::move(*event));
}

}  // namespace anvilo
