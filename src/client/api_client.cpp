/*
 * Offers requests and filtered events over one shared transport. The requests differ in method,
 * body and how the answer is read: the Map and List forms pass it through asJsonMap() or
 * asJsonList() before returning it. on() and invalidated() wrap the caller's listener in a filter
 * and register that with the transport, so the filter runs for events of other topics too.
 */
#include "client/api_client.h"

#include <stdexcept>
#include <utility>

namespace anvilo {

ApiClient::ApiClient(std::shared_ptr<ApiTransport> transport) : transport_(std::move(transport)) {}

QCoro::Task<Json> ApiClient::get(std::string path, StringMap query) {
  return transport_->send("GET", std::move(path), std::nullopt, std::move(query));
}

QCoro::Task<Json> ApiClient::getMap(std::string path, StringMap query) {
  QCoro::Task<Json> request =
      transport_->send("GET", std::move(path), std::nullopt, std::move(query));
  Json answer = co_await request;
  co_return asJsonMap(answer);
}

QCoro::Task<Json> ApiClient::getList(std::string path, StringMap query) {
  QCoro::Task<Json> request =
      transport_->send("GET", std::move(path), std::nullopt, std::move(query));
  Json answer = co_await request;
  co_return asJsonList(answer);
}

QCoro::Task<std::string> ApiClient::getText(std::string path, StringMap query) {
  return transport_->getText(std::move(path), std::move(query));
}

// A missing body goes out as an empty object, whereas put() passes its absence on to the
// transport.
QCoro::Task<Json> ApiClient::post(std::string path, std::optional<Json> body) {
  return transport_->send("POST", std::move(path), body ? std::move(*body) : Json::object(), {});
}

QCoro::Task<Json> ApiClient::postMap(std::string path, std::optional<Json> body) {
  QCoro::Task<Json> request = post(std::move(path), std::move(body));
  Json answer = co_await request;
  co_return asJsonMap(answer);
}

QCoro::Task<Json> ApiClient::put(std::string path, std::optional<Json> body) {
  return transport_->send("PUT", std::move(path), std::move(body), {});
}

QCoro::Task<Json> ApiClient::del(std::string path) {
  return transport_->send("DELETE", std::move(path), std::nullopt, {});
}

EventSubscription ApiClient::events(EventListener listener) {
  return transport_->events(std::move(listener));
}

EventSubscription ApiClient::on(std::string topic, DataListener listener) {
  return transport_->events(
      [topic = std::move(topic), listener = std::move(listener)](const ApiEvent& event) {
        if (event.topic != topic) return;
        if (event.encoded && event.data.is_null()) {
          // A frame the transport handed on as text (the log batches): read
          // only for listeners that want its data as Json.
          std::optional<ApiEvent> decoded = ApiEvent::decode(*event.encoded);
          // Text that cannot be decoded reaches the listener as JSON null, so the event is not
          // lost silently. Each matching listener decodes the text for itself.
          listener(decoded ? decoded->data : Json());
          return;
        }
        listener(event.data);
      });
}

// Only "*" bypasses the test, and the listener gets the key as it was sent: with a test for
// "analysis" it is called with "analysis" or "*", but not with "runs".
EventSubscription ApiClient::invalidated(KeyTest test, KeyListener listener) {
  return transport_->events(
      [test = std::move(test), listener = std::move(listener)](const ApiEvent& event) {
        if (event.topic != "invalidate") return;
        Json data = asJsonMap(event.data);
        const Json& key = jsonAt(data, "key");
        if (!key.is_string()) return;
        const auto& text = key.get_ref<const std::string&>();
        // `text` is a reference that ends with this call, so a listener that needs the key later
        // must copy it.
        if (text == "*" || test(text)) listener(text);
      });
}

// With no client set this throws std::logic_error, since there is nothing a reference could be
// returned to.
ApiClient& ApiClientProvider::read() const {
  if (!client_) throw std::logic_error("apiClientProvider muss überschrieben werden");
  return *client_;
}

}  // namespace anvilo
