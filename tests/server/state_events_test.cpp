/*
 * Changes a real BackendState and records what StateEvents then publishes on the event hub: which
 * topics, with what data, in what order and how late. The fixture fills the state first, then
 * installs StateEvents and subscribes, so that a test starts from a known baseline. A test makes
 * its changes and then runs the io_context for a bounded time, in which delayed events can reach
 * the received list.
 */
#include "server/state_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/event_hub.h"
#include "server/streaming_log_store.h"
#include "services/build_queue.h"
#include "services/build_starter.h"
#include "state/backend_state.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class StateEventsTest : public ::testing::Test {
 protected:
  // The order matters: the directories exist before the state is loaded, and project, settings and
  // runs are in place before StateEvents is built, which makes them its baseline and not news.
  void SetUp() override {
    paths.ensureDirectories();
    BackendStateOptions options;
    options.logStore = logStore;
    state = std::make_unique<BackendState>(context.get_executor(), paths, options);
    state->load();
    AppSettings settings = state->currentSettings();
    settings.shellMode = ShellMode::direct;
    settings.notifyOnFinish = false;
    static_cast<void>(state->settings().update(settings));
    project.id = "p";
    project.name = "P";
    project.path = dir.path().string();
    state->config().upsertProject(project);
    runs = {run("a"), run("b"), run("c")};
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) state->runs().upsert(*it);
    events_ = std::make_unique<StateEvents>(*state, hub);
    // The arrival time is kept with the event so that a test can measure how long it was held
    // back.
    subscription = hub.subscribe([this](const ApiEvent& event) {
      received.push_back({event, std::chrono::steady_clock::now()});
    });
  }

  // Cancels jobs such as "sleep 30" that a test left behind and gives the loop time to carry that
  // out. StateEvents was built on the state, so it is released before it.
  void TearDown() override {
    state->buildQueue().cancelAll();
    context.run_for(100ms);
    events_.reset();
    state.reset();
  }

  // Gives a run that has already succeeded. It takes the project's id, so project must be filled
  // in before the first call.
  BuildRun run(std::string id) {
    BuildRun r;
    r.id = std::move(id);
    r.projectId = project.id;
    r.status = RunStatus::success;
    return r;
  }

  std::vector<std::string> topics() const {
    std::vector<std::string> out;
    for (const auto& entry : received) out.push_back(entry.event.topic);
    return out;
  }

  struct Received {
    ApiEvent event;
    std::chrono::steady_clock::time_point at;
  };

  TempDir dir;
  AppPaths paths{dir / "support"};
  // Declared ahead of the guard, hub, log store and state, which use its executor, and so
  // destroyed after them.
  asio::io_context context;
  // Without this guard a run_for that finds no work would stop the context, and later calls would
  // return at once without delivering anything.
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  EventHub hub{context.get_executor()};
  std::shared_ptr<StreamingLogStore> logStore =
      StreamingLogStore::create(context.get_executor(), hub);
  std::unique_ptr<BackendState> state;
  std::unique_ptr<StateEvents> events_;
  EventHub::Subscription subscription;
  std::vector<Received> received;
  Project project;
  std::vector<BuildRun> runs;
};

TEST_F(StateEventsTest, TheStatePresentAtInstallationIsNotPublished) {
  context.run_for(100ms);
  EXPECT_TRUE(received.empty());
}

// The list is cleared between the steps, so the exact topic lists also show that a step causes no
// second event.
TEST_F(StateEventsTest, OneChangedRunIsOneRunEventAndARemovedRunOneRemovalEvent) {
  BuildRun changed = runs[1];
  changed.notes = "geändert";
  state->runs().upsert(changed);
  context.run_for(20ms);
  ASSERT_EQ(topics(), (std::vector<std::string>{"run"}));
  EXPECT_EQ(received[0].event.data["id"], "b");
  EXPECT_EQ(received[0].event.data["notes"], "geändert");

  received.clear();
  state->runs().remove("a");
  context.run_for(20ms);
  ASSERT_EQ(topics(), (std::vector<std::string>{"run.removed"}));
  // Compares the whole object: a removal carries the id and nothing else.
  EXPECT_EQ(received[0].event.data, (Json{{"id", "a"}}));

  received.clear();
  // A run that is new to the list uses the same topic as a changed one.
  state->runs().upsert(run("new"));
  context.run_for(20ms);
  ASSERT_EQ(topics(), (std::vector<std::string>{"run"}));
  EXPECT_EQ(received[0].event.data["id"], "new");
}

