#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <cstdint>

namespace anvilo {

// The bytes that the writers of an event loop (the event sockets) have taken
// on and not yet handed to the system, summed over the whole loop, one
// counter per loop.
//
// A writer gets one write per round of the loop, while a producer that reads
// a large chunk of a child's output makes many messages in one round: a client
// that reads as fast as the producer writes would still fall behind and be
// dropped at its queue's bound. So a producer that can wait (the child's pipe
// reader) gives the writers a few rounds after each chunk while the backlog is
// high. That costs a load and a compare when nobody waits, and stays bounded
// when a writer is stuck: the rounds per chunk are capped, and the producer
// goes on as soon as a few rounds in a row wrote nothing (a client that does
// not read, or a slow network).
class LoopBacklog final : public boost::asio::execution_context::service {
 public:
  using key_type = LoopBacklog;
  static inline boost::asio::execution_context::id id;

  // Above this many queued bytes a producer gives the writers rounds.
  static constexpr size_t kHighMark = size_t{1} << 20;
  // At most this many rounds per chunk a producer made...
  static constexpr int kMaxRounds = 64;
  // ... and no more once this many rounds in a row wrote nothing.
  static constexpr int kMaxIdleRounds = 8;

  explicit LoopBacklog(boost::asio::execution_context& context);

  // The counter of the executor's loop.
  static LoopBacklog& of(const boost::asio::any_io_executor& executor);

  // A writer took on `bytes` more.
  void queued(size_t bytes) { queued_.fetch_add(bytes, std::memory_order_relaxed); }
  // A writer handed `bytes` to the system (`written`) or dropped them.
  void done(size_t bytes, bool written) {
    queued_.fetch_sub(bytes, std::memory_order_relaxed);
    if (written) written_.fetch_add(bytes, std::memory_order_relaxed);
  }

  size_t bytes() const { return queued_.load(std::memory_order_relaxed); }
  bool high() const { return bytes() > kHighMark; }

  // Gives the loop's writers rounds while the backlog is high, within the
  // bounds above. Meant to be awaited only when high() says so, which spares
  // the coroutine otherwise.
  boost::asio::awaitable<void> drain(boost::asio::any_io_executor executor);

 private:
  void shutdown() override {}

  std::atomic<size_t> queued_{0};
  std::atomic<uint64_t> written_{0};
};

}  // namespace anvilo
