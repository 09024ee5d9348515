#include "core/loop_backlog.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace anvilo::test {
namespace {

namespace asio = boost::asio;

// A writer as the loop sees one: one handler per round, which hands `perRound`
// bytes to the system each time (none: it is stuck), until the producer's
// drain has ended.
struct Writer {
  asio::io_context& context;
  LoopBacklog& backlog;
  size_t perRound;
  bool draining = true;
  int rounds = 0;

  void start() {
    asio::post(context, [this] { round(); });
  }
  void round() {
    if (!draining) return;
    ++rounds;
    if (perRound > 0) backlog.done(perRound, true);
    start();
  }
};

// Runs a producer's drain beside the writer until both have ended.
void drainBeside(asio::io_context& context, Writer& writer) {
  LoopBacklog& backlog = writer.backlog;
  writer.start();
  auto drain = [&backlog, &writer](asio::any_io_executor executor) -> asio::awaitable<void> {
    co_await backlog.drain(executor);
    writer.draining = false;
  };
  asio::co_spawn(context, drain(context.get_executor()), asio::detached);
  context.run();
}

TEST(LoopBacklog, IsOnePerLoopAndCountsWhatWaits) {
  asio::io_context context;
  asio::io_context other;
  LoopBacklog& backlog = LoopBacklog::of(context.get_executor());
  EXPECT_EQ(&LoopBacklog::of(context.get_executor()), &backlog);
  EXPECT_NE(&LoopBacklog::of(other.get_executor()), &backlog);

  backlog.queued(LoopBacklog::kHighMark);
  EXPECT_FALSE(backlog.high());
  backlog.queued(1);
  EXPECT_TRUE(backlog.high());
  EXPECT_EQ(LoopBacklog::of(other.get_executor()).bytes(), 0u);
  backlog.done(LoopBacklog::kHighMark, false);
  backlog.done(1, true);
  EXPECT_EQ(backlog.bytes(), 0u);
}

TEST(LoopBacklog, AProducerWaitsForTheWritersUntilTheBacklogIsBelowTheMark) {
  asio::io_context context;
  LoopBacklog& backlog = LoopBacklog::of(context.get_executor());
  constexpr size_t kFrame = 32 * 1024;
  backlog.queued(LoopBacklog::kHighMark + 20 * kFrame);
  Writer writer{context, backlog, kFrame};
  drainBeside(context, writer);
  // It went on as soon as the writer came below the mark, not later.
  EXPECT_LE(backlog.bytes(), LoopBacklog::kHighMark);
  EXPECT_GT(backlog.bytes(), LoopBacklog::kHighMark - 2 * kFrame);
}

TEST(LoopBacklog, AProducerWaitsOnlyABoundedNumberOfRounds) {
  struct Case {
    const char* name;
    size_t perRound;
    int maxRounds;
  };
  const Case cases[] = {
      // A client that reads, but slower than the build prints.
      {"slow writer", 1, LoopBacklog::kMaxRounds},
      // A client that reads nothing at all.
      {"stuck writer", 0, LoopBacklog::kMaxIdleRounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    LoopBacklog& backlog = LoopBacklog::of(context.get_executor());
    backlog.queued(4 * LoopBacklog::kHighMark);
    Writer writer{context, backlog, c.perRound};
    drainBeside(context, writer);
    EXPECT_TRUE(backlog.high());
    EXPECT_GE(writer.rounds, c.maxRounds - 1);
    EXPECT_LE(writer.rounds, c.maxRounds + 1);
  }
}

TEST(LoopBacklog, AProducerDoesNotWaitWhileTheBacklogIsLow) {
  asio::io_context context;
  LoopBacklog& backlog = LoopBacklog::of(context.get_executor());
  backlog.queued(LoopBacklog::kHighMark);
  Writer writer{context, backlog, 0};
  drainBeside(context, writer);
  EXPECT_LE(writer.rounds, 1);
}

}  // namespace
}  // namespace anvilo::test
