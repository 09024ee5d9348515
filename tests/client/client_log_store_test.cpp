/*
 * Tests that the lines of a run's log reach its buffer once and in order, and that a buffer stays
 * for as long as it is needed. Opening a run asks for a snapshot; "log" events that arrive
 * meanwhile wait for it, and batches are then joined by their start index. The tests steer this
 * order with the transport's gate and use lines named after their index, so that a gap or a
 * repetition is plain to see. Handles count the views of a buffer, and a test for active runs,
 * given to the store, decides whether an unheld one may go. The last test repeats the check with a
 * real printing run.
 */
#include "client/client_log_store.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/gated_transport.h"
#include "client/live_project.h"
#include "client/signal_count.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::ClientLogStore;
using client::LogBuffer;
using client::LogBufferHandle;

// Lines "z<first>" … "z<last - 1>" as the backend sends them.
Json linesJson(int first, int last) {
  Json lines = Json::array();
  for (int i = first; i < last; ++i) {
    lines.push_back(LogLine(LogStream::stdOut, "z" + std::to_string(i)).toJson());
  }
  return lines;
}

// The start index is also the number of the first line, so text and position agree: batch("r",
// 118, 5) carries "z118" to "z122".
Json batch(const std::string& runId, int start, int count) {
  return Json{{"runId", runId}, {"start", start}, {"lines", linesJson(start, start + count)}};
}

std::vector<std::string> texts(const LogBuffer& buffer) {
  std::vector<std::string> found;
  for (const LogLine& line : buffer.view()) found.push_back(line.text());
  return found;
}

// The expected texts for the same half-open range that linesJson takes: numbered(3, 6) is "z3",
// "z4", "z5".
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> found;
  for (int i = first; i < last; ++i) found.push_back("z" + std::to_string(i));
  return found;
}

// A log store over a transport whose snapshots and events the test writes.
// The snapshot of run "r" is whatever `snapshots["r"]` holds; a missing one is
// answered with 404.
class ClientLogStoreTest : public ::testing::Test {
 protected:
  ClientLogStoreTest() {
    transport->setAnswer([this](const GatedTransport::Request& request) -> Json {
      for (const auto& [runId, snapshot] : snapshots) {
        // The keys are compared with the path as it was sent, so an id with special characters
        // must be entered in its escaped form.
        if (request.path == "/runs/" + runId + "/log") return snapshot;
      }
      throw ApiException::notFound("Lauf gibt es nicht.");
    });
  }

  // Publishes the events and lets them arrive.
  void deliver(const std::vector<Json>& events) {
    for (const Json& data : events) transport->publish("log", data);
    // A fixed time instead of a condition, because many of these events are meant to be ignored
    // and leave nothing to wait for.
    spinFor(20);
  }

  std::map<std::string, Json> snapshots;
  // Read by the store's activity test at each call, so a test can end a run by changing the set.
  // It starts empty: unless a test adds a run, a buffer may go as soon as its last holder does.
  std::set<std::string> activeRuns;
  std::shared_ptr<GatedTransport> transport = std::make_shared<GatedTransport>();
  ApiClient api{transport};
  ClientLogStore store{
      api, [this](std::string_view runId) { return activeRuns.contains(std::string(runId)); }};
};

