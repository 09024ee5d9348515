/*
 * Adds log lines to buffers taken from a StreamingLogStore and checks the "log" events that come
 * out of its EventHub: how lines are batched, when a batch is sent, how its lines are numbered and
 * what bytes its frame holds. A subscription in the fixture encodes and decodes each event, and
 * the tests compare what it collected. Store, hub and tests share one io_context that the test
 * thread runs itself, so timer handlers run only inside calls such as run_one_for, run_for or
 * poll.
 */
#include "server/streaming_log_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "server/event_hub.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;

// frames[i] and events[i] belong to the same event, so a test that clears one must clear the
// other. Members are destroyed in reverse order: the subscription goes before the vectors its
// callback fills, and the store before the hub and the context it was created with.
class StreamingLogStoreTest : public ::testing::Test {
 protected:
  StreamingLogStoreTest() {
    // As a client reads them: the frame that goes out over the sockets.
    subscription = hub.subscribe([this](const ApiEvent& event) {
      frames.push_back(event.encode());
      events.push_back(*ApiEvent::decode(frames.back()));
    });
  }

  // Numbers the lines from `from`, so a later call for the same run passes the count so far to
  // keep text and line index equal: add("r1", 400) ends with "Zeile 399", then add("r1", 1, 400)
  // adds "Zeile 400".
  void add(const std::string& runId, int count, int from = 0) {
    std::shared_ptr<LogBuffer> buffer = store->of(runId);
    for (int i = from; i < from + count; ++i) {
      buffer->add(LogLine(LogStream::stdOut, "Zeile " + std::to_string(i)));
    }
  }

  // Runs the loop until `count` events arrived or the time is up (generous
  // for a loaded machine; it returns as soon as they are there).
  void waitForEvents(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Returns after one handler or 10 ms, so count and deadline are looked at again soon.
      // Running out of time is not reported here; the tests check the sizes afterwards.
      context.run_one_for(10ms);
    }
  }

  // Runs the loop until the events hold `count` lines or the time is up.
  void waitForLines(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (linesSent() < count && std::chrono::steady_clock::now() < deadline) {
      context.run_one_for(10ms);
    }
  }
  size_t linesSent() const {
    size_t lines = 0;
    for (const ApiEvent& event : events) lines += event.data["lines"].size();
    return lines;
  }
  // Each event starts where the one before ended, the first at 0.
  void expectContiguous() const {
    // Fits events of a single run, since runId is not looked at: after 400 lines from 0 the next
    // event must start at 400.
    uint64_t next = 0;
    for (const ApiEvent& event : events) {
      EXPECT_EQ(event.data["start"].get<uint64_t>(), next);
      next += event.data["lines"].size();
    }
  }

  asio::io_context context;
  // Without outstanding work the context would stop, and later run or poll calls would return at
  // once without running handlers until a restart.
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  EventHub hub{context.get_executor()};
  std::shared_ptr<StreamingLogStore> store = StreamingLogStore::create(context.get_executor(), hub);
  std::vector<std::string> frames;
  std::vector<ApiEvent> events;
  EventHub::Subscription subscription;
};

TEST_F(StreamingLogStoreTest, ABurstOfLinesIsOneEventAndTheNextBatchCountsOn) {
  // 400 lines of about 60 bytes stay below the frame bound.
  auto began = std::chrono::steady_clock::now();
  add("r1", 400);
  waitForEvents(1);
  auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(waited, 90ms);  // the batch waits for more lines
  EXPECT_LT(frames[0].size(), StreamingLogStore::kMaxBatchBytes);
  EXPECT_EQ(events[0].topic, "log");
  EXPECT_EQ(events[0].data["runId"], "r1");
  EXPECT_EQ(events[0].data["start"], 0);
  ASSERT_EQ(events[0].data["lines"].size(), 400u);
  EXPECT_EQ(events[0].data["lines"][399]["x"], "Zeile 399");
  EXPECT_EQ(events[0].data["lines"][0]["s"], "out");

  add("r1", 1, 400);
  waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].data["start"], 400);
  EXPECT_EQ(events[1].data["lines"].size(), 1u);
}

