/*
 * Tests the client's mirror of the backend's build queue, first over a GatedTransport whose events
 * and answers each test writes, then against a running backend. A "queue" event or a load puts
 * entries into the mirror, and the tests read them back through its queries or look at the
 * requests its commands sent. Entries are built by entryJson and reduced to their ids by runIds,
 * so one comparison covers both order and content. Changes reach the mirror through the event
 * loop, so the tests wait for its changed signal or for a condition before they read.
 */
#include "client/build_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/gated_transport.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "client/signal_count.h"
#include "core/strings.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::BuildQueue;

// Goes through QueueEntryInfo::toJson, so the entries have the shape the client's own type writes.
// The defaults put an entry into project "demo" with one fixed path; tests about other projects or
// paths pass both. The label follows from the id: "b" gives "Build b".
Json entryJson(const std::string& runId, RunStatus status, const std::string& projectId = "demo",
               const std::string& projectPath = "/Users/Demo/Projekt") {
  QueueEntryInfo entry;
  entry.run.id = runId;
  entry.run.projectId = projectId;
  entry.run.status = status;
  entry.projectPath = projectPath;
  entry.label = "Build " + runId;
  return entry.toJson();
}

// Keeps the order and any duplicates of the list, so comparing the result also checks the order of
// the queue.
std::vector<std::string> runIds(const std::vector<QueueEntryInfo>& entries) {
  std::vector<std::string> ids;
  for (const QueueEntryInfo& entry : entries) ids.push_back(entry.run.id);
  return ids;
}

// A queue mirror over a transport whose answers and events the test writes.
class BuildQueueTest : public ::testing::Test {
 protected:
  // Fills the mirror through a "queue" event, as the backend does.
  void publishQueue(Json list) {
    // Connected before the publish, so that a signal sent while publishing is counted too;
    // connected later, the wait below could miss it and run out.
    SignalCount changed(&queue, &BuildQueue::changed);
    transport->publish("queue", std::move(list));
    // A failed ASSERT in a helper ends only the helper. The failure is recorded, but the calling
    // test goes on with whatever the mirror holds.
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
  }

  // The order of these members matters: api is built from the transport and queue from api. They
  // are destroyed in reverse, so the mirror goes before the client it uses.
  std::shared_ptr<GatedTransport> transport = std::make_shared<GatedTransport>();
  ApiClient api{transport};
  BuildQueue queue{api};
};

TEST_F(BuildQueueTest, ReadsTheEntriesOfEveryQueueEvent) {
  EXPECT_TRUE(queue.entries().empty());
  // Two runs are going at once in different projects, which tells currentlyRunning (the first,
  // "a") from runningFor("other") (which has to look further, to "c"). "d" is finished: it stays
  // in entries() but is missing from active().
  publishQueue(Json::array({entryJson("a", RunStatus::running, "demo"),
                            entryJson("b", RunStatus::queued, "demo"),
                            entryJson("c", RunStatus::running, "other", "/x/other"),
                            entryJson("d", RunStatus::success, "third", "/x/third")}));
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(queue.state()[1].label, "Build b");
  EXPECT_EQ(runIds(queue.active()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.hasActiveBuilds());
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(queue.currentlyRunning());
  EXPECT_EQ(queue.currentlyRunning()->run.id, "a");
  ASSERT_TRUE(queue.runningFor("other"));
  EXPECT_EQ(queue.runningFor("other")->run.id, "c");
  EXPECT_FALSE(queue.runningFor("third"));
  EXPECT_TRUE(queue.isProjectBusy("demo"));
  EXPECT_FALSE(queue.isProjectBusy("third")) << "a finished entry keeps nobody busy";
  EXPECT_FALSE(queue.isProjectBusy("nobody"));
  // "b" only waits, yet counts as active: active means queued or running.
  EXPECT_TRUE(queue.isRunActive("b"));
  EXPECT_FALSE(queue.isRunActive("d"));

  // The next event replaces the whole list; something else than a list
  // empties it.
  publishQueue(Json::array({entryJson("b", RunStatus::running)}));
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"b"}));
  publishQueue(Json::object());
  EXPECT_TRUE(queue.entries().empty());
  EXPECT_FALSE(queue.hasActiveBuilds());
  EXPECT_FALSE(queue.currentlyRunning());
  EXPECT_TRUE(transport->requests().empty()) << "events are read, nothing is asked";
}