TEST_F(ClientLogStoreTest, AddsEveryLineOnceAcrossSnapshotAndEvents) {
  struct Case {
    std::string name;
    Json snapshot;  // null: refused with 404
    // Published while the snapshot is away, then after it.
    std::vector<Json> during;
    std::vector<Json> after;
    std::vector<std::string> lines;
    // The index of the next line the store waits for, counted over the whole log and not over the
    // lines kept: 123 for a buffer that holds only "z20" to "z122".
    int64_t expected;
  };
  // In the first case the snapshot ends at 120, so the batch from 118 to 122 adds only its last
  // three lines. In the second the snapshot ends at 5: the waiting batch 0 to 2 adds nothing, the
  // one from 3 to 6 adds "z5" and "z6", and the later one brings the end to 9. Without a total,
  // the three lines themselves set the end to 3. After a refusal there is no end to join to, so
  // the first batch sets it: 3, then 5, then 6.
  std::vector<Case> cases{
      {"the backend dropped the oldest 20 lines",
       Json{{"lines", linesJson(20, 120)}, {"total", 120}, {"dropped", 20}},
       {},
       {batch("r", 118, 5)},
       numbered(20, 123),
       123},
      {"events during the load overlap the snapshot",
       Json{{"lines", linesJson(0, 5)}, {"total", 5}},
       {batch("r", 0, 3), batch("r", 3, 4)},
       {batch("r", 7, 2)},
       numbered(0, 9),
       9},
      {"a batch repeated after the snapshot",
       Json{{"lines", linesJson(0, 4)}, {"total", 4}},
       {},
       {batch("r", 2, 4), batch("r", 2, 4), batch("r", 6, 1)},
       numbered(0, 7),
       7},
      {"without a total the lines count",
       Json{{"lines", linesJson(0, 3)}},
       {batch("r", 2, 2)},
       {},
       numbered(0, 4),
       4},
      {"a refused snapshot shows every batch from its start",
       nullptr,
       {batch("r", 3, 2)},
       {batch("r", 5, 1)},
       numbered(3, 6),
       6},
      {"a batch without start counts from 0",
       Json{{"lines", Json::array()}, {"total", 0}},
       {},
       {Json{{"runId", "r"}, {"lines", linesJson(0, 2)}}, batch("r", 1, 2)},
       numbered(0, 3),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new store. The fixture's own store hears the same events but has not opened
    // "r", so it ignores them.
    ClientLogStore fresh(api);
    snapshots.clear();
    if (!c.snapshot.is_null()) snapshots["r"] = c.snapshot;
    // Closed before the run is opened, so the snapshot is held back while the waiting batches
    // arrive.
    transport->gate("/runs/r/log");

    LogBuffer* buffer = fresh.of("r");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(fresh.of("r"), buffer) << "one buffer per run";
    EXPECT_TRUE(fresh.isLoading("r"));
    deliver(c.during);
    EXPECT_EQ(buffer->length(), 0u) << "events wait for the snapshot";

    // Connected while the snapshot is still held, so it counts what the snapshot sets off. It is 1
    // in the cases with waiting batches too.
    SignalCount changed(buffer, &LogBuffer::changed);
    transport->open("/runs/r/log");
    ASSERT_TRUE(waitUntil([&] { return !fresh.isLoading("r"); }));
    EXPECT_EQ(changed.count(), 1) << "the snapshot is announced at once, not after the throttle";
    deliver(c.after);
    EXPECT_EQ(texts(*buffer), c.lines);
    EXPECT_EQ(fresh.expectedIndex("r"), c.expected);
  }
}

TEST_F(ClientLogStoreTest, EventsOfRunsNobodyOpenedAreDropped) {
  snapshots["r"] = Json{{"lines", linesJson(0, 2)}, {"total", 2}};
  deliver({batch("r", 0, 2), batch("r", 2, 1)});
  EXPECT_FALSE(store.contains("r"));
  EXPECT_TRUE(transport->requests().empty());

  // Opened later, the log comes from the snapshot; events carry on from its end.
  LogBuffer* buffer = store.of("r");
  ASSERT_TRUE(waitUntil([&] { return !store.isLoading("r"); }));
  // Of these events only the first counts. A numeric run id, a missing one, a bare string in place
  // of an object and a run nobody opened are ignored; had one of them been taken for "r", "z4" and
  // "z5" would be in the buffer.
  deliver({batch("r", 2, 2), Json{{"runId", 7}, {"start", 4}, {"lines", linesJson(4, 6)}},
           Json{{"start", 4}, {"lines", linesJson(4, 6)}}, Json("r"), batch("other", 0, 3)});
  EXPECT_EQ(texts(*buffer), numbered(0, 4));
  EXPECT_FALSE(store.contains("other"));
  EXPECT_EQ(transport->requestsTo("GET", "/runs/r/log").size(), 1u);
}

TEST_F(ClientLogStoreTest, ARunIdIsOnePathSegment) {
  // Escaped here because the fixture compares it with the request path. The events and the store's
  // own calls use the plain id "a/b c".
  snapshots["a%2Fb%20c"] = Json{{"lines", linesJson(0, 1)}, {"total", 1}};
  LogBuffer* buffer = store.of("a/b c");
  ASSERT_TRUE(waitUntil([&] { return !store.isLoading("a/b c"); }));
  deliver({batch("a/b c", 1, 1)});
  EXPECT_EQ(texts(*buffer), numbered(0, 2));
}

TEST_F(ClientLogStoreTest, DisposeStopsFollowingTheEvents) {
  snapshots["r"] = Json{{"lines", Json::array()}, {"total", 0}};
  LogBuffer* buffer = store.of("r");
  ASSERT_TRUE(waitUntil([&] { return !store.isLoading("r"); }));
  deliver({batch("r", 0, 1)});
  // Ends the following of events but keeps the buffers: the line from before stays readable, the
  // one published after it does not arrive.
  store.dispose();
  deliver({batch("r", 1, 1)});
  EXPECT_EQ(texts(*buffer), numbered(0, 1));
  EXPECT_TRUE(store.contains("r"));
}

// ---- which buffers stay ------------------------------------------------------

TEST_F(ClientLogStoreTest, DropsTheBufferOfAFinishedRunWhenItsLastViewLetsGo) {
  snapshots["r"] = Json{{"lines", linesJson(0, 1)}, {"total", 1}};
  LogBufferHandle first = store.open("r");
  LogBufferHandle second = store.open("r");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.buffer(), second.buffer());
  EXPECT_EQ(first.runId(), "r");
  EXPECT_EQ(store.holders("r"), 2);
  // Becomes null by itself when the object is destroyed, so the test can watch for that without
  // touching a dead buffer.
  QPointer<LogBuffer> buffer = first.buffer();

  first.reset();
  EXPECT_FALSE(first);
  EXPECT_TRUE(store.contains("r")) << "another view still shows it";
  first.reset();
  EXPECT_EQ(store.holders("r"), 1) << "an empty handle releases nothing";

  // Moving a handle passes its hold on, so the count stays at 1 and the buffer is not released in
  // between.
  LogBufferHandle moved = std::move(second);
  EXPECT_EQ(store.holders("r"), 1);
  EXPECT_EQ(moved.buffer(), buffer.data());
  // Assigning an empty handle releases the one held before. It was the last, and the run is not
  // active, so the store drops the buffer at once; the object itself may go a little later, hence
  // the wait below.
  moved = LogBufferHandle();
  EXPECT_FALSE(store.contains("r"));
  EXPECT_EQ(store.size(), 0u);
  ASSERT_TRUE(waitUntil([&] { return buffer.isNull(); })) << "the buffer object goes too";

  // Opened again, the log is loaded afresh.
  LogBufferHandle again = store.open("r");
  ASSERT_TRUE(waitUntil([&] { return !store.isLoading("r"); }));
  EXPECT_EQ(texts(*again.buffer()), numbered(0, 1));
  EXPECT_EQ(transport->requestsTo("GET", "/runs/r/log").size(), 2u);
}

