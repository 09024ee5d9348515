#pragma once

#include <QCoroTask>
#include <QDebug>
#include <QObject>
#include <QPointer>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "api/api.h"

namespace anvilo {

// The text a view shows for a failed request: an API error's message as the
// server wrote it, else the failure's own text.
inline std::string failureText(const std::exception& error) {
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) return api->message();
  return error.what();
}

namespace detail {

template <typename T, typename Done, typename Failed>
QCoro::Task<void> awaitForView(QPointer<QObject> view, QCoro::Task<T> task, Done done,
                               Failed failed) {
  std::string error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      if (view) done();
      co_return;
    } else {
      T value = co_await std::move(task);
      if (view) done(std::move(value));
      co_return;
    }
  } catch (const std::exception& e) {
    error = failureText(e);
  }
  if (view) failed(error);
}

}  // namespace detail

// The one rule for answers that reach a view: awaits `task` and calls `done`
// with its value (nothing for a void task), or `failed` with the failure's
// text, but only while `view` still exists. An answer that arrives after the
// view has gone is dropped. Returns at once.
template <typename T, typename Done, typename Failed>
void ifStillShown(QObject* view, QCoro::Task<T> task, Done done, Failed failed) {
  detail::awaitForView(QPointer<QObject>(view), std::move(task), std::move(done),
                       std::move(failed));
}

// As above; a failure is only logged (the caller shows nothing for it).
template <typename T, typename Done>
void ifStillShown(QObject* view, QCoro::Task<T> task, Done done) {
  ifStillShown(view, std::move(task), std::move(done), [](const std::string& error) {
    qWarning().noquote() << QString::fromStdString(error);
  });
}

}  // namespace anvilo
