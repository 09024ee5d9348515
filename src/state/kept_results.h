#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/completion.h"
#include "core/spawn.h"

namespace anvilo {

// Results the backend computes once per key and keeps until they are dropped:
// the tool report, a project's toolchain, a folder's disk space, … Callers
// that ask while the computation runs share it. A failure is kept like a
// value, so every later read gets the same failure until the key is dropped.
// Single-threaded, on the executor given at construction.
template <typename Key, typename T>
class KeptResults {
 public:
  using Compute = std::function<boost::asio::awaitable<T>()>;

  explicit KeptResults(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The kept result of `key`; starts `compute` when none is kept. The
  // computation runs on its own, so a caller that stops waiting does not
  // stop it for the others. A result dropped while it is computed still
  // reaches the callers waiting for it, but is not kept.
  boost::asio::awaitable<T> get(Key key, Compute compute) {
    std::shared_ptr<Slot> slot;
    if (auto found = slots_.find(key); found != slots_.end()) {
      slot = found->second;
    } else {
      slot = std::make_shared<Slot>(executor_);
      slots_.emplace(key, slot);
      spawnLogged(executor_, run(slot, std::move(compute)), "Ergebnis berechnen");
    }
    co_await slot->done.wait();
    co_return *slot->value;
  }

  void drop(const Key& key) { slots_.erase(key); }
  void dropAll() { slots_.clear(); }
  // Drops every key for which `test(key)` is true.
  template <typename Test>
  void dropIf(Test test) {
    for (auto it = slots_.begin(); it != slots_.end();) {
      it = test(it->first) ? slots_.erase(it) : std::next(it);
    }
  }

  // The kept value when its computation has succeeded; null while it runs,
  // after a failure, or when nothing is kept.
  const T* finished(const Key& key) const {
    auto found = slots_.find(key);
    if (found == slots_.end() || !found->second->value) return nullptr;
    return &*found->second->value;
  }
  bool holds(const Key& key) const { return slots_.count(key) != 0; }

 private:
  struct Slot {
    explicit Slot(boost::asio::any_io_executor executor) : done(std::move(executor)) {}
    Completion done;
    std::optional<T> value;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<Slot> slot, Compute compute) {
    try {
      T value = co_await compute();
      slot->value = std::move(value);
      slot->done.complete();
    } catch (...) {
      slot->done.complete(std::current_exception());
    }
  }

  boost::asio::any_io_executor executor_;
  std::map<Key, std::shared_ptr<Slot>, std::less<>> slots_;
};

// One kept result without a key.
template <typename T>
class KeptResult {
 public:
  using Compute = typename KeptResults<int, T>::Compute;

  explicit KeptResult(boost::asio::any_io_executor executor) : results_(std::move(executor)) {}

  boost::asio::awaitable<T> get(Compute compute) { return results_.get(0, std::move(compute)); }
  void drop() { results_.dropAll(); }
  const T* finished() const { return results_.finished(0); }
  bool holds() const { return results_.holds(0); }

 private:
  KeptResults<int, T> results_;
};

}  // namespace anvilo
