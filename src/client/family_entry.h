#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/logged_task.h"

namespace anvilo::client {

// One value of a keyed family of the client state (a path's existence, a
// project's store lookup, ...). Views connect to changed() with themselves as
// context. Lives on the Qt main thread.
class FamilyEntry : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Whether anything is connected to changed(): an entry nobody watches may
  // be asked again when it is next looked up.
  bool watched() const;

 signals:
  // After every change of the value, the error or the loading flag.
  void changed();
};

// Resumes the awaiting coroutine at the entry's next change (or when the
// entry goes), from inside that signal. The connections are direct and
// one-shot, and belong to the named awaiter: its end (the coroutine's frame
// destroyed while it waits) cuts them, so no call can reach a freed frame.
// A copy, as the promise may make one, only refers to the named awaiter.
class EntryChanged {
 public:
  explicit EntryChanged(FamilyEntry& entry) : entry_(&entry) {}
  EntryChanged(const EntryChanged& other)
      : entry_(other.entry_), owner_(other.owner_ ? other.owner_ : &other) {}
  EntryChanged& operator=(const EntryChanged&) = delete;
  ~EntryChanged() {
    if (owner_) return;
    QObject::disconnect(changed_);
    QObject::disconnect(gone_);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    const EntryChanged* owner = owner_ ? owner_ : this;
    auto resume = [owner, handle] {
      QObject::disconnect(owner->changed_);
      QObject::disconnect(owner->gone_);
      handle.resume();
    };
    owner->changed_ =
        QObject::connect(entry_, &FamilyEntry::changed, entry_, resume, Qt::SingleShotConnection);
    owner->gone_ =
        QObject::connect(entry_, &QObject::destroyed, entry_, resume, Qt::SingleShotConnection);
  }
  void await_resume() const noexcept {}

 private:
  FamilyEntry* entry_;
  const EntryChanged* owner_ = nullptr;
  mutable QMetaObject::Connection changed_;
  mutable QMetaObject::Connection gone_;
};

// A value that a request delivers: the latest value (kept while a new load
// runs and after a failed one), the failure of the last load, and whether a
// load is running. Of several overlapping loads only the latest started one
// changes the entry.
template <typename T>
class AsyncEntry : public FamilyEntry {
 public:
  // Starts one request and yields its value. It must copy what it needs: the
  // task outlives the call.
  using Loader = std::function<QCoro::Task<T>()>;

  explicit AsyncEntry(Loader loader, QObject* parent = nullptr)
      : FamilyEntry(parent), loader_(std::move(loader)) {}

  // None until the first load succeeds.
  const std::optional<T>& value() const { return value_; }
  // The failure text (the server's message for an API error) of the last
  // finished load; none after a success.
  const std::optional<std::string>& error() const { return error_; }
  bool loading() const { return loading_; }

  // Starts a load and yields its value; a failure is kept in error() and also
  // thrown. The entry may go while the load runs; the task still ends.
  QCoro::Task<T> load() {
    QPointer<AsyncEntry> self(this);
    const uint64_t generation = ++generation_;
    loading_ = true;
    emit this->changed();
    std::exception_ptr failure;
    try {
      QCoro::Task<T> request = loader_();
      T value = co_await std::move(request);
      if (self && generation == generation_) {
        value_ = value;
        error_.reset();
        loading_ = false;
        emit this->changed();
      }
      co_return value;
    } catch (...) {
      failure = std::current_exception();
    }
    if (self && generation == generation_) {
      error_ = failureMessage(failure);
      loading_ = false;
      emit this->changed();
    }
    std::rethrow_exception(failure);
  }

 private:
  Loader loader_;
  std::optional<T> value_;
  std::optional<std::string> error_;
  bool loading_ = false;
  uint64_t generation_ = 0;
};

}  // namespace anvilo::client
