/*
 * Fans events out to listeners through one State that the hub owns and that subscriptions and
 * posted deliveries hold only weakly. Publishing notes the ids of the current listeners and posts
 * one task, which looks each id up again before calling it, so a cancel or close in between still
 * takes effect. Nothing here locks the State, so calls to the hub and the tasks on its executor
 * must not run at the same time.
 */
#include "server/event_hub.h"

#include <boost/asio/post.hpp>
#include <map>
#include <vector>

namespace anvilo {

struct EventHub::State {
  explicit State(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}

  boost::asio::any_io_executor executor;
  // Shared so that a listener may cancel its own subscription while it runs.
  std::map<uint64_t, std::shared_ptr<Listener>> listeners;
  // Counts up and is not reused, so a delivery still pending for a cancelled id cannot reach a
  // later listener.
  uint64_t nextId = 1;
  bool closed = false;
};

EventHub::Subscription::Subscription(std::weak_ptr<State> state, uint64_t id)
    : state_(std::move(state)), id_(id) {}

EventHub::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.state_.reset();
}

EventHub::Subscription& EventHub::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far; overwriting state_ alone would leave its listener
    // registered with no handle to cancel it.
    cancel();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.state_.reset();
  }
  return *this;
}

EventHub::Subscription::~Subscription() { cancel(); }

void EventHub::Subscription::cancel() {
  if (auto state = state_.lock()) state->listeners.erase(id_);
  state_.reset();
}

bool EventHub::Subscription::active() const {
  auto state = state_.lock();
  return state && state->listeners.contains(id_);
}

EventHub::EventHub(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

EventHub::~EventHub() = default;

void EventHub::publish(ApiEvent event) {
  if (state_->closed || state_->listeners.empty()) return;
  // Only those listening now receive it, even when others subscribe before
  // the delivery runs.
  std::vector<uint64_t> receivers;
  receivers.reserve(state_->listeners.size());
  for (const auto& entry : state_->listeners) receivers.push_back(entry.first);
  boost::asio::post(state_->executor, [weak = std::weak_ptr<State>(state_),
                                       receivers = std::move(receivers), event = std::move(event)] {
    for (uint64_t id : receivers) {
      // Locked anew for each id, since the listener just called may have closed or destroyed the
      // hub; the remaining ones then get nothing.
      auto state = weak.lock();
      if (!state || state->closed) return;
      // With receivers 1, 2 and 3, if 1 cancels 2 while it runs, 2 is skipped and 3 is still
      // called.
      auto found = state->listeners.find(id);
      if (found == state->listeners.end()) continue;
      std::shared_ptr<Listener> listener = found->second;
      // A failing listener must neither stop the others nor the event loop.
      try {
        (*listener)(event);
      } catch (...) {
      }
    }
  });
}

void EventHub::publish(std::string topic, Json data) {
  publish(ApiEvent{std::move(topic), std::move(data)});
}

void EventHub::invalidate(std::string_view key) {
  publish("invalidate", Json{{"key", std::string(key)}});
}

EventHub::Subscription EventHub::subscribe(Listener listener) {
  uint64_t id = state_->nextId++;
  state_->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
  return Subscription(state_, id);
}

void EventHub::close() {
  state_->closed = true;
  state_->listeners.clear();
}

bool EventHub::closed() const { return state_->closed; }

bool EventHub::listening() const { return !state_->closed && !state_->listeners.empty(); }

}  // namespace anvilo
