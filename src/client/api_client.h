#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "client/http_api_transport.h"
#include "core/json_utils.h"
#include "core/string_map.h"

namespace anvilo {

// The UI side's typed view of the backend API: requests below "/api/v1" and
// filters on the event stream. Callers percent-encode every id or key they put
// into a path (encodeUriComponent). Requests and subscriptions work as
// described in client/http_api_transport.h: QCoro tasks that throw
// ApiException, and callbacks held by an EventSubscription.
class ApiClient {
 public:
  using EventListener = EventBroadcaster::Listener;
  using DataListener = std::function<void(const Json& data)>;
  using KeyTest = std::function<bool(std::string_view key)>;
  using KeyListener = std::function<void(const std::string& key)>;

  explicit ApiClient(std::shared_ptr<ApiTransport> transport);

  // GET; the decoded answer (null for none).
  QCoro::Task<Json> get(std::string path, StringMap query = {});
  // GET; the answer as object (anything else reads as {}).
  QCoro::Task<Json> getMap(std::string path, StringMap query = {});
  // GET; the answer as list of objects (a non-list reads as [], a non-object
  // item as {}).
  QCoro::Task<Json> getList(std::string path, StringMap query = {});
  // GET; the answer's body as it came (empty for none), for a reader of its own.
  QCoro::Task<std::string> getText(std::string path, StringMap query = {});
  // POST; without a body the empty object {} is sent, so every POST carries JSON.
  QCoro::Task<Json> post(std::string path, std::optional<Json> body = std::nullopt);
  QCoro::Task<Json> postMap(std::string path, std::optional<Json> body = std::nullopt);
  // PUT with the given body (none when absent).
  QCoro::Task<Json> put(std::string path, std::optional<Json> body);
  // DELETE ("delete" is taken by the language); no body.
  QCoro::Task<Json> del(std::string path);

  // Every event of the backend. The "log" batches come as their frame's text
  // (ApiEvent::encoded) with null data.
  [[nodiscard]] EventSubscription events(EventListener listener);
  // The data, unchanged, of every event whose topic is exactly `topic` (an
  // event that came as text is decoded for it).
  [[nodiscard]] EventSubscription on(std::string topic, DataListener listener);
  // The key of every "invalidate" event whose key is a text that `test`
  // accepts, and the key "*" always (raised after each reconnect).
  [[nodiscard]] EventSubscription invalidated(KeyTest test, KeyListener listener);

  ApiTransport& transport() { return *transport_; }

 private:
  std::shared_ptr<ApiTransport> transport_;
};

// The client as the UI's state container hands it out. Start-up overrides it
// with the one client it made for the backend; reading it without that is a
// programming error.
class ApiClientProvider {
 public:
  ApiClientProvider() = default;
  explicit ApiClientProvider(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // Throws std::logic_error "apiClientProvider muss überschrieben werden"
  // without an override.
  ApiClient& read() const;

 private:
  std::shared_ptr<ApiClient> client_;
};

}  // namespace anvilo
