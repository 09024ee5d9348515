#include "state/log_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "state/log_store.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

LogLine outLine(int number) { return LogLine(LogStream::stdOut, "line " + std::to_string(number)); }

std::vector<std::string> texts(const LogBuffer& buffer) {
  std::vector<std::string> out;
  for (const auto& line : buffer.lines()) out.push_back(line.text());
  return out;
}

// Counts the notifications of a buffer and notes when each came.
struct Recorder {
  explicit Recorder(LogBuffer& buffer) {
    buffer.addListener([this] { times.push_back(Clock::now()); });
  }
  size_t count() const { return times.size(); }
  std::vector<Clock::time_point> times;
};

struct BoundCase {
  size_t capacity;
  int added;
  std::vector<std::string> held;
  uint64_t dropped;
};

TEST(LogBuffer, KeepsTheNewestLinesUpToItsCapacity) {
  const BoundCase cases[] = {
      {3, 0, {}, 0},
      {3, 2, {"line 1", "line 2"}, 0},
      {3, 3, {"line 1", "line 2", "line 3"}, 0},
      {3, 5, {"line 3", "line 4", "line 5"}, 2},
      {1, 4, {"line 4"}, 3},
  };
  asio::io_context context;
  for (const auto& testCase : cases) {
    LogBuffer buffer(context.get_executor(), testCase.capacity);
    for (int i = 1; i <= testCase.added; ++i) buffer.add(outLine(i));
    EXPECT_EQ(texts(buffer), testCase.held) << testCase.capacity << "/" << testCase.added;
    EXPECT_EQ(buffer.length(), testCase.held.size());
    EXPECT_EQ(buffer.dropped(), testCase.dropped);
  }
}

// The held lines, their order, their fields and the text forms are those of a
// plain list cut to the bound, however often the buffer has wrapped around and
// whatever lengths the lines had before (one of them far longer than a slot
// keeps).
TEST(LogBuffer, HoldsWhatAListCutToTheBoundHolds) {
  const std::string huge(100000, 'x');
  std::vector<LogLine> added;
  for (int i = 0; i < 23; ++i) {
    const LogStream stream = i % 3 == 0   ? LogStream::stdErr
                             : i % 3 == 1 ? LogStream::stdOut
                                          : LogStream::system;
    std::string text = i == 5 ? huge : std::string(static_cast<size_t>(i * 7 % 40), 'a' + i);
    if (i == 9) text = "error: could not find device";
    added.emplace_back(stream, text, TimePoint(std::chrono::milliseconds(1700000000000 + i)));
  }
  asio::io_context context;
  for (size_t capacity : {0, 1, 2, 3, 5, 8, 22, 23, 40}) {
    LogBuffer buffer(context.get_executor(), capacity);
    std::deque<LogLine> expected;
    for (const LogLine& line : added) {
      buffer.add(line);
      expected.push_back(line);
      if (expected.size() > capacity) expected.pop_front();
      ASSERT_EQ(buffer.lines(), std::vector<LogLine>(expected.begin(), expected.end())) << capacity;
      ASSERT_EQ(buffer.length(), expected.size());
      ASSERT_EQ(buffer.dropped(),
                static_cast<uint64_t>(&line - added.data() + 1) - expected.size());
    }
    for (bool errorsOnly : {false, true}) {
      std::string text;
      bool first = true;
      for (const LogLine& line : expected) {
        if (errorsOnly && !line.isError()) continue;
        if (!first) text += '\n';
        text += line.fileLine();
        first = false;
      }
      EXPECT_EQ(buffer.asText(errorsOnly), text) << capacity << " " << errorsOnly;
    }
  }
}

