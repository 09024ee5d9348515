#include "services/build_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <stdexcept>

#include "api/api.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;

// What the test controls and sees of one fake job's executor.
struct Control {
  std::optional<asio::steady_timer> gate;
  bool started = false;
  int cancels = 0;
  RunStatus result = RunStatus::success;
  LineCallback onLine;
  // Failures the test asks for: in createExecutor, or in execute() right
  // after the running record went out.
  bool throwOnCreate = false;
  bool throwInExecute = false;
  // When set, execute() still waits for this after its final report, as an
  // executor that tidies up before it returns.
  bool lingerAfterFinal = false;
  std::optional<asio::steady_timer> linger;
  bool returned = false;
};

// A job whose executor reports its running record, then waits until the test
// opens its gate (or it is cancelled) and ends with the result the test set.
class FakeJob : public QueueJob {
 public:
  FakeJob(std::string runId, std::string projectId, std::string path, RunKind kind,
          std::shared_ptr<Control> control)
      : runId_(std::move(runId)),
        projectId_(std::move(projectId)),
        path_(std::move(path)),
        kind_(kind),
        control_(std::move(control)) {}

  BuildRun initialRun() const override {
    BuildRun run;
    run.id = runId_;
    run.projectId = projectId_;
    run.status = RunStatus::queued;
    run.kind = kind_;
    return run;
  }

  std::unique_ptr<JobExecutor> createExecutor(asio::any_io_executor executor, LineCallback onLine,
                                              RunCallback onUpdate) const override {
    control_->onLine = onLine;
    if (control_->throwOnCreate) throw std::runtime_error("executor not made");
    return std::make_unique<Executor>(*this, std::move(executor), std::move(onUpdate), control_);
  }

  std::string projectPath() const override { return path_; }
  RunKind kind() const override { return kind_; }
  std::string label() const override { return "Job " + runId_; }
  std::vector<PreStep> preSteps() const override { return {}; }

 private:
  class Executor : public JobExecutor {
   public:
    Executor(const FakeJob& job, asio::any_io_executor executor, RunCallback onUpdate,
             std::shared_ptr<Control> control)
        : run_(job.initialRun()), onUpdate_(std::move(onUpdate)), control_(std::move(control)) {
      control_->gate.emplace(executor, std::chrono::hours(1));
      control_->linger.emplace(executor, std::chrono::hours(1));
    }

    asio::awaitable<BuildRun> execute() override {
      control_->started = true;
      run_.status = RunStatus::running;
      onUpdate_(run_);
      if (control_->throwInExecute) throw std::runtime_error("execute failed");
      boost::system::error_code ignored;
      co_await control_->gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      run_.status = cancelled_ ? RunStatus::cancelled : control_->result;
      run_.finishedAt = std::chrono::system_clock::now();
      onUpdate_(run_);
      if (control_->lingerAfterFinal) {
        co_await control_->linger->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      control_->returned = true;
      co_return run_;
    }

    void cancel() override {
      ++control_->cancels;
      if (cancelled_) return;
      cancelled_ = true;
    }

   private:
    BuildRun run_;
    RunCallback onUpdate_;
    std::shared_ptr<Control> control_;
    bool cancelled_ = false;
  };

  std::string runId_;
  std::string projectId_;
  std::string path_;
  RunKind kind_;
  std::shared_ptr<Control> control_;
};

struct QueueFixture : testing::Test {
  asio::io_context context;
  LogStore logStore{context.get_executor()};
  std::vector<BuildRun> updates;
  std::vector<BuildRun> finished;
  int notifications = 0;
  std::map<std::string, std::shared_ptr<Control>> controls;
  std::unique_ptr<BuildQueue> queue;

  explicit QueueFixture(int64_t parallel = 1) { makeQueue(parallel); }

  void makeQueue(int64_t parallel) {
    AppSettings settings;
    settings.maxParallelBuilds = parallel;
    queue = std::make_unique<BuildQueue>(
        context.get_executor(), logStore, [this](const BuildRun& run) { updates.push_back(run); },
        [this](const BuildRun& run) { finished.push_back(run); }, settings);
    queue->addListener([this] { ++notifications; });
  }

