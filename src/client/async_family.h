#pragma once

#include <QCoroTask>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "client/family_entry.h"

namespace anvilo::client {

// A keyed cache of values that requests deliver, owned by the client state.
// An entry is made, and its first load started, when it is first looked up;
// it then lives as long as the family, so references to it stay valid.
//
// Lifetime::kept entries keep their value until invalidated. Lifetime::
// whileWatched entries stand for answers that nobody should see stale: when
// one is looked up while nothing watches it (no connection to changed()) and
// no load runs, it is asked again, as if it had been dropped with its last
// watcher. Lives on the Qt main thread.
template <typename T>
class AsyncFamily {
 public:
  // Starts the request for one key; it must copy what it needs.
  using Loader = std::function<QCoro::Task<T>(const std::string& key)>;
  enum class Lifetime { kept, whileWatched };

  AsyncFamily(Loader loader, Lifetime lifetime) : loader_(std::move(loader)), lifetime_(lifetime) {}
  AsyncFamily(const AsyncFamily&) = delete;
  AsyncFamily& operator=(const AsyncFamily&) = delete;

  // The entry of the key (see above for when it loads).
  AsyncEntry<T>& of(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      AsyncEntry<T>& entry = create(key);
      entry.load();
      return entry;
    }
    AsyncEntry<T>& entry = *found->second;
    const bool dropped = dropped_.erase(key) > 0;
    if (dropped || (lifetime_ == Lifetime::whileWatched && !entry.watched() && !entry.loading())) {
      entry.load();
    }
    return entry;
  }

  // Loads the key's entry again, not awaited (its failure shows in the
  // entry's error); nothing for a key never looked up.
  void invalidate(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    dropped_.erase(key);
    found->second->load();
  }

  // Loads every entry that a view watches again, not awaited, unless its load
  // is on its way; the others are asked anew when next looked up
  // (whileWatched) or keep their value until invalidated.
  void invalidateWatched() {
    for (auto& [key, entry] : entries_) {
      if (entry->watched() && !entry->loading()) {
        dropped_.erase(key);
        entry->load();
      }
    }
  }

  // Loads again, not awaited, every entry whose key passes `test` and that
  // is kept or watched, also one whose load is on its way (its answer may
  // predate the change and is dropped); an unwatched entry of whileWatched is
  // asked anew when next looked up anyway.
  void invalidateWhere(const std::function<bool(const std::string& key)>& test) {
    for (auto& [key, entry] : entries_) {
      if (!test(key)) continue;
      if (lifetime_ == Lifetime::kept || entry->watched()) {
        dropped_.erase(key);
        entry->load();
      }
    }
  }

  // Drops the value of every entry whose key passes `test`, since what it was
  // made from has changed: one that a view watches, or whose load is on its
  // way (its answer may predate the change), loads again at once, not
  // awaited; any other keeps its value until it is next looked up, which
  // then loads it again.
  void dropWhere(const std::function<bool(const std::string& key)>& test) {
    for (auto& [key, entry] : entries_) {
      if (!test(key)) continue;
      if (entry->watched() || entry->loading()) {
        dropped_.erase(key);
        entry->load();
      } else {
        dropped_.insert(key);
      }
    }
  }
  void drop(const std::string& key) {
    dropWhere([&key](const std::string& other) { return other == key; });
  }

  // Loads the key's entry again (making it when needed) and yields the new
  // value; a failure is thrown (and kept in the entry).
  QCoro::Task<T> refresh(const std::string& key) {
    auto found = entries_.find(key);
    AsyncEntry<T>& entry = found != entries_.end() ? *found->second : create(key);
    dropped_.erase(key);
    return entry.load();
  }

  bool contains(const std::string& key) const { return entries_.contains(key); }
  size_t size() const { return entries_.size(); }

 private:
  AsyncEntry<T>& create(const std::string& key) {
    auto entry = std::make_unique<AsyncEntry<T>>([loader = loader_, key] { return loader(key); });
    AsyncEntry<T>& made = *entry;
    entries_.emplace(key, std::move(entry));
    return made;
  }

  Loader loader_;
  Lifetime lifetime_;
  std::map<std::string, std::unique_ptr<AsyncEntry<T>>> entries_;
  // Keys dropped while nobody watched them: loaded again when looked up.
  std::set<std::string> dropped_;
};

}  // namespace anvilo::client
