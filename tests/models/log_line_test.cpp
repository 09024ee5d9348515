/*
 * Checks a single log line: its text form for log files, its JSON form, the error flag and the
 * stamp it gets when no time is known. Several tests compare a quick road with a plain one, where
 * helpers that remember the last time, a reused line or a view must give exactly what a fresh line
 * gives. Such helpers carry state from line to line, so the time lists repeat, jump back and cross
 * changes of second, day and daylight saving. Tests with fixed local times use the fixture, the
 * others do not depend on the zone.
 */
#include "models/log_line.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace anvilo {
namespace {

using namespace std::chrono;

using test::utcTime;

// File lines show local time; the tests pin the zone.
class LogLineTest : public testing::Test {
 private:
  test::ScopedTimeZone zone_;
};

TEST_F(LogLineTest, FileLineShowsTheLocalTimeOfDay) {
  struct Case {
    LogStream stream;
    const char* text;
    TimePoint time;
    const char* expected;
  };
  // The offset follows the date: 12:03 UTC in May shows as 14:03, 08:05 in January as 09:05, and
  // 23:00 in January wraps to midnight. The last case lies before 1970, where the count since the
  // epoch is negative; its milliseconds must be taken by rounding down, or the second and the 500
  // would come out wrong.
  const Case cases[] = {
      {LogStream::stdErr, "done", utcTime(2024, 5, 1, 12, 3, 7, 9), "14:03:07.009 [err] done"},
      {LogStream::stdErr, "x", utcTime(2024, 1, 15, 8, 5, 3, 42), "09:05:03.042 [err] x"},
      {LogStream::stdOut, "", utcTime(2024, 1, 15, 23, 0, 0, 0), "00:00:00.000 [out] "},
      {LogStream::system, "── Build ──", utcTime(2024, 5, 1, 8, 0, 0, 999),
       "10:00:00.999 [av] ── Build ──"},
      {LogStream::stdOut, "early", utcTime(1969, 12, 31, 22, 59, 59, 500),
       "23:59:59.500 [out] early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(LogLine(c.stream, c.text, c.time).fileLine(), c.expected);
  }
}

// One formatter over many lines writes what each line alone would: its
// remembered second must never leak into a line of another second.
TEST_F(LogLineTest, AFormatterOverManyLinesWritesWhatEachLineAloneWould) {
  // Two milliseconds before the clocks go forward: local time runs from 01:59:59.999 straight to
  // 03:00:00.000.
  const TimePoint base = utcTime(2024, 3, 31, 0, 59, 59, 998);
  const TimePoint moments[] = {
      base,
      base + 1ms,
      base + 2500us,  // a new second, with microseconds, in summer time
      base + 3ms,
      base + 3ms,
      base + 3600s,
      base - 1ms,  // back again
      utcTime(1969, 12, 31, 23, 59, 59, 999),
      utcTime(1969, 12, 31, 23, 59, 59, 999) + 1ms,
  };
  LocalTimeFormatter times;
  std::string file;
  std::string json;
  std::string expectedFile;
  std::string expectedJson;
  int i = 0;
  for (const TimePoint time : moments) {
    // Even lines go to standard output and odd ones to the system stream, which gives the [out]
    // and [av] tags expected at the end.
    const LogLine line(i % 2 == 0 ? LogStream::stdOut : LogStream::system,
                       "Zeile " + std::to_string(i), time);
    ++i;
    // Both calls append to the text and share one formatter, whereas the expected text gets each
    // line on its own with no state carried over.
    line.appendFileLine(file, times);
    // A file line comes without a line feed, so adding one is up to the caller.
    file += '\n';
    line.appendJson(json, times);
    expectedFile += line.fileLine() + "\n";
    expectedJson += line.toJson().dump();
  }
  EXPECT_EQ(file, expectedFile);
  EXPECT_EQ(json, expectedJson);
  // Anchors the result to literal text, since both roads could otherwise be wrong in the same way.
  // Zeile 2 has 500 further microseconds, which the file form drops.
  EXPECT_TRUE(file.starts_with(
      "01:59:59.998 [out] Zeile 0\n01:59:59.999 [av] Zeile 1\n03:00:00.000 [out] Zeile 2\n"))
      << file;
}

// The times of the last line kept for the next ones write what a formatter
// writes, for lines that share a time and for lines that do not.
TEST_F(LogLineTest, LineTimesWriteWhatAFormatterWrites) {
  const TimePoint base = utcTime(2024, 3, 31, 0, 59, 59, 998);
  // Pairs of equal times test the reuse of the last text, and the single ones its renewal. 2500
  // and 2501 microseconds fall in the same millisecond but are different times, so comparing
  // milliseconds alone would not be enough to reuse a full time.
  const TimePoint moments[] = {
      base,          base,          base + 1ms,    base + 1ms,
      base + 2500us, base + 2500us, base + 2501us, base + 3600s,
      base - 1ms,    base - 1ms,    base,          utcTime(1969, 12, 31, 23, 59, 59, 999),
  };
  LineTimes times;
  LocalTimeFormatter formatter;
  std::string file;
  std::string json;
  std::string expectedFile;
  std::string expectedJson;
  int i = 0;
  for (const TimePoint time : moments) {
    const LogLine line(i % 2 == 0 ? LogStream::stdOut : LogStream::stdErr,
                       "Zeile \"" + std::to_string(i) + "\"", time);
    ++i;
    // The same object serves the file form and the JSON form of a line in turn, so what it keeps
    // for one must not end up in the other.
    line.appendFileLine(file, times);
    line.appendJson(json, times);
    line.appendFileLine(expectedFile, formatter);
    line.appendJson(expectedJson, formatter);
  }
  EXPECT_EQ(file, expectedFile);
  EXPECT_EQ(json, expectedJson);
  EXPECT_TRUE(file.starts_with("01:59:59.998 [out] Zeile \"0\"01:59:59.998 [err] Zeile \"1\""))
      << file;
}

TEST_F(LogLineTest, WritesAllThreeKeysInOrder) {
  // The time is written as local time without an offset: 12:03 UTC becomes 14:03. Reading it back
  // gives the same moment only in the same zone, which is why this test uses the fixture.
  const LogLine line(LogStream::stdErr, "done", utcTime(2024, 5, 1, 12, 3, 7, 9));
  const char* text = R"({"t":"2024-05-01T14:03:07.009","s":"err","x":"done"})";
  EXPECT_EQ(line.toJson().dump(), text);
  EXPECT_EQ(LogLine::fromJson(Json::parse(text)), line);
  EXPECT_EQ(LogLine(LogStream::stdOut, "", utcTime(2024, 5, 1, 12, 3, 7, 9)).toJson().dump(),
            R"({"t":"2024-05-01T14:03:07.009","s":"out","x":""})");
}

// Needs no fixed zone, because the text is read and written in whichever zone is current.
TEST(LogLine, RoundTripsEveryStream) {
  const TimePoint time = parseIsoDateTime("2024-05-01T14:03:07.009").value();
  for (LogStream stream : {LogStream::stdOut, LogStream::stdErr, LogStream::system}) {
    const LogLine line(stream, "Übersetzung „fertig“", time);
    EXPECT_EQ(LogLine::fromJson(line.toJson()), line);
  }
}

TEST(LogLine, ReadsLeniently) {
  struct Case {
    const char* json;
    LogStream stream;
    const char* text;
  };
  // Only the short tags select a stream. A number as text is dropped, so "x": 5 gives an empty
  // line, while blanks are kept. Null and a list read like an empty object.
  const Case cases[] = {
      {R"({"s": "av", "x": "── Build ──"})", LogStream::system, "── Build ──"},
      {R"({"s": "err", "x": "x"})", LogStream::stdErr, "x"},
      {R"({"s": "out", "x": "x"})", LogStream::stdOut, "x"},
      // A member name is no tag: standard output only because that is the fallback.
      {R"({"s": "stdout", "x": "x"})", LogStream::stdOut, "x"},
      {R"({"s": "stderr", "x": "x"})", LogStream::stdOut, "x"},
      {R"({"s": 1, "x": 5})", LogStream::stdOut, ""},
      {R"({"x": "  "})", LogStream::stdOut, "  "},
      {R"({"t": "gestern", "x": null})", LogStream::stdOut, ""},
      {R"({"t": 1714565000})", LogStream::stdOut, ""},
      {"{}", LogStream::stdOut, ""},
      {"null", LogStream::stdOut, ""},
      {R"(["x"])", LogStream::stdOut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // None of these has a readable time: each gets the moment it is read.
    const TimePoint before = system_clock::now();
    const LogLine line = LogLine::fromJson(Json::parse(c.json));
    const TimePoint after = system_clock::now();
    EXPECT_EQ(line.stream(), c.stream);
    EXPECT_EQ(line.text(), c.text);
    EXPECT_GE(line.time(), before);
    EXPECT_LE(line.time(), after);
  }
}

TEST_F(LogLineTest, ReadsTheSameTimesWithAReaderForManyLines) {
  // Besides plain times the list holds a change of day, 02:30 on the days the clocks change
  // (skipped in March, occurring twice in October), texts with Z or an offset, and a bare date.
  // The reader must resolve each exactly as the general parser does.
  const char* const times[] = {
      "2024-05-01T12:34:56.789",  "2024-05-01T12:34:56.789012", "2024-05-01T23:59:59",
      "2024-05-02T00:00:00.000",  "2024-03-31T02:30:00.000",    "2024-10-27T02:30:00.000",
      "2024-05-01T12:34:56.789Z", "2024-05-01T12:34:56+02:00",  "2024-05-01",
  };
  IsoDateTimeReader reader;
  for (const char* time : times) {
    SCOPED_TRACE(time);
    const Json json = {{"t", time}, {"s", "err"}, {"x", "Zeile"}};
    // If a time were unreadable, both calls would stamp the current moment and differ by chance,
    // so this has to hold before the comparison means anything.
    ASSERT_TRUE(parseIsoDateTime(time)) << "a time the reader need not read";
    EXPECT_EQ(LogLine::fromJson(json, reader), LogLine::fromJson(json));
  }
  // Times it cannot read stamp the moment, as without a reader.
  for (const Json& time : {Json("gestern"), Json("  "), Json(5), Json()}) {
    SCOPED_TRACE(time.dump());
    const TimePoint before = system_clock::now();
    const LogLine line = LogLine::fromJson(Json{{"t", time}, {"x", "y"}}, reader);
    // The exact moment cannot be known, so it is enclosed between two clock readings.
    EXPECT_GE(line.time(), before);
    EXPECT_LE(line.time(), system_clock::now());
    EXPECT_EQ(line.text(), "y");
  }
}

TEST(LogLine, WithoutTimeIsStampedNow) {
  const TimePoint before = system_clock::now();
  const LogLine line(LogStream::stdOut, "x");
  EXPECT_GE(line.time(), before);
  EXPECT_LE(line.time(), system_clock::now());
}

// A line given new fields is the line made with them, error flag included,
// whatever it held before.
TEST(LogLine, AnAssignedLineEqualsOneMadeWithItsFields) {
  struct Case {
    LogStream stream;
    std::string text;
  };
  // The order matters, because one line takes all of these in turn: error texts alternate with
  // harmless ones, and 5000 characters come between short texts, so a leftover flag or text would
  // show.
  const Case cases[] = {
      {LogStream::stdOut, "error: could not find device"},
      {LogStream::stdOut, "> Task :app:preBuild UP-TO-DATE"},
      {LogStream::stdErr, "warning only"},
      {LogStream::system, ""},
      {LogStream::stdOut, std::string(5000, 'y')},
      {LogStream::system, "FAILURE: Build failed with an exception."},
  };
  // Starts out as an error line with a long text, so the first assignment already has something to
  // replace.
  LogLine line(LogStream::stdErr, std::string(300, 'z'), TimePoint{});
  // Goes up by one for each case, so a time left over from the previous assignment would be
  // noticed.
  int64_t millis = 1700000000000;
  for (const Case& testCase : cases) {
    const TimePoint time{milliseconds(millis++)};
    line.assign(testCase.stream, testCase.text, time);
    const LogLine made(testCase.stream, testCase.text, time);
    EXPECT_EQ(line, made) << testCase.text.substr(0, 40);
    // Checked apart from equality, since the flag is derived from stream and text and the
    // comparison need not cover it.
    EXPECT_EQ(line.isError(), made.isError()) << testCase.text.substr(0, 40);
  }
}

// A view of a line gives back the line, and writes its file and JSON forms
// as the line does.
TEST(LogLine, AViewWritesAndCopiesAsItsLine) {
  const LogLine lines[] = {
      LogLine(LogStream::stdOut, "error: could not find device", TimePoint{milliseconds(1)}),
      LogLine(LogStream::stdErr, "warning \"quoted\" \u00fc\t", TimePoint{milliseconds(2)}),
      LogLine(LogStream::system, "", TimePoint{milliseconds(1700000000123)}),
      LogLine(LogStream::stdOut, std::string(5000, 'y'), TimePoint{milliseconds(1700000000123)}),
  };
  // Kept across all lines, so each assignment from a view has to clear out the line before it.
  LogLine reused(LogStream::stdErr, std::string(300, 'z'), TimePoint{});
  for (const LogLine& line : lines) {
    const LogLineView view = line.view();
    EXPECT_EQ(LogLine(view), line);
    reused.assign(view);
    EXPECT_EQ(reused, line);
    EXPECT_EQ(reused.isError(), line.isError());
    // The line and its view get separate helpers. With a shared one, the second call could repeat
    // what the first had remembered and hide a difference.
    LineTimes times;
    LineTimes viewTimes;
    std::string file;
    std::string viewFile;
    line.appendFileLine(file, times);
    appendFileLine(viewFile, view, viewTimes);
    EXPECT_EQ(viewFile, file);
    EXPECT_EQ(viewFile, line.fileLine());
    std::string json;
    std::string viewJson;
    line.appendJson(json, times);
    appendJson(viewJson, view, viewTimes);
    EXPECT_EQ(viewJson, json);
    // Parses the appended text to show that it is valid JSON with the same content as toJson,
    // including the escaped quotes and the tab.
    EXPECT_EQ(Json::parse(viewJson), line.toJson());
  }
}

TEST(LogLine, IsErrorForStandardErrorOrAnErrorText) {
  struct Case {
    LogStream stream;
    const char* text;
    bool expected;
  };
  // Standard error counts as an error whatever it says, so "done" is one. On the other streams the
  // text decides: "error:" inside a compiler message or "FAILURE" is enough, even on the system
  // stream.
  const Case cases[] = {
      {LogStream::stdErr, "done", true},
      {LogStream::stdOut, "lib/main.dart:3:1: error: Expected ';'", true},
      {LogStream::system, "BUILD FAILURE", true},
      {LogStream::stdOut, "Running Gradle task 'bundleRelease'...", false},
      {LogStream::system, "── Build ──", false},
  };
  const TimePoint time = utcTime(2024, 5, 1, 12, 0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LogLine line(c.stream, c.text, time);
    EXPECT_EQ(line.isError(), c.expected);
    // The JSON form holds only time, stream and text, so the flag has to be worked out again on
    // reading.
    EXPECT_EQ(LogLine::fromJson(line.toJson()).isError(), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