// The lines of one add, in batches of every size, are held as if they had
// been added one by one, and a batch makes one notification.
TEST(LogBuffer, TheLinesOfOneAddAreHeldAsIfAddedOneByOne) {
  const std::string huge(100000, 'x');
  std::vector<LogLine> added;
  for (int i = 0; i < 31; ++i) {
    const LogStream stream = i % 3 == 0 ? LogStream::stdErr : LogStream::stdOut;
    std::string text = i == 7 ? huge : std::string(static_cast<size_t>(i * 11 % 37), 'a' + i % 26);
    if (i == 4) text = "error: could not find device";
    added.emplace_back(stream, text, TimePoint(std::chrono::milliseconds(1700000000000 + i / 4)));
  }
  std::vector<LogLineView> views;
  for (const LogLine& line : added) views.push_back(line.view());
  asio::io_context context;
  for (size_t capacity : {0, 1, 3, 8, 30, 31, 50}) {
    for (size_t batch : {1, 2, 5, 13, 31}) {
      SCOPED_TRACE(std::to_string(capacity) + "/" + std::to_string(batch));
      // Both with a short interval: the run below waits for each one's timer.
      LogBuffer oneByOne(context.get_executor(), capacity, std::chrono::milliseconds(1));
      LogBuffer batched(context.get_executor(), capacity, std::chrono::milliseconds(1));
      int notifications = 0;
      batched.addListener([&notifications] { ++notifications; });
      for (size_t at = 0; at < views.size(); at += batch) {
        const std::span<const LogLineView> lines =
            std::span<const LogLineView>(views).subspan(at, std::min(batch, views.size() - at));
        for (const LogLineView& line : lines) oneByOne.add(LogLine(line));
        batched.add(lines);
        ASSERT_EQ(batched.lines(), oneByOne.lines());
        ASSERT_EQ(batched.dropped(), oneByOne.dropped());
        context.restart();
        context.run();
        ASSERT_EQ(notifications, static_cast<int>(at / batch + 1));
      }
      EXPECT_EQ(batched.asText(), oneByOne.asText());
      EXPECT_EQ(batched.asText(true), oneByOne.asText(true));
    }
  }
}

// Build output as it comes: the lines of real logs and of a Gradle run, empty
// lines, phases of long lines and now and then one far longer than all the
// others held together,
// each line ending in its number so that a text shifted to the wrong place
// shows. The buffer holds what a list cut to the bound holds after every
// read, over thousands of lines, so that the texts' storage has run over its
// end, grown and shrunk again many times at every capacity.
TEST(LogBuffer, HoldsTheNewestLinesOfALongRunAsAListCutToTheBound) {
  std::vector<std::string> sources;
  for (const auto& entry :
       std::filesystem::directory_iterator(test::fixturesDir() / "autofix" / "logs")) {
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) sources.push_back(line);
  }
  sources.insert(sources.end(),
                 {"> Task :app:compileReleaseKotlin UP-TO-DATE",
                  "\x1b[33mwarning:\x1b[0m [options] source value 8 is obsolete",
                  "[  +12 ms] executing: aapt2 compile -o build/app/intermediates/res/fa1e.flat",
                  "Umlaute äöü und „Anführung“ 😀", "", "x"});
  ASSERT_GT(sources.size(), 30u);
  std::vector<LogLine> added;
  for (size_t i = 0; i < 6000; ++i) {
    // Phases of short lines and of long ones (a stack trace after progress
    // lines), so that the held texts outgrow their storage while it is full.
    const size_t repeats = std::array<size_t, 4>{1, 4, 30, 2}[i / 300 % 4];
    std::string text;
    for (size_t k = 0; k < repeats; ++k) text += sources[(i + k) * 7 % sources.size()];
    if (i % 997 == 500) text.assign(i % 2 == 0 ? 300000 : 70000, static_cast<char>('a' + i % 26));
    if (i % 13 != 5) text += " #" + std::to_string(i);
    const LogStream stream = i % 5 == 0 ? LogStream::stdErr : LogStream::stdOut;
    added.emplace_back(stream, std::move(text),
                       TimePoint(std::chrono::milliseconds(1700000000000 + i * 3)));
  }
  std::vector<LogLineView> views;
  for (const LogLine& line : added) views.push_back(line.view());
  asio::io_context context;
  for (size_t capacity : {1, 2, 7, 100, 400}) {
    SCOPED_TRACE(capacity);
    LogBuffer buffer(context.get_executor(), capacity);
    std::deque<LogLine> expected;
    size_t at = 0;
    for (size_t read = 0; at < views.size(); ++read) {
      const size_t count = std::min(read % 40 + 1, views.size() - at);
      if (read % 3 == 0) {
        buffer.add(std::span<const LogLineView>(views).subspan(at, count));
      } else {
        for (size_t i = at; i < at + count; ++i) buffer.add(added[i]);
      }
      for (size_t i = at; i < at + count; ++i) {
        expected.push_back(added[i]);
        if (expected.size() > capacity) expected.pop_front();
      }
      at += count;
      ASSERT_EQ(buffer.lines(), std::vector<LogLine>(expected.begin(), expected.end())) << at;
      ASSERT_EQ(buffer.length(), expected.size());
      ASSERT_EQ(buffer.dropped(), at - expected.size());
    }
    std::string text;
    for (const LogLine& line : expected) text += (text.empty() ? "" : "\n") + line.fileLine();
    EXPECT_EQ(buffer.asText(), text);
  }
}

