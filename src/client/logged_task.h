#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace anvilo::client {

// The diagnostic log of the client mirrors ("anvilo.client").
Q_DECLARE_LOGGING_CATEGORY(lcClient)

// The text a failure shows: an API error's message as the server wrote it,
// else the exception's own text.
std::string failureMessage(const std::exception& error);
// The same for any exception ("unbekannter Fehler" for one that is no
// std::exception). Never throws but for memory.
std::string failureMessage(std::exception_ptr error);

// Writes the warning "<what>: <failure text of error>" to the client log.
// Never throws.
void logFailure(std::string_view what, std::exception_ptr error) noexcept;

namespace detail {

template <typename T>
QCoro::Task<void> awaitLogged(QCoro::Task<T> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (...) {
    logFailure(what, std::current_exception());
  }
}

}  // namespace detail

// For a task that nobody awaits (a reload after an invalidation, a write whose
// answer changes nothing): lets it run to its end and logs its failure under
// `what`, so nothing fails unseen. Returns at once.
template <typename T>
void startLogged(QCoro::Task<T> task, std::string what) {
  detail::awaitLogged(std::move(task), std::move(what));
}

}  // namespace anvilo::client
