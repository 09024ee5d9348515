#pragma once

#include <QCoroTask>
#include <QObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "client/family_entry.h"
#include "client/toolchain_api.h"

namespace anvilo {

// What a view shows of one entry of the client's toolchain families: the
// value (none while there is none), whether a load runs, and the failure of
// the last load.
template <typename T>
struct ShownEntry {
  const T* value = nullptr;
  bool hasValue = false;  // a load finished at least once (the value may be none)
  bool loading = false;
  std::optional<std::string> error;
};

namespace detail {

template <typename T>
const T* pointee(const std::shared_ptr<const T>& value) {
  return value.get();
}
template <typename T>
const T* pointee(const std::optional<T>& value) {
  return value ? &*value : nullptr;
}
template <typename T>
const T* pointee(const T& value) {
  return &value;
}

template <typename Shown, typename Entry>
ShownEntry<Shown> shown(const Entry& entry) {
  ShownEntry<Shown> view;
  view.hasValue = entry.value().has_value();
  if (view.hasValue) view.value = pointee(*entry.value());
  view.loading = entry.loading();
  view.error = entry.error();
  return view;
}

}  // namespace detail

// The entry's value once no load runs: the one it holds, or a fresh load's
// when it holds none. A failed last load throws ToolchainApiError with its
// text. The entry must outlive the wait (the families keep theirs).
template <typename T>
QCoro::Task<T> settledValue(client::AsyncEntry<T>& entry) {
  while (entry.loading()) {
    client::EntryChanged changed(entry);
    co_await changed;
  }
  if (entry.error()) throw client::ToolchainApiError(*entry.error());
  if (entry.value()) co_return *entry.value();
  QCoro::Task<T> load = entry.load();
  co_return co_await std::move(load);
}

}  // namespace anvilo