TEST_F(BuildQueueTest, APathIsBusyWhateverItsSpelling) {
  // Queued and running entries make their path busy, a failed one does not. That is why
  // "/Users/Demo/Fertig" is expected to be free below although its spelling matches the entry
  // exactly.
  publishQueue(Json::array({entryJson("a", RunStatus::queued, "demo", "/Users/Demo/Projekt"),
                            entryJson("b", RunStatus::running, "umlaut", "/Users/Demo/Äpfel"),
                            entryJson("c", RunStatus::failed, "done", "/Users/Demo/Fertig")}));
  struct Case {
    std::string path;
    bool busy;
  };
  // The spellings vary letter case, a trailing slash, "." segments, a doubled slash and "x/..",
  // which all lead to the same folder. "äpfel" against "Äpfel" needs case folding beyond ASCII.
  // "Projekt2" and the parent "/Users/Demo" would pass for busy if paths were compared by prefix
  // only.
  for (const Case& c : std::vector<Case>{{"/Users/Demo/Projekt", true},
                                         {"/users/demo/projekt", true},
                                         {"/USERS/DEMO/PROJEKT/", true},
                                         {"/Users/Demo/./Projekt", true},
                                         {"/Users/./Demo/Projekt/.", true},
                                         {"/Users/Demo//Projekt", true},
                                         {"/Users/Demo/x/../Projekt", true},
                                         {"/users/demo/äpfel", true},
                                         {"/Users/Demo/Projekt2", false},
                                         {"/Users/Demo", false},
                                         {"/Users/Demo/Fertig", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(queue.isPathBusy(c.path), c.busy);
  }
  // The comparison is static and needs no entries; it also takes relative paths, where the
  // trailing slash and the "." drop out in the same way.
  EXPECT_TRUE(BuildQueue::samePath("a/b/", "A/./B"));
  EXPECT_FALSE(BuildQueue::samePath("/a/b", "/a/c"));
}

TEST_F(BuildQueueTest, MovesOnlyAmongTheQueuedEntries) {
  publishQueue(
      Json::array({entryJson("run", RunStatus::running), entryJson("first", RunStatus::queued),
                   entryJson("a b/c", RunStatus::queued), entryJson("last", RunStatus::queued)}));
  struct Case {
    std::string runId;
    int delta;
    bool movable;
  };
  // Positions count among the queued entries only: "first" is 0, "a b/c" is 1, "last" is 2. So
  // "first" moved by 2 lands on 2 and is allowed, by 3 it would leave the range; "last" moved by
  // -2 lands on 0. A delta of 0 is allowed for a queued entry, but not for the running or an
  // unknown one.
  for (const Case& c : std::vector<Case>{{"first", -1, false},
                                         {"first", 1, true},
                                         {"first", 2, true},
                                         {"first", 3, false},
                                         {"a b/c", -1, true},
                                         {"last", 1, false},
                                         {"last", -2, true},
                                         {"run", 1, false},
                                         {"run", 0, false},
                                         {"unknown", 0, false},
                                         {"first", 0, true}}) {
    SCOPED_TRACE(c.runId + " " + std::to_string(c.delta));
    EXPECT_EQ(queue.canMoveQueued(c.runId, c.delta), c.movable);
  }

  queue.moveQueued("first", -1);
  queue.moveQueued("run", 1);
  EXPECT_TRUE(transport->requests().empty()) << "a move that cannot be made is not sent";
  // The id holds a space and a slash, which must be escaped to stay one segment of the path: "a
  // b/c" becomes "a%20b%2Fc".
  queue.moveQueued("a b/c", -1);
  // The test has no task to await for a move, so it polls until the request shows up.
  ASSERT_TRUE(waitUntil([&] { return !transport->requests().empty(); }));
  const GatedTransport::Request& sent = transport->requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/queue/a%20b%2Fc/move");
  EXPECT_EQ(sent.body, (Json{{"delta", -1}}));
  // Time for the event loop, in which a reordering done by the mirror itself would become visible.
  spinFor(20);
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"run", "first", "a b/c", "last"}))
      << "the order changes only with the next event";
}

