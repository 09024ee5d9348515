/*
 * Tests that SaveSequencer runs save jobs one at a time and in order, and that a waiting job gives
 * way to a newer one. The jobs from job() note their numbers in a shared JobLog on the pool's
 * threads, and the tests with a pool compare that list after pool.join(). Blocker holds job 1 on a
 * pool thread so that later saves pile up behind it: waitUntilRunning() comes before those saves,
 * open() after them and before the join, which would otherwise not return.
 */
#include "state/save_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace anvilo {
namespace {

namespace asio = boost::asio;
using Outcome = SaveSequencer::Outcome;

// What the jobs saw, written from the pool's threads.
struct JobLog {
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int mostRunning = 0;

  // Copies under the lock, so a test can poll while jobs are still adding numbers.
  std::vector<int> written() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// A job that notes its number; it may first wait for a gate to open, and
// tell when it has started.
HistoryStore::SaveJob job(std::shared_ptr<JobLog> log, int number,
                          std::shared_future<void> gate = {},
                          std::shared_ptr<std::promise<void>> started = nullptr) {
  // Captured by value, since the job runs after job() has returned. Odd numbers end in an error
  // and even ones in ok(): job 5 gives "Fehler 5", job 20 succeeds.
  return [log, number, gate, started]() -> Outcome {
    {
      std::lock_guard lock(log->mutex);
      log->mostRunning = std::max(log->mostRunning, ++log->running);
    }
    if (started) started->set_value();
    if (gate.valid()) gate.wait();
    // Long enough for a second job to overlap, were two allowed at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(log->mutex);
    log->order.push_back(number);
    --log->running;
    if (number % 2 == 0) return ok();
    return Err{JsonStoreError{"Fehler " + std::to_string(number), "f", std::nullopt, std::nullopt}};
  };
}

// A blocked first job: the pool is busy with it until `open` is called.
struct Blocker {
  std::promise<void> gate;
  // get_future() works once per promise, so the future is shared here and copied into the job. It
  // needs gate to be built first.
  std::shared_future<void> opened = gate.get_future().share();
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();

  HistoryStore::SaveJob first(std::shared_ptr<JobLog> log) {
    return job(std::move(log), 1, opened, started);
  }
  void waitUntilRunning() { started->get_future().wait(); }
  void open() { gate.set_value(); }
};

TEST(SaveSequencer, WritesOneAtATimeInOrderAndTheNewestWaitingSnapshotWins) {
  asio::thread_pool pool(3);
  SaveSequencer saver(pool.get_executor());
  auto log = std::make_shared<JobLog>();
  Blocker blocker;
  saver.save(blocker.first(log));
  // Job 1 has to be running before the next save, or it could itself be replaced while waiting.
  // Jobs 2 to 20 then queue behind it, each pushing out the one before, until 20 is left.
  blocker.waitUntilRunning();
  for (int n = 2; n <= 20; ++n) saver.save(job(log, n));
  blocker.open();
  pool.join();
  EXPECT_EQ(log->written(), (std::vector<int>{1, 20}));
  EXPECT_EQ(log->mostRunning, 1);
}

TEST(SaveSequencer, SnapshotsTakenApartAreAllWrittenInOrder) {
  asio::thread_pool pool(3);
  SaveSequencer saver(pool.get_executor());
  auto log = std::make_shared<JobLog>();
  for (int n = 1; n <= 5; ++n) {
    saver.save(job(log, n));
    // Each one written before the next is taken.
    while (log->written().size() < static_cast<size_t>(n)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  pool.join();
  EXPECT_EQ(log->written(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SaveSequencer, WhoWaitedForAReplacedSnapshotLearnsTheNewerOnesResult) {
  asio::io_context loop;
  asio::thread_pool pool(2);
  SaveSequencer saver(pool.get_executor());
  auto log = std::make_shared<JobLog>();
  Blocker blocker;
  saver.save(blocker.first(log));
  blocker.waitUntilRunning();

  std::vector<std::optional<Outcome>> outcomes(3);
  auto rethrow = [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  };
  // Slots 0 to 2 wait for jobs 3 to 5. Job 5 replaces the other two, so all three slots get its
  // error.
  for (int n = 2; n <= 4; ++n) {
    asio::co_spawn(
        loop,
        [&, n]() -> asio::awaitable<void> {
          outcomes[static_cast<size_t>(n - 2)] = co_await saver.saveAndWait(job(log, n + 1));
        },
        rethrow);
  }
  // The waits are queued behind the blocked job before it goes on.
  loop.run_for(std::chrono::milliseconds(20));
  blocker.open();
  // Clears a stopped state that run_for() may leave; in that state run_one() returns at once and
  // the loop below would spin.
  loop.restart();
  while (!outcomes[0] || !outcomes[1] || !outcomes[2]) loop.run_one();
  pool.join();

  EXPECT_EQ(log->written(), (std::vector<int>{1, 5}));
  const Outcome newest = Err{JsonStoreError{"Fehler 5", "f", std::nullopt, std::nullopt}};
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, newest);
}

TEST(SaveSequencer, WithoutAPoolEveryWriteRunsAtOnceOnTheCallersThread) {
  SaveSequencer saver(std::nullopt);
  // A default id stands for no thread, so the check fails if the job never ran.
  std::thread::id ranOn;
  saver.save([&]() -> Outcome {
    ranOn = std::this_thread::get_id();
    return ok();
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  asio::io_context loop;
  std::optional<Outcome> result;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        result = co_await saver.saveAndWait([]() -> Outcome {
          return Err{JsonStoreError{"nein", "f", std::nullopt, std::nullopt}};
        });
      },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  loop.run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->isErr());
}

TEST(SaveSequencer, PendingWritesOutliveTheSequencer) {
  asio::thread_pool pool(1);
  auto log = std::make_shared<JobLog>();
  Blocker blocker;
  {
    SaveSequencer saver(pool.get_executor());
    saver.save(blocker.first(log));
    blocker.waitUntilRunning();
    saver.save(job(log, 2));
  }
  // The sequencer is gone by now, with job 1 blocked and job 2 waiting; both must still be
  // written.
  blocker.open();
  pool.join();
  EXPECT_EQ(log->written(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace anvilo