TEST(LogBuffer, DefaultBoundIs20000Lines) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor());
  for (int i = 1; i <= 20001; ++i) buffer.add(outLine(i));
  EXPECT_EQ(buffer.length(), 20000u);
  EXPECT_EQ(buffer.dropped(), 1u);
  std::vector<LogLine> lines = buffer.lines();
  EXPECT_EQ(lines.front().text(), "line 2");
  EXPECT_EQ(lines.back().text(), "line 20001");
}

TEST(LogBuffer, ABurstGivesOneNotificationOneIntervalAfterItsFirstLine) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor());
  Recorder recorder(buffer);
  Clock::time_point first = Clock::now();
  for (int i = 0; i < 500; ++i) buffer.add(outLine(i));
  EXPECT_EQ(recorder.count(), 0u);

  // The whole burst is in before the loop runs, however slow the machine.
  context.run();  // ends once the notify timer has fired
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_GE(recorder.times[0] - first, LogBuffer::kNotifyInterval);
}

TEST(LogBuffer, AStreamIsAnnouncedAtMostOncePerInterval) {
  asio::io_context context;
  const auto interval = 40ms;
  LogBuffer buffer(context.get_executor(), LogBuffer::kDefaultCapacity, interval);
  std::vector<size_t> seen;
  std::vector<Clock::time_point> times;
  buffer.addListener([&] {
    seen.push_back(buffer.length());
    times.push_back(Clock::now());
  });

  // A line every 5 ms for at least 200 ms, then the end of the run.
  asio::steady_timer ticker(context);
  int added = 0;
  std::function<void()> tick = [&] {
    buffer.add(outLine(added++));
    if (added == 40) {
      buffer.flush();
      return;
    }
    ticker.expires_after(5ms);
    ticker.async_wait([&](auto) { tick(); });
  };
  tick();
  context.run();

  ASSERT_GE(times.size(), 3u);  // at least two timed ones and the flush
  EXPECT_LT(times.size(), 40u);
  for (size_t i = 1; i + 1 < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], interval) << i;
  }
  EXPECT_EQ(seen.back(), 40u);
}

TEST(LogBuffer, FlushNotifiesAtOnceAndOnlyOnce) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor());
  Recorder recorder(buffer);

  buffer.add(outLine(1));
  buffer.flush();
  EXPECT_EQ(recorder.count(), 1u);
  context.run();  // the cancelled timer must not notify again
  EXPECT_EQ(recorder.count(), 1u);

  buffer.flush();  // nothing new: still notifies
  EXPECT_EQ(recorder.count(), 2u);
}

TEST(LogBuffer, ATimerThatExpiredBeforeAFlushDoesNotNotifyEarly) {
  asio::io_context context;
  const auto interval = 20ms;
  LogBuffer buffer(context.get_executor(), LogBuffer::kDefaultCapacity, interval);
  Recorder recorder(buffer);
  buffer.add(outLine(1));
  // Let the timer expire, then flush and add from a handler that runs before
  // the timer's own (already queued) completion. That stale completion must
  // neither notify a second time for the flushed line nor announce the new
  // line before a full interval has passed.
  std::this_thread::sleep_for(interval + 10ms);
  Clock::time_point added;
  asio::post(context, [&] {
    buffer.flush();
    buffer.add(outLine(2));
    added = Clock::now();
  });
  context.run();
  ASSERT_EQ(recorder.count(), 2u);
  EXPECT_LE(recorder.times[0], added);
  EXPECT_GE(recorder.times[1] - added, interval);
}