TEST_F(BuildQueueTest, CancelRequestsReachTheCallerWithTheirFailures) {
  // Only the path for cancelling everything is refused; the others get a null answer, which is
  // enough for them to succeed.
  transport->setAnswer([](const GatedTransport::Request& request) -> Json {
    if (request.path == "/queue/cancel-all") throw ApiException(500, "Kaputt.");
    return Json();
  });
  EXPECT_TRUE(settle(queue.cancel("a/b")).value);
  EXPECT_TRUE(settle(queue.cancelWaiting()).value);
  Settled<void> failed = settle(queue.cancelAll());
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(failed.apiError->message(), "Kaputt.");

  // The refused request is recorded as well, so all three calls appear here in the order they were
  // made.
  std::vector<std::string> sent;
  for (const GatedTransport::Request& request : transport->requests()) {
    sent.push_back(request.method + " " + request.path);
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"POST /queue/a%2Fb/cancel", "POST /queue/cancel-waiting",
                                      "POST /queue/cancel-all"}));
}

TEST_F(BuildQueueTest, LoadsOnItsInvalidationsAndKeepsTheEntriesWhenThatFails) {
  Json answer = Json::array({entryJson("geladen", RunStatus::queued)});
  bool fail = false;
  // Captures answer and fail by reference: the test changes them between loads, and the next
  // request sees the new values.
  transport->setAnswer([&](const GatedTransport::Request& request) -> Json {
    EXPECT_EQ(request.method + " " + request.path, "GET /queue");
    if (fail) throw ApiException(0, "Backend nicht erreichbar.", "offline");
    return answer;
  });
  // Counts over the whole test: 1 after the first load, 3 after the two reloads, and still 3 after
  // the failures, since a failed load leaves the entries as they were.
  SignalCount changed(&queue, &BuildQueue::changed);
  EXPECT_TRUE(transport->requests().empty()) << "making the mirror loads nothing";

  settledValue(queue.load());
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"geladen"}));
  EXPECT_EQ(changed.count(), 1);

  // The answer is changed first, so a reload caused by the wrong key would show in the entries as
  // well as in the number of requests.
  answer = Json::array({entryJson("neu", RunStatus::running)});
  transport->publish("invalidate", Json{{"key", "runs"}});
  spinFor(30);
  EXPECT_EQ(transport->requests().size(), 1u) << "other keys are not the queue's";
  for (const std::string key : {"queue", "*"}) {
    SCOPED_TRACE(key);
    // Each key gets an id of its own, so the wait below cannot be met by what an earlier load left
    // behind. Index 0 exists there because the mirror already holds one entry.
    answer = Json::array({entryJson("nach " + key, RunStatus::running)});
    transport->publish("invalidate", Json{{"key", key}});
    ASSERT_TRUE(waitUntil([&] { return queue.entries()[0].run.id == "nach " + key; }));
  }
  EXPECT_EQ(changed.count(), 3);

  fail = true;
  transport->publish("invalidate", Json{{"key", "queue"}});
  // One explicit load, two reloads for "queue" and "*", and this failing one make four.
  ASSERT_TRUE(waitUntil([&] { return transport->requests().size() == 4; }));
  // The request is recorded before its failure has worked its way through the mirror, so the
  // entries are read a little later.
  spinFor(20);
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"nach *"}));
  // A reload after an invalidation has no caller to tell about a failure; a load that is awaited
  // hands the error over.
  Settled<void> failed = settle(queue.load());
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(failed.apiError->code(), "offline");
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(BuildQueueTest, AQueueEventDuringALoadWinsOverItsAnswer) {
  transport->setAnswer([](const GatedTransport::Request&) {
    return Json::array({entryJson("alt", RunStatus::queued)});
  });
  // The gate holds the answer back, which fixes the order: the load starts, the event arrives, and
  // only then does the older list "alt" come in. Taking that answer would put the queue back to a
  // state before the event.
  transport->gate("/queue");
  QCoro::Task<void> loading = queue.load();
  publishQueue(Json::array({entryJson("aktuell", RunStatus::running)}));
  transport->open("/queue");
  settledValue(std::move(loading));
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"aktuell"}));

  // Without an event meanwhile the answer counts.
  settledValue(queue.load());
  EXPECT_EQ(runIds(queue.entries()), (std::vector<std::string>{"alt"}));
}