// The frame written line by line is the one the event's Json would give.
TEST_F(StreamingLogStoreTest, TheFrameIsTheEncodingOfTheEventsJson) {
  const TimePoint time = parseIsoDateTime("2024-05-01T14:03:07.009").value();
  // Covers quotes and backslashes, control characters, a stray byte and a cut-off UTF-8 sequence,
  // multibyte text and an empty line, with times that differ by a microsecond and a second. The s
  // suffix keeps the text after \0, which a plain literal would lose.
  const std::vector<LogLine> added = {
      LogLine(LogStream::stdOut, "schlicht", time),
      LogLine(LogStream::stdErr, "\"zitiert\" mit \\ und \\\"",
              time + std::chrono::microseconds(1)),
      LogLine(LogStream::system, "Steuerzeichen \t\b\f\r\x01\x1f\x7f \0 Ende"s,
              time + std::chrono::seconds(1)),
      LogLine(LogStream::stdOut, "kaputt \xff\xe2\x82 repariert", time),
      LogLine(LogStream::stdOut, "Umlaute äöü „Anführung“ 😀", time),
      LogLine(LogStream::stdOut, "", time),
  };
  const std::string runId = "lauf \"1\"";
  std::shared_ptr<LogBuffer> buffer = store->of(runId);
  // Goes out as a batch of its own, so the compared frame starts at 1 instead of 0.
  buffer->add(LogLine(LogStream::stdOut, "davor", time));
  store->flushPending();
  for (const LogLine& line : added) buffer->add(line);
  store->flushPending();
  waitForEvents(2);
  ASSERT_EQ(frames.size(), 2u);
  Json lines = Json::array();
  for (const LogLine& line : added) lines.push_back(line.toJson());
  const ApiEvent expected{"log", Json{{"runId", runId}, {"start", 1}, {"lines", lines}}};
  EXPECT_EQ(frames[1], expected.encode());
  EXPECT_EQ(events[1], expected);
}

TEST_F(StreamingLogStoreTest, InterleavedRunsGiveOneEventEachInTheOrderOfTheirFirstLine) {
  add("b", 2);
  add("a", 3);
  // Joins the two lines of "b" still pending, although "a" came in between: "b" ends up with three
  // lines and stays first.
  add("b", 1, 2);
  waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data["runId"], "b");
  EXPECT_EQ(events[0].data["lines"].size(), 3u);
  EXPECT_EQ(events[1].data["runId"], "a");
  EXPECT_EQ(events[1].data["lines"].size(), 3u);
}

TEST_F(StreamingLogStoreTest, CountsEveryLineBeyondTheBufferBound) {
  add("big", 25000);
  std::shared_ptr<LogBuffer> buffer = store->lookup("big");
  ASSERT_TRUE(buffer);
  auto* streaming = dynamic_cast<StreamingLogBuffer*>(buffer.get());
  ASSERT_NE(streaming, nullptr);
  EXPECT_EQ(buffer->length(), 20000u);
  EXPECT_EQ(buffer->dropped(), 5000u);
  EXPECT_EQ(streaming->total(), 25000u);
  store->flushPending();
  add("big", 7, 25000);
  store->flushPending();
  // 25000 lines fill many frames up to the bound.
  waitForLines(25007);
  ASSERT_GE(events.size(), 2u);
  expectContiguous();
  const Json& last = events.back().data;
  // The last event ends at 25007, so lines the buffer had already dropped were still sent and
  // counted.
  EXPECT_EQ(last["start"].get<uint64_t>() + last["lines"].size(), streaming->total());
}

