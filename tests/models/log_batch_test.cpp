/*
 * Checks the reader that turns a "log" event into a batch of lines. It has two roads: readFrame
 * parses the expected form directly and declines other forms, while fromFrame accepts any valid
 * event and must agree with reading the event's data through fromJson. The tests compare the roads
 * with each other, first on frames the direct road must take, then on frames it must leave to the
 * general one. A single reader serves all cases of a test, so anything it keeps between calls must
 * not show in later results.
 */
#include "models/log_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "support/environment.h"

namespace anvilo {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The frame of a "log" event with `data`, as the backend sends it (its
// streaming log store writes exactly what ApiEvent::encode gives).
std::string frameOf(const Json& data) { return ApiEvent{"log", data}.encode(); }

// Starts from an explicit array, since a default Json is null and an empty list of lines would
// then be written as null instead of [].
Json linesJson(const std::vector<LogLine>& lines) {
  Json json = Json::array();
  for (const LogLine& line : lines) json.push_back(line.toJson());
  return json;
}

// A batch without the times of its lines, which a line without one gets
// anew each time it is read.
std::optional<std::string> untimed(const std::optional<LogBatch>& batch) {
  // No batch stays distinct from an empty one, so a comparison fails when only one of the two
  // roads yields a batch.
  if (!batch) return std::nullopt;
  // Gives texts such as "r@3|err:x": run id, start, then tag and text for each line.
  std::string text = batch->runId + "@" + std::to_string(batch->start);
  for (const LogLine& line : batch->lines) {
    text += "|" + std::string(tag(line.stream())) + ":" + line.text();
  }
  return text;
}

class LogBatchTest : public testing::Test {
 protected:
  const TimePoint time = parseIsoDateTime("2024-05-01T14:03:07.009").value();

 private:
  test::ScopedTimeZone zone_;
};

TEST_F(LogBatchTest, ReadsTheBackendsFramesStraightIntoTheirLines) {
  // Covers what escaping can break: quotes, backslashes, control characters, a zero byte and
  // characters beyond ASCII. The s suffix is needed on the system line, because a plain literal
  // would end at its \0. The times differ by a microsecond, by a second and by 200 days, so
  // precision and a change of date are covered as well.
  const std::vector<LogLine> lines = {
      LogLine(LogStream::stdOut, "Zeile 1", time),
      LogLine(LogStream::stdErr, "\"zitiert\" mit \\ und \\\"", time + microseconds(1)),
      LogLine(LogStream::system, "Steuerzeichen \t\b\f\r\x01\x1f\x7f \0 Ende"s, time + seconds(1)),
      LogLine(LogStream::stdOut, "Umlaute äöü „Anführung“ 😀", time),
      LogLine(LogStream::stdOut, "error: kaputt", time + hours(24 * 200)),
      LogLine(LogStream::stdOut, "", time),
  };
  struct Case {
    const char* name;
    Json data;
  };
  const Case cases[] = {
      {"lines", Json{{"runId", "lauf-1"}, {"start", 0}, {"lines", linesJson(lines)}}},
      {"later start",
       Json{{"runId", "lauf \"2\""}, {"start", 123456789}, {"lines", linesJson(lines)}}},
      {"no lines", Json{{"runId", "r"}, {"start", 5}, {"lines", Json::array()}}},
  };
  LogBatchReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LogBatch> straight = reader.readFrame(frameOf(c.data));
    // The direct road must accept these frames itself. Comparing only fromFrame would hide a
    // reader that falls back every time.
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight, reader.fromJson(c.data));
    EXPECT_EQ(straight, reader.fromFrame(frameOf(c.data)));
    EXPECT_EQ(straight->runId, c.data["runId"]);
    EXPECT_EQ(straight->start, c.data["start"]);
    EXPECT_EQ(straight->lines.size(), c.data["lines"].size());
  }
  // Reads the first frame again after the others, so what the later frames left in the reader must
  // not alter it.
  EXPECT_EQ(reader.readFrame(frameOf(cases[0].data))->lines, lines);
  EXPECT_TRUE(reader.readFrame(frameOf(cases[0].data))->lines[4].isError());
}