TEST_F(BuildQueueTest, AMirrorGoneBeforeTheAnswerIsLeftAlone) {
  transport->setAnswer([](const GatedTransport::Request&) {
    return Json::array({entryJson("a", RunStatus::queued)});
  });
  transport->gate("/queue");
  // A mirror of its own, since the fixture's queue lives until the test is over. The task is kept
  // outside it and outlives it.
  auto mirror = std::make_unique<BuildQueue>(api);
  QCoro::Task<void> loading = mirror->load();
  mirror.reset();
  transport->open("/queue");
  // The load still has to finish although its mirror is gone; a task left hanging or failing would
  // show here.
  settledValue(std::move(loading));
}

// ---- against the real backend ------------------------------------------------

class LiveBuildQueueTest : public ::testing::Test {
 protected:
  // Tests start commands that sleep for 30 seconds, and one that stops early leaves them in the
  // queue. The body of the destructor runs before the members are destroyed, so the backend is
  // still there to be emptied.
  ~LiveBuildQueueTest() override { emptyLiveQueue(live); }

  LiveBackend live;
  Project project = addLiveProject(live);
  BuildQueue queue{live.client()};
};

TEST_F(LiveBuildQueueTest, FollowsRunsThatAnotherClientStartsMovesAndCancels) {
  // The mirror follows events only: the socket is open before the runs start.
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(std::chrono::seconds(10))));
  // All three belong to one project, so the first runs and the others wait behind it. Its 30
  // seconds outlast the usual waits below, which keeps the other two queued while they are moved
  // and cancelled.
  const std::string running = startLiveCommands(live, "demo", "sleep 30", "Erster");
  const std::string second = startLiveCommands(live, "demo", "sleep 30", "Zweiter");
  const std::string third = startLiveCommands(live, "demo", "sleep 30", "Dritter");
  // The ids alone are not enough: all three may be listed while the first is still queued, so the
  // condition also asks for a running entry.
  ASSERT_TRUE(waitUntil(
      [&] {
        return runIds(queue.entries()) == std::vector<std::string>{running, second, third} &&
               queue.currentlyRunning().has_value();
      },
      10000))
      << queue.entries().size();
  EXPECT_EQ(queue.currentlyRunning()->run.id, running);
  EXPECT_EQ(queue.state()[1].label, "Zweiter");
  EXPECT_EQ(queue.state()[1].run.status, RunStatus::queued);
  EXPECT_EQ(queue.state()[0].projectPath, project.path);
  EXPECT_TRUE(queue.isProjectBusy("demo"));
  // The real path in another spelling, lowered and with a slash at its end, must still be found
  // busy.
  EXPECT_TRUE(queue.isPathBusy(toLowerAscii(project.path) + "/"));
  EXPECT_EQ(queue.runningFor("demo")->run.id, running);

  // The running entry holds no place among the waiting ones, so "second" is already at the front
  // and cannot go further up.
  EXPECT_FALSE(queue.canMoveQueued(second, -1));
  ASSERT_TRUE(queue.canMoveQueued(third, -1));
  queue.moveQueued(third, -1);
  ASSERT_TRUE(waitUntil([&] {
    return runIds(queue.entries()) == std::vector<std::string>{running, third, second};
  }));

  // Takes the two waiting runs out and leaves the running one, which needs a cancel of its own.
  settledValue(queue.cancelWaiting());
  ASSERT_TRUE(
      waitUntil([&] { return runIds(queue.entries()) == std::vector<std::string>{running}; }));
  settledValue(queue.cancel(running));
  ASSERT_TRUE(waitUntil([&] { return queue.entries().empty(); }, 10000));
  EXPECT_FALSE(queue.hasActiveBuilds());
  // Asked of the backend, because a cancelled run has left the mirror.
  EXPECT_EQ(liveRunStatus(live, second), "cancelled");
}

TEST_F(LiveBuildQueueTest, LoadsTheQueueAndReloadsItAfterAReconnect) {
  const std::string running = startLiveCommands(live, "demo", "sleep 30");
  // A mirror made after the start sees the run only when it loads.
  BuildQueue late(live.client());
  settledValue(late.load());
  ASSERT_EQ(runIds(late.entries()), (std::vector<std::string>{running}));

  // The new worker starts with an empty queue; no "queue" event says so, the
  // reconnect's invalidation does.
  live.restart();
  // Waits up to ten seconds, as the client has to reconnect and reload before the list can become
  // empty.
  ASSERT_TRUE(waitUntil([&] { return late.entries().empty(); }, 10000));
}

}  // namespace
}  // namespace anvilo::test