  BuildRun add(const std::string& runId, const std::string& projectId, const std::string& path,
               RunKind kind = RunKind::build,
               std::shared_ptr<Control> control = std::make_shared<Control>()) {
    BuildRun run = queue->enqueue(std::make_shared<FakeJob>(runId, projectId, path, kind, control));
    controls[runId] = control;
    settle();
    return run;
  }

  void settle() {
    context.restart();
    context.poll();
  }

  void complete(const std::string& runId, RunStatus result = RunStatus::success) {
    controls[runId]->result = result;
    controls[runId]->gate->cancel();
    settle();
  }

  std::vector<std::string> running() const {
    std::vector<std::string> ids;
    for (const auto& entry : queue->entries()) {
      if (entry.run.status == RunStatus::running) ids.push_back(entry.run.id);
    }
    return ids;
  }

  std::vector<std::string> order() const {
    std::vector<std::string> ids;
    for (const auto& entry : queue->entries()) ids.push_back(entry.run.id);
    return ids;
  }
};

TEST_F(QueueFixture, OneSlotRunsOneAfterAnother) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  EXPECT_EQ(running(), std::vector<std::string>{"a"});
  EXPECT_TRUE(controls["a"]->started);
  EXPECT_FALSE(controls["b"]->started);

  complete("a");
  EXPECT_EQ(running(), std::vector<std::string>{"b"});
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, "a");
  EXPECT_EQ(finished[0].status, RunStatus::success);
  EXPECT_FALSE(queue->entryFor("a")) << "a finished entry leaves the list";
}

struct TwoSlots : QueueFixture {
  TwoSlots() : QueueFixture(2) {}
};

// While a hold lives, entries are enqueued and wait; a running one goes on.
// The last hold's release starts them; a second hold keeps them waiting.
TEST_F(TwoSlots, HeldStartsWaitUntilTheLastHoldIsReleased) {
  add("a", "p1", "/p1");
  BuildQueue::StartHold first = queue->holdStarts();
  BuildQueue::StartHold second = queue->holdStarts();
  EXPECT_TRUE(queue->startsHeld());
  add("b", "p2", "/p2");
  complete("a");
  add("c", "p3", "/p3");
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(running().empty());
  EXPECT_FALSE(controls["b"]->started);

  first.release();
  first.release();
  settle();
  EXPECT_TRUE(running().empty()) << "the second hold still holds";
  { BuildQueue::StartHold moved = std::move(second); }
  settle();
  EXPECT_FALSE(queue->startsHeld());
  EXPECT_EQ(running(), (std::vector<std::string>{"b", "c"}));
}

// A hold that outlives its queue releases nothing.
TEST_F(QueueFixture, AHoldOutlivingItsQueueIsHarmless) {
  BuildQueue::StartHold hold = queue->holdStarts();
  queue.reset();
  hold.release();
}

TEST_F(TwoSlots, SameProjectNeverRunsTwiceButOthersPass) {
  add("a1", "p1", "/p1");
  add("a2", "p1", "/p1-other-folder");
  add("b", "p2", "/p2");
  EXPECT_EQ(running(), (std::vector<std::string>{"a1", "b"}));
  complete("a1");
  EXPECT_EQ(running(), (std::vector<std::string>{"a2", "b"}));
}

TEST_F(TwoSlots, SameFolderInAnotherSpellingIsTheSameProject) {
  add("build", "p1", "/Work/App");
  add("clean", "p2", "/work/app/", RunKind::clean);
  add("other", "p3", "/work/./x/../app");
  EXPECT_EQ(running(), std::vector<std::string>{"build"});
  EXPECT_TRUE(BuildQueue::samePath("/a/b/", "/A/B"));
  EXPECT_FALSE(BuildQueue::samePath("/a/b", "/a/bc"));
}