// Changes made without a subscriber are not sent later. After subscribing again, "heard" is the
// only run reported; neither "unheard" nor the new notes of "a" follow.
TEST_F(StateEventsTest, ChangesWhileNobodyListensAreTheBaselineOfTheNextChange) {
  subscription.cancel();
  state->runs().upsert(run("unheard"));
  BuildRun changed = runs[0];
  changed.notes = "ungehört";
  state->runs().upsert(changed);
  // Lets the unheard changes settle while there is still no subscriber.
  context.run_for(20ms);

  subscription = hub.subscribe([this](const ApiEvent& event) {
    received.push_back({event, std::chrono::steady_clock::now()});
  });
  state->runs().upsert(run("heard"));
  context.run_for(20ms);
  ASSERT_EQ(topics(), (std::vector<std::string>{"run"}));
  EXPECT_EQ(received[0].event.data["id"], "heard");
}

TEST_F(StateEventsTest, ConfigurationSettingsAndAnalysisChangesCarryTheRouteForms) {
  state->config().setArtifactRoot("/tmp/sammel");
  AppSettings settings = state->currentSettings();
  settings.maxParallelBuilds = 3;
  static_cast<void>(state->settings().update(settings));
  state->analysis().invalidateProject("p");  // no entry: the state is replaced all the same
  context.run_for(20ms);
  std::vector<std::string> seen = topics();
  // A lower bound, because the analysis change may add an event of its own; only the first two are
  // checked.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "config");
  // The configuration sits one level down, beside saveErrorMessage, while the settings are the
  // event's data itself.
  EXPECT_EQ(received[0].event.data["config"]["artifactRoot"], "/tmp/sammel");
  EXPECT_TRUE(received[0].event.data.contains("saveErrorMessage"));
  EXPECT_EQ(seen[1], "settings");
  EXPECT_EQ(received[1].event.data["maxParallelBuilds"], 3);
}

// Ten changes in a row are gathered into one event that shows the queue as it is when the event
// goes out, not as it was at the first change.
TEST_F(StateEventsTest, ABurstOfQueueChangesIsOneQueueEventWithTheFinalState) {
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    state->buildStarter().enqueueCommands({{"Warten", "sleep 30"}}, "Job " + std::to_string(i),
                                          "Warten", project);
  }
  context.run_for(150ms);
  std::vector<Received> queueEvents;
  for (const Received& entry : received) {
    if (entry.event.topic == "queue") queueEvents.push_back(entry);
  }
  ASSERT_EQ(queueEvents.size(), 1u);
  // Measured from before the first job was added, so it proves the event was held back and not
  // sent with the first change.
  EXPECT_GE(queueEvents[0].at - began, 45ms);
  EXPECT_EQ(queueEvents[0].event.data.size(), 10u);
  EXPECT_EQ(queueEvents[0].event.data[9]["label"], "Job 9");

  // A change after the event starts a new timer.
  state->buildQueue().cancelWaiting();
  // The received list isn't cleared, so the count below covers both phases: one event from the
  // burst and one from the cancelling.
  context.run_for(120ms);
  size_t count = 0;
  for (const Received& entry : received) count += entry.event.topic == "queue" ? 1 : 0;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(received.back().event.topic, "queue");
  // Of the ten jobs one is left, the one that was no longer waiting.
  EXPECT_EQ(received.back().event.data.size(), 1u);
}

// The queue changes first and the log line is added second, yet the log event must arrive first. A
// client can thus rely on having a run's last lines when the queue event comes.
TEST_F(StateEventsTest, PendingLogLinesGoOutBeforeTheQueueEvent) {
  BuildRun waiting =
      state->buildStarter().enqueueCommands({{"Warten", "sleep 30"}}, "Warten", "Warten", project);
  // The line belongs to a different id than the queued job, so the order holds across runs.
  logStore->of("other")->add(LogLine(LogStream::stdOut, "eine Zeile"));
  // Both go out within a turn of their timers; on a loaded machine that turn
  // can come late, so the loop runs until both were seen.
  auto seenBoth = [&] {
    std::vector<std::string> now = topics();
    return std::count(now.begin(), now.end(), "log") > 0 &&
           std::count(now.begin(), now.end(), "queue") > 0;
  };
  // At most 250 turns of 20 ms, about five seconds; it stops as soon as both topics were seen.
  for (int turn = 0; turn < 250 && !seenBoth(); ++turn) context.run_for(20ms);
  std::vector<std::string> seen = topics();
  auto log = std::find(seen.begin(), seen.end(), "log");
  auto queue = std::find(seen.begin(), seen.end(), "queue");
  // Both must be found before their positions are compared, since end() would give a meaningless
  // position.
  ASSERT_NE(log, seen.end());
  ASSERT_NE(queue, seen.end());
  EXPECT_LT(log - seen.begin(), queue - seen.begin());
  EXPECT_FALSE(waiting.id.empty());
}

}  // namespace
}  // namespace anvilo::test
