#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace anvilo {

// Listeners of a changing object, called in the order they registered. A
// listener is not called when it registers; one removed during a notification
// is not called later in it. Single-threaded, like everything on the worker.
class ChangeNotifier {
 public:
  using Listener = std::function<void()>;
  using ListenerId = uint64_t;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  ListenerId addListener(Listener listener) {
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
  }

  void removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  }

 protected:
  ~ChangeNotifier() = default;

  void notifyListeners() {
    // A copy of the ids: listeners may add or remove listeners while we call.
    std::vector<ListenerId> ids;
    ids.reserve(listeners_.size());
    for (const auto& entry : listeners_) ids.push_back(entry.first);
    for (ListenerId id : ids) {
      for (const auto& entry : listeners_) {
        if (entry.first == id) {
          Listener listener = entry.second;  // the entry may go while it runs
          listener();
          break;
        }
      }
    }
  }

  void removeAllListeners() { listeners_.clear(); }

 private:
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextId_ = 1;
};

// A value with listeners that hear of every change (not of their registration).
template <typename T>
class Notifier : public ChangeNotifier {
 public:
  explicit Notifier(T value = T{}) : value_(std::move(value)) {}

  const T& value() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    notifyListeners();
  }

 private:
  T value_;
};

}  // namespace anvilo
