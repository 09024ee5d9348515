#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace anvilo::test {

// Runs a coroutine to its end on an event loop of its own and returns its
// result (an exception of the coroutine is thrown here). `make` receives the
// loop's executor, for objects that need one:
//   auto result = runAsync([&](auto executor) { return service.readContext(dir); });
template <typename Make>
auto runAsync(Make&& make) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::forward<Make>(make)(context.get_executor()),
                                      boost::asio::use_future);
  context.run();
  return future.get();
}

}  // namespace anvilo::test