// Frames of another form take the general road and read as their data does;
// the members of an object may come in any order on both.
TEST_F(LogBatchTest, OtherFramesReadAsTheirDataReads) {
  const Json line = LogLine(LogStream::stdErr, "x", time).toJson();
  const std::string lineText = line.dump();
  struct Case {
    const char* name;
    std::string frame;
    // The data the general road reads; nothing for a frame that is no event.
    std::optional<Json> data;
    // The straight road takes it as well.
    bool straight = false;
  };
  // Only the frame with reordered members suits the direct road. A start given as text, a missing
  // or unknown member, or a line that is no object all send a frame to the general road. For a
  // repeated member the last one counts, so the run id there is "b".
  const Case cases[] = {
      {"start as text", R"({"topic":"log","data":{"runId":"r","start":"7","lines":[]}})",
       Json{{"runId", "r"}, {"start", "7"}, {"lines", Json::array()}}},
      {"no start", R"({"topic":"log","data":{"runId":"r","lines":[)" + lineText + "]}}",
       Json{{"runId", "r"}, {"lines", Json::array({line})}}},
      {"members in another order",
       R"({"data":{"lines":[)" + lineText + R"(],"start":3,"runId":"r"},"topic":"log"})",
       Json{{"runId", "r"}, {"start", 3}, {"lines", Json::array({line})}}, true},
      {"a line that is no object", R"({"topic":"log","data":{"runId":"r","start":1,"lines":[5]}})",
       Json{{"runId", "r"}, {"start", 1}, {"lines", Json::array({5})}}},
      {"a repeated member",
       R"({"topic":"log","data":{"runId":"a","runId":"b","start":1,"lines":[]}})",
       Json{{"runId", "b"}, {"start", 1}, {"lines", Json::array()}}},
      {"an unknown member",
       R"({"topic":"log","data":{"runId":"r","start":1,"lines":[],"more":true}})",
       Json{{"runId", "r"}, {"start", 1}, {"lines", Json::array()}}},
      {"no run id", R"({"topic":"log","data":{"start":1,"lines":[]}})",
       Json{{"start", 1}, {"lines", Json::array()}}},
      {"data that is no object", R"({"topic":"log","data":[1,2]})", Json::array({1, 2})},
      {"no JSON", R"({"topic":"log","data":{"runId":"r","start":1,"lines":[)", std::nullopt},
      {"something after the object",
       R"({"topic":"log","data":{"runId":"r","start":1,"lines":[]}} x)", std::nullopt},
      {"broken UTF-8", "{\"topic\":\"log\",\"data\":{\"runId\":\"\xff\",\"start\":1,\"lines\":[]}}",
       std::nullopt},
  };
  LogBatchReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declining is part of the contract: the direct road must return nothing for a frame it does
    // not fully cover, and not a partial batch.
    EXPECT_EQ(reader.readFrame(c.frame).has_value(), c.straight);
    if (c.data) {
      // Compared without times because the entry 5 has none and is stamped at each read, so two
      // reads of it would differ.
      EXPECT_EQ(untimed(reader.fromFrame(c.frame)), untimed(reader.fromJson(*c.data)));
    } else {
      EXPECT_FALSE(reader.fromFrame(c.frame));
    }
  }
}

TEST_F(LogBatchTest, DataIsReadLeniently) {
  LogBatchReader reader;
  // Without a run id given as text there is no batch at all. Other faults only cost the field
  // concerned: lines of the wrong type read as an empty list, and a missing start as 0.
  EXPECT_FALSE(reader.fromJson(Json()));
  EXPECT_FALSE(reader.fromJson(Json{{"runId", 5}}));
  const std::optional<LogBatch> sparse = reader.fromJson(Json{{"runId", "r"}, {"lines", "keine"}});
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->start, 0);
  EXPECT_TRUE(sparse->lines.empty());

  // Lines without a readable time get the moment they are read.
  const TimePoint before = system_clock::now();
  const std::optional<LogBatch> batch = reader.fromJson(
      Json{{"runId", "r"}, {"start", 9}, {"lines", Json::array({Json{{"x", "a"}}, nullptr})}});
  ASSERT_TRUE(batch);
  // The null entry is kept as an empty line, so the batch has as many lines as were sent.
  ASSERT_EQ(batch->lines.size(), 2u);
  EXPECT_EQ(batch->lines[0].text(), "a");
  EXPECT_EQ(batch->lines[1].text(), "");
  EXPECT_GE(batch->lines[0].time(), before);
}

}  // namespace
}  // namespace anvilo
