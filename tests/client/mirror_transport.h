#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/api.h"
#include "client/api_client.h"
#include "client/http_api_transport.h"
#include "ui/common/ui_wait.h"

// Helpers of the client mirror tests: a transport that records what the
// mirrors send and answers as the test says, and a way to await a task from a
// test.
namespace anvilo::test::mirrors {

struct SentRequest {
  std::string method;
  std::string path;
  std::optional<Json> body;
  StringMap query;

  std::string line() const { return method + " " + path; }
};

// Records every request. Answers at once with `respond` (null when unset; it
// may throw to fail the request), or, while `holding`, keeps each request open
// until the test settles it. Events are put in with publish().
class MirrorTransport : public ApiTransport {
 public:
  std::function<Json(const SentRequest&)> respond;
  bool holding = false;
  std::vector<SentRequest> sent;

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    sent.push_back(
        SentRequest{std::move(method), std::move(path), std::move(body), std::move(query)});
    SentRequest request = sent.back();
    if (!holding) co_return respond ? respond(request) : Json();
    auto slot = std::make_shared<Held>();
    held_.push_back(slot);
    while (!slot->settled) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (slot->failure) std::rethrow_exception(slot->failure);
    co_return slot->answer;
  }

  EventSubscription events(EventBroadcaster::Listener listener) override {
    return broadcaster_.listen(std::move(listener));
  }

  // Delivers an event to the listeners (in a later turn of the event loop).
  void publish(std::string topic, Json data) {
    broadcaster_.add(ApiEvent{std::move(topic), std::move(data), nullptr});
  }
  void invalidate(std::string key) { publish("invalidate", Json{{"key", std::move(key)}}); }

  // Settles the oldest held request with an answer or a failure.
  void release(Json answer = Json()) { next().answer = std::move(answer); }
  void fail(std::exception_ptr failure) { next().failure = std::move(failure); }
  // Settles the newest held request instead, as a backend that took it first.
  void releaseNewest(Json answer = Json()) {
    ASSERT_FALSE(held_.empty()) << "no request is waiting";
    std::shared_ptr<Held> slot = held_.back();
    held_.pop_back();
    slot->answer = std::move(answer);
    slot->settled = true;
  }
  size_t heldCount() const { return held_.size(); }

  // "GET /settings" and so on, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const SentRequest& request : sent) out.push_back(request.line());
    return out;
  }
  size_t count(std::string_view line) const {
    size_t n = 0;
    for (const SentRequest& request : sent) n += request.line() == line ? 1 : 0;
    return n;
  }

 private:
  struct Held {
    bool settled = false;
    Json answer;
    std::exception_ptr failure;
  };

  Held& next() {
    EXPECT_FALSE(held_.empty()) << "no request is waiting";
    if (held_.empty()) held_.push_back(std::make_shared<Held>());
    std::shared_ptr<Held> slot = held_.front();
    held_.pop_front();
    slot->settled = true;
    return *slot;
  }

  EventBroadcaster broadcaster_;
  std::deque<std::shared_ptr<Held>> held_;
};

// Passes everything on to another transport and counts the requests still
// running, so that a test can let requests nobody awaits finish before the
// backend goes.
class CountingTransport : public ApiTransport {
 public:
  explicit CountingTransport(ApiTransport& inner) : inner_(inner) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    // The count outlives the transport: a request may end after it went.
    std::shared_ptr<int> count = running_;
    ++*count;
    Running running{*count};
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    Json answer = co_await std::move(request);
    co_return answer;
  }

  EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  int running() const { return *running_; }

 private:
  // Counts down when the request ends, however it ends.
  struct Running {
    int& count;
    ~Running() { --count; }
  };

  ApiTransport& inner_;
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

// Counts the emissions of one signal while it lives (the test binaries do not
// link QtTest).
class SignalCount {
 public:
  template <typename Sender, typename Signal>
  SignalCount(Sender* sender, Signal signal) {
    connection_ = QObject::connect(sender, signal, [this] { ++count_; });
  }
  ~SignalCount() { QObject::disconnect(connection_); }
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;

  int count() const { return count_; }
  // Runs the event loop until one more emission arrives.
  bool wait(int timeoutMs = 2000) {
    const int before = count_;
    return waitUntil([&] { return count_ > before; }, timeoutMs);
  }

 private:
  int count_ = 0;
  QMetaObject::Connection connection_;
};

// How a task ended: its value, the ApiException it threw, or another
// exception's text.
template <typename T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::optional<ApiException> apiError;
  std::string otherError;
};

template <typename T>
QCoro::Task<void> recordOutcome(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value = co_await std::move(task);
    }
  } catch (const ApiException& error) {
    out->apiError = error;
  } catch (const std::exception& error) {
    out->otherError = error.what();
  }
  out->done = true;
}

// Follows a task; the returned outcome fills in when it ends.
template <typename T>
std::shared_ptr<Outcome<T>> follow(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  recordOutcome(std::move(task), out);
  return out;
}

// Runs the event loop until the task ended (a test failure after the time).
template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task, int timeoutMs = 15000) {
  std::shared_ptr<Outcome<T>> out = follow(std::move(task));
  EXPECT_TRUE(waitUntil([&] { return out->done; }, timeoutMs)) << "the task did not end in time";
  return *out;
}

// The value of a task that must succeed.
template <typename T>
T valueOf(QCoro::Task<T> task, int timeoutMs = 15000) {
  Outcome<T> out = outcomeOf(std::move(task), timeoutMs);
  if (out.apiError) ADD_FAILURE() << out.apiError->toString();
  if (!out.otherError.empty()) ADD_FAILURE() << out.otherError;
  if constexpr (!std::is_void_v<T>) return out.value.value_or(T{});
}

}  // namespace anvilo::test::mirrors
