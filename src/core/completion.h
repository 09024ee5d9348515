#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>

namespace anvilo {

// A one-time event that any number of coroutines can wait for: the result of
// a task shared by several callers (one analysis per project, whoever asks).
// Single-threaded, on the executor given at construction.
class Completion {
 public:
  explicit Completion(boost::asio::any_io_executor executor)
      : timer_(std::make_shared<boost::asio::steady_timer>(
            executor, boost::asio::steady_timer::time_point::max())) {}

  // Completes when complete() was called (at once when it already was);
  // rethrows the failure given there.
  boost::asio::awaitable<void> wait() {
    std::shared_ptr<boost::asio::steady_timer> timer = timer_;
    std::shared_ptr<State> state = state_;
    if (!state->done) {
      boost::system::error_code ignored;
      co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    if (state->error) std::rethrow_exception(state->error);
  }

  void complete(std::exception_ptr error = nullptr) {
    if (state_->done) return;
    state_->done = true;
    state_->error = error;
    timer_->cancel();
  }

  bool done() const { return state_->done; }

 private:
  struct State {
    bool done = false;
    std::exception_ptr error;
  };
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace anvilo
