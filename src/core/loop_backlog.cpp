#include "core/loop_backlog.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace anvilo {

namespace asio = boost::asio;

LoopBacklog::LoopBacklog(asio::execution_context& context)
    : asio::execution_context::service(context) {}

LoopBacklog& LoopBacklog::of(const asio::any_io_executor& executor) {
  return asio::use_service<LoopBacklog>(asio::query(executor, asio::execution::context));
}

asio::awaitable<void> LoopBacklog::drain(asio::any_io_executor executor) {
  int idle = 0;
  for (int round = 0; round < kMaxRounds && idle < kMaxIdleRounds && high(); ++round) {
    const uint64_t before = written_.load(std::memory_order_relaxed);
    // Behind every handler that is ready now: each writer whose last write
    // completed starts its next one meanwhile.
    co_await asio::post(executor, asio::use_awaitable);
    idle = written_.load(std::memory_order_relaxed) == before ? idle + 1 : 0;
  }
}

}  // namespace anvilo