TEST_F(QueueFixture, RaisingTheLimitStartsWaitingEntriesLoweringStopsNothing) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  AppSettings more;
  more.maxParallelBuilds = 3;
  queue->setSettings(more);
  settle();
  EXPECT_EQ(running(), (std::vector<std::string>{"a", "b", "c"}));
  AppSettings fewer;
  fewer.maxParallelBuilds = 1;
  queue->setSettings(fewer);
  settle();
  EXPECT_EQ(running().size(), 3u);
  EXPECT_EQ(controls["a"]->cancels, 0);
}

TEST_F(QueueFixture, CancellingAWaitingEntryFinishesItAndStartsTheNext) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  queue->cancel("b");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, RunStatus::cancelled);
  EXPECT_TRUE(finished[0].finishedAt);
  EXPECT_EQ(updates.back(), finished[0]) << "onUpdate comes before onFinished";
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(controls["b"]->started);

  queue->cancel("unknown");
  EXPECT_EQ(finished.size(), 1u);
}

TEST_F(QueueFixture, CancellingARunningEntryWaitsForItsExecutor) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  queue->cancel("a");
  settle();
  EXPECT_EQ(controls["a"]->cancels, 1);
  ASSERT_TRUE(queue->entryFor("a")) << "stays until the executor has finished";
  EXPECT_TRUE(finished.empty());
  complete("a");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, RunStatus::cancelled);
  EXPECT_EQ(running(), std::vector<std::string>{"b"});
}

TEST_F(QueueFixture, AnEntryRunsUntilItsExecutorHasReturnedWhateverItsRecordSays) {
  add("a", "p1", "/p1");
  controls["a"]->lingerAfterFinal = true;
  queue->cancel("a");
  controls["a"]->gate->cancel();
  settle();
  // The executor has reported its final record but still tidies up.
  ASSERT_EQ(updates.back().status, RunStatus::cancelled);
  ASSERT_FALSE(controls["a"]->returned);
  EXPECT_TRUE(queue->hasActiveBuilds());
  EXPECT_EQ(running(), std::vector<std::string>{"a"});
  ASSERT_EQ(queue->listing().size(), 1u);
  EXPECT_EQ(queue->listing()[0].run.status, RunStatus::running);

  add("same-folder", "p2", "/p1/");
  add("other", "p3", "/p3");
  EXPECT_FALSE(controls["same-folder"]->started) << "the folder is still in use";
  EXPECT_FALSE(controls["other"]->started) << "the one slot is still taken";
  EXPECT_TRUE(finished.empty());

  controls["a"]->linger->cancel();
  settle();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, RunStatus::cancelled);
  EXPECT_EQ(running(), std::vector<std::string>{"same-folder"});
}

TEST_F(QueueFixture, ARunIdInUseIsRefusedAndNothingIsTouched) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  controls["a"]->onLine(LogLine(LogStream::stdOut, "Zeile von a"));
  const std::vector<BuildRun> updatesBefore = updates;
  const int notificationsBefore = notifications;
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    auto second = std::make_shared<Control>();
    try {
      queue->enqueue(std::make_shared<FakeJob>(id, "p9", "/p9", RunKind::build, second));
      ADD_FAILURE() << "not refused";
    } catch (const ApiException& refused) {
      EXPECT_EQ(refused,
                ApiException(409, "Lauf " + std::string(id) + " gibt es schon.", "conflict"));
    }
    settle();
    EXPECT_FALSE(second->started);
  }
  EXPECT_EQ(updates, updatesBefore);
  EXPECT_EQ(notifications, notificationsBefore);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(controls["a"]->cancels, 0);
  EXPECT_EQ(logStore.of("a")->length(), 1u);

  // Once it has left the queue, the id may come again.
  complete("a");
  EXPECT_NO_THROW(add("a", "p1", "/p1"));
}