TEST_F(ClientLogStoreTest, KeepsTheBufferOfAnActiveRunUntilItEnds) {
  snapshots["r"] = Json{{"lines", Json::array()}, {"total", 0}};
  snapshots["s"] = Json{{"lines", Json::array()}, {"total", 0}};
  activeRuns = {"r"};
  store.retain("r");
  // Released once more than it was retained, and the active run still keeps its buffer.
  store.release("r");
  store.release("r");
  EXPECT_TRUE(store.contains("r")) << "its run is still going";
  store.of("s");  // no view holds it, its run is over
  EXPECT_TRUE(store.contains("s"));
  deliver({batch("r", 0, 2)});
  EXPECT_EQ(store.of("r")->length(), 2u) << "it keeps following its run";

  LogBufferHandle held = store.open("s");
  activeRuns.clear();
  // Emptying the set tells the store nothing. Only prune asks again which runs are active, and
  // then drops the buffers that have neither a run nor a holder.
  store.prune();
  EXPECT_FALSE(store.contains("r"));
  EXPECT_TRUE(store.contains("s")) << "a view holds it";
  held.reset();
  EXPECT_FALSE(store.contains("s"));
}

TEST_F(ClientLogStoreTest, WithoutAnActivityTestNothingIsDropped) {
  snapshots["r"] = Json{{"lines", Json::array()}, {"total", 0}};
  // Built without an activity test, the store cannot tell a finished run from a running one, so it
  // keeps the buffer even with no holder left.
  ClientLogStore keeping(api);
  { LogBufferHandle handle = keeping.open("r"); }
  keeping.prune();
  EXPECT_TRUE(keeping.contains("r"));
  EXPECT_EQ(keeping.holders("r"), 0);
}

