/*
 * Checks a keyed store of asynchronous results: callers of one key share a computation, its value
 * or its exception stays for later callers, and a drop makes the next read compute again. A read
 * is only queued when it is made and runs inside context.run(), which returns once no work is
 * left. For that reason each further round needs context.restart() first.
 */
#include "state/kept_results.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace anvilo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct KeptResultsTest : testing::Test {
  asio::io_context context;
  KeptResults<std::string, int> kept{context.get_executor()};
  int computations = 0;
  std::vector<std::string> seen;

  // A computation that takes a few milliseconds, so callers overlap.
  KeptResults<std::string, int>::Compute slow(int value, bool fail = false) {
    return [this, value, fail]() -> asio::awaitable<int> {
      // Counted at the start, so a computation that fails is counted as well.
      ++computations;
      asio::steady_timer timer(context, 5ms);
      co_await timer.async_wait(asio::use_awaitable);
      if (fail) throw std::runtime_error("kaputt");
      co_return value;
    };
  }

  void read(std::string key, KeptResults<std::string, int>::Compute compute) {
    auto reader = [this, key, compute]() -> asio::awaitable<void> {
      try {
        int value = co_await kept.get(key, compute);
        seen.push_back(std::to_string(value));
      } catch (const std::exception& e) {
        seen.push_back(e.what());
      }
    };
    // The closure itself is passed, not a called coroutine, so co_spawn keeps a copy alive for as
    // long as the coroutine uses its captures.
    asio::co_spawn(context, reader, asio::detached);
  }
};

TEST_F(KeptResultsTest, CallersWhoAskMeanwhileShareOneComputation) {
  read("a", slow(1));
  // Had this computation run, a 2 would appear in the results; both readers get the 1 of the
  // first.
  read("a", slow(2));
  context.run();
  EXPECT_EQ(computations, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "1"}));
  ASSERT_NE(kept.finished("a"), nullptr);
  EXPECT_EQ(*kept.finished("a"), 1);

  context.restart();
  read("a", slow(3));
  context.run();
  EXPECT_EQ(computations, 1) << "a kept value is served without computing again";
  EXPECT_EQ(seen.back(), "1");
}

TEST_F(KeptResultsTest, AFailureIsKeptUntilTheKeyIsDropped) {
  read("a", slow(1, true));
  context.run();
  context.restart();
  read("a", slow(2));
  context.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"kaputt", "kaputt"}));
  // A kept failure is not a finished value, so the lookup gives null although the key is not
  // computed again.
  EXPECT_EQ(kept.finished("a"), nullptr);

  kept.drop("a");
  context.restart();
  read("a", slow(2));
  context.run();
  EXPECT_EQ(seen.back(), "2");
  EXPECT_EQ(computations, 2);
}

TEST_F(KeptResultsTest, AResultDroppedWhileComputedReachesItsWaitersButIsNotKept) {
  read("a", slow(1));
  // Queued behind the read, the drop comes while the 5 ms computation is still under way.
  asio::post(context, [this] { kept.drop("a"); });
  context.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"1"}));
  EXPECT_FALSE(kept.holds("a"));

  context.restart();
  read("a", slow(2));
  context.run();
  EXPECT_EQ(seen.back(), "2");
}

TEST_F(KeptResultsTest, DropIfDropsOnlyTheChosenKeys) {
  read("a", slow(1));
  read("b", slow(2));
  context.run();
  kept.dropIf([](const std::string& key) { return key == "a"; });
  EXPECT_FALSE(kept.holds("a"));
  EXPECT_TRUE(kept.holds("b"));
}

}  // namespace
}  // namespace anvilo