TEST_F(QueueFixture, ARunWhoseHandlingThrowsEndsFailedAndTheNextOneStarts) {
  struct Case {
    const char* name;
    bool onCreate;
    bool inExecute;
  };
  const Case cases[] = {
      {"createExecutor throws", true, false},
      {"execute throws", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = "bad-" + std::to_string(++n);
    const std::string next = "next-" + std::to_string(n);
    auto control = std::make_shared<Control>();
    control->throwOnCreate = c.onCreate;
    control->throwInExecute = c.inExecute;
    finished.clear();
    EXPECT_NO_THROW(add(bad, "p1", "/p1", RunKind::build, control));
    add(next, "p2", "/p2");
    settle();

    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].id, bad);
    EXPECT_EQ(finished[0].status, RunStatus::failed);
    EXPECT_EQ(finished[0].errorSummary,
              std::vector<std::string>{"Interner Fehler: Lauf abgebrochen."});
    EXPECT_TRUE(finished[0].finishedAt);
    EXPECT_EQ(updates.back().id, next) << "the next entry started after the failed one";
    EXPECT_FALSE(queue->entryFor(bad));
    EXPECT_EQ(running(), std::vector<std::string>{next});
    EXPECT_TRUE(controls[next]->started);
    EXPECT_EQ(logStore.of(bad)->lines().back().text(), "Interner Fehler: Lauf abgebrochen.");
    complete(next);
  }
}

TEST_F(QueueFixture, AFailureInTheFinishingEndsTheRunFailedToo) {
  int calls = 0;
  AppSettings settings;
  queue = std::make_unique<BuildQueue>(
      context.get_executor(), logStore, [this](const BuildRun& run) { updates.push_back(run); },
      [&](const BuildRun& run) {
        finished.push_back(run);
        if (++calls == 1) throw std::runtime_error("history not written");
      },
      settings);
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  complete("a");

  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].status, RunStatus::success);
  EXPECT_EQ(finished[1].id, "a");
  EXPECT_EQ(finished[1].status, RunStatus::failed);
  EXPECT_EQ(finished[1].errorSummary,
            std::vector<std::string>{"Interner Fehler: Lauf abgebrochen."});
  EXPECT_FALSE(queue->entryFor("a"));
  EXPECT_EQ(running(), std::vector<std::string>{"b"});
}

TEST_F(TwoSlots, CancellingAWaitingEntryLetsTheNextOneIntoAFreeSlot) {
  add("a1", "p1", "/p1");
  add("a2", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  EXPECT_EQ(running(), (std::vector<std::string>{"a1", "b"}));
  complete("b");
  EXPECT_EQ(running(), (std::vector<std::string>{"a1", "c"}));
  queue->cancelWaiting();
  settle();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[1].id, "a2");
  EXPECT_EQ(finished[1].status, RunStatus::cancelled);
  EXPECT_EQ(controls["c"]->cancels, 0) << "cancelWaiting leaves running entries alone";
}

TEST_F(QueueFixture, EnqueueYieldsTheWaitingRunAndRefusesRunIdsThatAreNoPlainName) {
  BuildRun first = add("a", "p1", "/p1");
  EXPECT_EQ(first.status, RunStatus::queued) << "even when the job starts at once";
  for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_THROW(add(bad, "p", "/p"), std::invalid_argument) << bad;
  }
  EXPECT_EQ(order(), std::vector<std::string>{"a"});
}

TEST_F(QueueFixture, TheLastLinesReachTheBufferBeforeTheFinalRecord) {
  std::vector<std::string> events;
  AppSettings settings;
  queue = std::make_unique<BuildQueue>(
      context.get_executor(), logStore,
      [&](const BuildRun& run) { events.push_back("update " + std::string(wire(run.status))); },
      [&](const BuildRun&) { events.push_back("finished"); }, settings);
  add("a", "p1", "/p1");
  logStore.of("a")->addListener([&] { events.push_back("lines"); });
  controls["a"]->onLine(LogLine(LogStream::stdOut, "last"));
  events.clear();
  complete("a");
  // The executor's own final report, then the pending lines, then the queue's
  // final record and the hooks.
  EXPECT_EQ(events,
            (std::vector<std::string>{"update success", "lines", "update success", "finished"}));
}

