#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace anvilo {

// Writes one line "<what>: <error text>" to standard error, the diagnostic
// log. Never throws.
void logUnexpected(std::string_view what, std::exception_ptr error) noexcept;
void logUnexpected(std::string_view what, std::string_view text) noexcept;

// The text of an exception ("unbekannter Fehler" for one that is no
// std::exception). Never throws.
std::string describeException(std::exception_ptr error) noexcept;

// Starts a coroutine that nobody awaits. Nothing it throws goes unseen: an
// escaping exception is written to the diagnostic log under `what`, then
// `onError` (when given) runs with it, so the owner can end the state the
// coroutine left behind. `onError` must not throw; if it does, that is logged
// too.
template <typename T>
void spawnLogged(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work,
                 std::string what, std::function<void(std::exception_ptr)> onError = nullptr) {
  auto report = [what = std::move(what), onError = std::move(onError)](std::exception_ptr error) {
    if (!error) return;
    logUnexpected(what, error);
    if (!onError) return;
    try {
      onError(error);
    } catch (...) {
      logUnexpected(what, std::current_exception());
    }
  };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(std::move(executor), std::move(work), std::move(report));
  } else {
    // The value of a coroutine nobody awaits is dropped.
    boost::asio::co_spawn(
        std::move(executor), std::move(work),
        [report = std::move(report)](std::exception_ptr error, const T&) { report(error); });
  }
}

}  // namespace anvilo