TEST_F(StreamingLogStoreTest, ABatchGoesOutAtOnceWhenItsFrameReachesTheBound) {
  // An interval no test waits for: only the bound sends.
  store = StreamingLogStore::create(context.get_executor(), hub, std::chrono::hours(1));
  add("r", 3000);
  // Runs the handlers that are ready without waiting for timers. The frames are measured before
  // the flush, because the remainder it sends may be shorter than the bound.
  context.poll();
  ASSERT_GE(events.size(), 2u);
  for (const std::string& frame : frames) {
    EXPECT_GE(frame.size(), StreamingLogStore::kMaxBatchBytes);
    // The line that reached the bound is the frame's last.
    EXPECT_LT(frame.size(), StreamingLogStore::kMaxBatchBytes + 200);
  }
  const size_t sent = events.size();
  EXPECT_LT(linesSent(), 3000u);
  store->flushPending();
  waitForEvents(sent + 1);
  EXPECT_EQ(linesSent(), 3000u);
  expectContiguous();
  EXPECT_EQ(events.back().data["lines"].back()["x"], "Zeile 2999");
}

// Lines handed over together give the frames that the same lines added one
// by one give, full frames sent at the bound included.
TEST_F(StreamingLogStoreTest, LinesHandedOverTogetherGiveTheFramesOfLinesAddedOneByOne) {
  std::vector<LogLine> lines;
  for (int i = 0; i < 2500; ++i) {
    lines.emplace_back(i % 4 == 0 ? LogStream::stdErr : LogStream::stdOut,
                       "Zeile \"" + std::to_string(i) + "\" " + std::string(i % 90, 'a'),
                       TimePoint(std::chrono::milliseconds(1700000000000 + i / 700)));
  }
  std::vector<LogLineView> views;
  for (const LogLine& line : lines) views.push_back(line.view());
  // 7 leaves a last part of one line and 700 one of 400; 2500 hands over everything in one call.
  for (size_t batch : {1, 7, 700, 2500}) {
    SCOPED_TRACE(batch);
    // An interval no test waits for: only the bound and the flush send.
    EventHub oneByOneHub{context.get_executor()};
    std::vector<std::string> expected;
    EventHub::Subscription expecting = oneByOneHub.subscribe(
        [&expected](const ApiEvent& event) { expected.push_back(event.encode()); });
    std::shared_ptr<StreamingLogStore> oneByOne =
        StreamingLogStore::create(context.get_executor(), oneByOneHub, std::chrono::hours(1));
    // A new store starts run "r" at 0 again, which expectContiguous relies on for each batch size.
    store = StreamingLogStore::create(context.get_executor(), hub, std::chrono::hours(1));
    frames.clear();
    events.clear();
    std::shared_ptr<LogBuffer> buffer = store->of("r");
    std::shared_ptr<LogBuffer> reference = oneByOne->of("r");
    for (size_t at = 0; at < views.size(); at += batch) {
      const std::span<const LogLineView> part =
          std::span<const LogLineView>(views).subspan(at, std::min(batch, views.size() - at));
      buffer->add(part);
      for (const LogLineView& line : part) reference->add(LogLine(line));
    }
    store->flushPending();
    oneByOne->flushPending();
    context.poll();
    // At most one of these frames is the flushed remainder, so the bound must have cut the others.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(linesSent(), lines.size());
    expectContiguous();
    EXPECT_EQ(dynamic_cast<StreamingLogBuffer&>(*buffer).total(), lines.size());
  }
}

TEST_F(StreamingLogStoreTest, AFlushSendsAtOnceAndTheOldTimerSendsNothingMore) {
  add("r", 5);
  store->flushPending();
  waitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  // Gives the timer started by the five lines time to fire; the batch it was meant for is already
  // gone.
  context.run_for(200ms);
  EXPECT_EQ(events.size(), 1u);
  store->flushPending();  // nothing pending: no empty event
  context.run_for(20ms);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(StreamingLogStoreTest, BuffersOutliveTheirStoreWithoutHarm) {
  std::shared_ptr<LogBuffer> buffer = store->of("r");
  buffer->add(LogLine(LogStream::stdErr, "vorher"));
  store.reset();
  buffer->add(LogLine(LogStream::stdErr, "nachher"));
  EXPECT_EQ(buffer->length(), 2u);
  // The line added before the reset was still pending, and it is not sent once the store is gone.
  context.run_for(150ms);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace anvilo::test
