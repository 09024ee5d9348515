#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace anvilo {

// Runs blocking work (reading a large file, hashing, zipping) on the pool and
// yields its result; the awaiting coroutine goes on on its own executor. The
// work must touch nothing of the event loop's objects while away. A plain
// function rather than a coroutine: g++ 12 gets the destruction of a by-value
// lambda parameter of a coroutine wrong (a bad free).
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> onPool(const boost::asio::any_io_executor& pool,
                                                           Work work) {
  using Result = std::invoke_result_t<Work&>;
  return boost::asio::co_spawn(
      pool,
      [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
        if constexpr (std::is_void_v<Result>) {
          work();
          co_return;
        } else {
          co_return work();
        }
      },
      boost::asio::use_awaitable);
}

}  // namespace anvilo