TEST(LogBuffer, DisposedBufferKeepsItsBoundButNotifiesNobody) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor(), 2);
  Recorder recorder(buffer);

  buffer.add(outLine(1));
  buffer.dispose();  // with a notification pending
  for (int i = 2; i <= 4; ++i) buffer.add(outLine(i));
  buffer.flush();
  context.run();

  EXPECT_TRUE(buffer.disposed());
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_EQ(texts(buffer), (std::vector<std::string>{"line 3", "line 4"}));
  EXPECT_EQ(buffer.dropped(), 2u);
}

TEST(LogBuffer, RemovedListenersAreNotCalled) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor());
  int first = 0;
  int second = 0;
  LogBuffer::ListenerId secondId = 0;
  LogBuffer::ListenerId firstId = buffer.addListener([&] {
    ++first;
    buffer.removeListener(secondId);  // during a notification
  });
  secondId = buffer.addListener([&] { ++second; });

  buffer.flush();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  buffer.removeListener(firstId);
  buffer.removeListener(12345);  // unknown: ignored
  buffer.flush();
  EXPECT_EQ(first, 1);
}

TEST(LogBuffer, ABufferGoneBeforeItsTimerRunsIsLeftAlone) {
  asio::io_context context;
  // Gone while the timer waits.
  auto waiting = std::make_unique<LogBuffer>(context.get_executor());
  waiting->add(outLine(1));
  waiting.reset();

  // Gone after the timer expired, before its completion ran.
  auto expired = std::make_unique<LogBuffer>(context.get_executor(), 10, 5ms);
  int calls = 0;
  expired->addListener([&] { ++calls; });
  asio::steady_timer killer(context, 1ms);
  killer.async_wait([&](auto) { expired.reset(); });
  expired->add(outLine(1));
  std::this_thread::sleep_for(20ms);

  context.run();
  EXPECT_EQ(calls, 0);
}

TEST(LogBuffer, AsTextUsesTheLogFileForm) {
  asio::io_context context;
  LogBuffer buffer(context.get_executor());
  EXPECT_EQ(buffer.asText(), "");
  EXPECT_EQ(buffer.asText(true), "");

  LogLine out(LogStream::stdOut, "Running Gradle task 'bundleRelease'...");
  LogLine system(LogStream::system, "$ flutter build appbundle");
  buffer.add(system);
  buffer.add(out);
  EXPECT_EQ(buffer.asText(true), "");  // no error lines
  EXPECT_EQ(buffer.asText(false), system.fileLine() + "\n" + out.fileLine());

  LogLine err(LogStream::stdErr, "FAILURE: Build failed with an exception.");
  LogLine error(LogStream::stdOut, "error: could not find device");
  buffer.add(err);
  buffer.add(out);
  buffer.add(error);
  ASSERT_TRUE(err.isError());
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(buffer.asText(true), err.fileLine() + "\n" + error.fileLine());
}

TEST(LogStore, KeepsOneBufferPerRun) {
  asio::io_context context;
  LogStore store(context.get_executor());

  EXPECT_EQ(store.lookup("run-1"), nullptr);
  EXPECT_EQ(store.lookup("run-1"), nullptr);  // looking made nothing

  auto first = store.of("run-1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->capacity(), LogBuffer::kDefaultCapacity);
  EXPECT_EQ(store.of("run-1"), first);
  EXPECT_EQ(store.lookup("run-1"), first);
  EXPECT_NE(store.of("run-2"), first);

  auto replacement = std::make_shared<LogBuffer>(context.get_executor(), 5);
  EXPECT_EQ(store.registerBuffer("run-1", replacement), replacement);
  EXPECT_EQ(store.of("run-1"), replacement);
  EXPECT_EQ(store.lookup("run-1"), replacement);
}

}  // namespace
}  // namespace anvilo