TEST_F(QueueFixture, CancelAllAsksRunningAndFinishesWaiting) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  queue->cancelAll();
  settle();
  EXPECT_EQ(controls["a"]->cancels, 1);
  EXPECT_EQ(finished.size(), 2u) << "the two waiting entries end at once";
  EXPECT_EQ(order(), std::vector<std::string>{"a"});
}

TEST_F(QueueFixture, MoveQueuedTakesTheTargetsPlaceAmongTheWaiting) {
  add("run", "p0", "/p0");
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  add("c", "p3", "/p3");
  queue->moveQueued("a", 1);
  EXPECT_EQ(order(), (std::vector<std::string>{"run", "b", "a", "c"}));
  queue->moveQueued("c", -1);
  EXPECT_EQ(order(), (std::vector<std::string>{"run", "b", "c", "a"}));
  queue->moveQueued("b", -1);   // already the first waiting entry
  queue->moveQueued("a", 1);    // already the last
  queue->moveQueued("run", 1);  // not waiting
  EXPECT_EQ(order(), (std::vector<std::string>{"run", "b", "c", "a"}));
}

TEST_F(TwoSlots, MovingNeverStartsAnything) {
  add("a1", "p1", "/p1");
  add("a2", "p1", "/p1");
  add("b1", "p2", "/p2");
  add("b2", "p2", "/p2");
  EXPECT_EQ(running(), (std::vector<std::string>{"a1", "b1"}));
  queue->moveQueued("b2", -1);
  settle();
  EXPECT_EQ(order(), (std::vector<std::string>{"a1", "b2", "a2", "b1"}));
  EXPECT_EQ(running(), (std::vector<std::string>{"a1", "b1"})) << "b2 could run now but waits";
}

TEST_F(QueueFixture, ActiveCountsEveryKindAndQueuedPathsAreFound) {
  EXPECT_FALSE(queue->hasActiveBuilds());
  add("up", "p1", "/p1", RunKind::upload);
  add("clean", "p2", "/Projects/Two", RunKind::clean);
  EXPECT_TRUE(queue->hasActiveBuilds());
  EXPECT_TRUE(queue->hasQueuedForPath("/projects/two/"));
  EXPECT_FALSE(queue->hasQueuedForPath("/p1")) << "p1 runs, it does not wait";
  std::vector<QueueEntryInfo> listing = queue->listing();
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[1].kind, RunKind::clean);
  EXPECT_EQ(listing[1].label, "Job clean");
  EXPECT_EQ(listing[1].projectPath, "/Projects/Two");
}

TEST_F(QueueFixture, LinesGoToTheRunsLogBufferAndTheListHearsEveryChange) {
  add("a", "p1", "/p1");
  int before = notifications;
  controls["a"]->onLine(LogLine(LogStream::stdOut, "hallo"));
  auto buffer = logStore.lookup("a");
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->length(), 1u);
  complete("a");
  EXPECT_GT(notifications, before);
  EXPECT_EQ(updates.front().status, RunStatus::queued);
  EXPECT_EQ(updates.back().status, RunStatus::success);
}

TEST_F(QueueFixture, DisposeCancelsRunningAndSilencesTheQueue) {
  add("a", "p1", "/p1");
  add("b", "p2", "/p2");
  queue->dispose();
  EXPECT_EQ(controls["a"]->cancels, 1);
  int before = notifications;
  complete("a");
  EXPECT_EQ(notifications, before);
  EXPECT_FALSE(controls["b"]->started) << "nothing starts after dispose";
}

TEST_F(QueueFixture, AQueueTornDownUnderARunningJobIsLeftAlone) {
  add("a", "p1", "/p1");
  queue.reset();
  controls["a"]->gate->cancel();
  settle();  // the job ends after its queue is gone; nothing may touch it
  EXPECT_TRUE(finished.empty());
}

}  // namespace
}  // namespace anvilo
