#pragma once

#include <QCoroTask>
#include <QCoroTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "client/http_api_transport.h"
#include "core/json_utils.h"

namespace anvilo::test {

// A transport for the exact timing of answers and events: every request is
// recorded and answered by the test's function (which may throw
// ApiException), but requests whose path is gated wait until the gate opens,
// so a test can publish events that arrive while such an answer is away.
// Events go through a real EventBroadcaster and arrive in a later turn of the
// event loop, as from the socket. Waiting requests keep the shared state
// alive, so the transport may go before them.
class GatedTransport : public ApiTransport {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::optional<Json> body;
  };
  using Answer = std::function<Json(const Request&)>;

  explicit GatedTransport(Answer answer = [](const Request&) { return Json(); })
      : shared_(std::make_shared<Shared>()) {
    shared_->answer = std::move(answer);
  }

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap) override {
    std::shared_ptr<Shared> shared = shared_;
    shared->requests.push_back(Request{std::move(method), std::move(path), std::move(body)});
    const Request request = shared->requests.back();
    while (shared->gated.contains(request.path)) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    co_return shared->answer(request);
  }

  [[nodiscard]] EventSubscription events(EventBroadcaster::Listener listener) override {
    return broadcaster_.listen(std::move(listener));
  }

  void publish(std::string topic, Json data) {
    broadcaster_.add(ApiEvent{std::move(topic), std::move(data)});
  }

  void setAnswer(Answer answer) { shared_->answer = std::move(answer); }
  // Requests of this path wait until open(path).
  void gate(std::string path) { shared_->gated.insert(std::move(path)); }
  void open(const std::string& path) { shared_->gated.erase(path); }

  const std::vector<Request>& requests() const { return shared_->requests; }
  // The requests of one method and path, oldest first.
  std::vector<Request> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<Request> found;
    for (const Request& request : shared_->requests) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

 private:
  struct Shared {
    Answer answer;
    std::set<std::string> gated;
    std::vector<Request> requests;
  };
  std::shared_ptr<Shared> shared_;
  EventBroadcaster broadcaster_;
};

}  // namespace anvilo::test