TEST_F(ClientLogStoreTest, ARunDroppedWhileItsSnapshotLoadsIsLoadedOnceWhenOpenedAgain) {
  snapshots["r"] = Json{{"lines", linesJson(0, 3)}, {"total", 3}};
  // With the gate closed, the first load is still waiting for its answer when its buffer is
  // dropped and the run is opened again.
  transport->gate("/runs/r/log");
  store.open("r").reset();  // dropped at once: the run is not active
  EXPECT_FALSE(store.contains("r"));
  LogBufferHandle again = store.open("r");
  // Overlaps the snapshot by one line: that ends at 3, so of "z2" and "z3" only "z3" is new and
  // the next index is 4. Lines added by the first load as well would show up as repetitions.
  deliver({batch("r", 2, 2)});
  transport->open("/runs/r/log");
  ASSERT_TRUE(waitUntil([&] { return !store.isLoading("r"); }));
  spinFor(20);
  EXPECT_EQ(texts(*again.buffer()), numbered(0, 4)) << "the first load's answer adds nothing";
  EXPECT_EQ(store.expectedIndex("r"), 4);
}

TEST_F(ClientLogStoreTest, HandlesAndLoadsMayOutliveTheStore) {
  snapshots["r"] = Json{{"lines", linesJson(0, 3)}, {"total", 3}};
  transport->gate("/runs/r/log");
  auto owned = std::make_unique<ClientLogStore>(api);
  LogBufferHandle handle = owned->open("r");
  // The store goes first, while a handle still points to one of its buffers and a load is waiting
  // for its answer. The handle then reads as empty, and neither the late answer nor the later
  // reset may reach back to the store.
  owned.reset();
  EXPECT_FALSE(handle);
  transport->open("/runs/r/log");
  spinFor(20);
  handle.reset();
}

// ---- against the real backend ------------------------------------------------

// A run printing 300 lines, then after a pause 300 more.
constexpr std::string_view kPrinter =
    "i=1; while [ $i -le 300 ]; do echo \"Zeile $i\"; i=$((i+1)); done; sleep 1; "
    "while [ $i -le 600 ]; do echo \"Zeile $i\"; i=$((i+1)); done; sleep 0.3";

// The log also holds lines the loops did not print, such as a command's heading, so only those
// starting with "Zeile " are compared.
std::vector<std::string> printedLines(const LogBuffer& buffer) {
  std::vector<std::string> found;
  for (const LogLine& line : buffer.view()) {
    if (line.text().starts_with("Zeile ")) found.push_back(line.text());
  }
  return found;
}

TEST(LiveClientLogStore, ShowsEveryLineOnceInOrderWhenEverItIsOpened) {
  LiveBackend live;
  addLiveProject(live);
  std::vector<std::string> expected;
  for (int i = 1; i <= 600; ++i) expected.push_back("Zeile " + std::to_string(i));

  // The moments change where the lines come from: opened at the start, they can come largely
  // through events; opened while printing, snapshot and events have to join; opened after the end,
  // the snapshot has the finished log.
  enum class Moment { atStart, whilePrinting, afterTheEnd };
  for (Moment moment : {Moment::atStart, Moment::whilePrinting, Moment::afterTheEnd}) {
    SCOPED_TRACE(static_cast<int>(moment));
    ClientLogStore store(live.client());
    const std::string runId = startLiveCommands(live, "demo", std::string(kPrinter));
    ASSERT_FALSE(runId.empty());
    if (moment == Moment::whilePrinting) {
      // Waits for about the first half. The script then pauses for a second, so the run is usually
      // opened before the second half is printed.
      ASSERT_TRUE(waitUntil(
          [&] {
            const Json log = live.request("GET", "/runs/" + runId + "/log").json();
            return log.value("total", 0) >= 300;
          },
          10000));
    } else if (moment == Moment::afterTheEnd) {
      ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, runId) == "success"; }, 15000));
    }
    LogBuffer* buffer = store.of(runId);
    // At least 600 instead of exactly 600: with repeated lines the wait still ends, and the
    // comparison below then shows them.
    ASSERT_TRUE(waitUntil([&] { return printedLines(*buffer).size() >= 600; }, 15000))
        << printedLines(*buffer).size();
    ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, runId) == "success"; }, 15000));
    // Leaves time for late batches, which would otherwise go unnoticed if they added a line twice.
    spinFor(300);
    EXPECT_EQ(printedLines(*buffer), expected);
    const Json log = live.request("GET", "/runs/" + runId + "/log").json();
    // The total counts every line of the log, headings included, so it is compared with the
    // store's index and not with 600. The -1 keeps an answer without a total from matching by
    // chance.
    EXPECT_EQ(store.expectedIndex(runId), log.value("total", -1)) << "no line more, none less";
  }
}

}  // namespace
}  // namespace anvilo::test
