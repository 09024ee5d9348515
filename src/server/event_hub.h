#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/api.h"

namespace anvilo {

// The backend's one broadcast channel of ApiEvents. Every listener receives
// every event published after it subscribed, in publishing order, always later
// than the publishing call (posted to the executor), never inside it. An event
// published while nobody listens is lost.
class EventHub {
  struct State;

 public:
  using Listener = std::function<void(const ApiEvent&)>;

  // Ends a listener's subscription when cancelled or destroyed. May outlive the
  // hub.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void cancel();
    bool active() const;

   private:
    friend class EventHub;
    Subscription(std::weak_ptr<State> state, uint64_t id);

    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  explicit EventHub(boost::asio::any_io_executor executor);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Does nothing once the hub is closed.
  void publish(ApiEvent event);
  void publish(std::string topic, Json data = nullptr);
  // The topic "invalidate" with {"key": key}.
  void invalidate(std::string_view key);

  [[nodiscard]] Subscription subscribe(Listener listener);

  // Ends delivery: later publishing does nothing, events not yet delivered are
  // dropped.
  void close();
  bool closed() const;
  // Whether a published event would reach anyone: publishers skip encoding
  // what nobody receives.
  bool listening() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace anvilo
