#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/log_line.h"

namespace anvilo {

// The data of one "log" event: lines of run `runId`, the first of them the
// run's line number `start` (counted over every line the run produced).
struct LogBatch {
  std::string runId;
  int64_t start = 0;
  std::vector<LogLine> lines;

  bool operator==(const LogBatch&) const = default;
};

// Reads "log" batches one after another, as a client receives them: a fast
// build sends thousands of lines a second, so the reader keeps its JSON parser
// and its time reader from batch to batch. One object per user; never throws
// for bad input.
class LogBatchReader {
 public:
  LogBatchReader();
  ~LogBatchReader();
  LogBatchReader(const LogBatchReader&) = delete;
  LogBatchReader& operator=(const LogBatchReader&) = delete;

  // The event's data {"runId", "start", "lines"}: nothing when "runId" is no
  // text; a "start" that is no integer counts as 0, "lines" that are no list
  // as none, and each line reads as LogLine::fromJson reads it.
  std::optional<LogBatch> fromJson(const Json& data);

  // The whole event frame {"topic": "log", "data": {…}}. Read straight into
  // lines (readFrame) when it has the form the backend writes; any other
  // frame goes through ApiEvent::decode and fromJson. Either way the result
  // is the one fromJson gives for the frame's data; nothing for a frame that
  // is no event.
  std::optional<LogBatch> fromFrame(std::string_view frame);

  // The straight road alone: the batch of a frame with exactly the members
  // the backend writes ("topic" "log"; "data" with a text "runId", an integer
  // "start" and "lines" of objects with text members "t", "s", "x", each
  // member once), read without a Json tree; nothing for any other frame.
  std::optional<LogBatch> readFrame(std::string_view frame);

  // One line as LogLine::fromJson reads it, its time read by this reader.
  LogLine line(const Json& json) { return LogLine::fromJson(json, times_); }

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  IsoDateTimeReader times_;
};

}  // namespace anvilo
