/*
 * Reads batches of log lines from JSON by two roads. `fromFrame` first tries `readFrame`, which
 * walks the frame once with simdjson's on-demand parser and fills the lines directly. Whatever
 * that road does not expect throws `Declined`, which `readFrame` turns into an empty result, and
 * the frame is then decoded anew through a Json tree. Parser, padded buffer and time reader are
 * reused from call to call, so calls on one reader must not overlap.
 */
#include "models/log_batch.h"

#include <simdjson.h>

#include "api/api.h"
#include "core/strings.h"

namespace anvilo {

namespace {

namespace od = simdjson::ondemand;

// Thrown for anything the straight road leaves to the general one.
struct Declined {};

// On-demand parsing finds many errors only when it reaches a value, so malformed JSON can surface
// at any of these calls, even after some lines have been read.
template <typename Outcome, typename T>
void take(Outcome&& outcome, T& out) {
  if (std::forward<Outcome>(outcome).get(out) != simdjson::SUCCESS) throw Declined{};
}

// The view points into storage of the parser that the next frame reuses, so text that is kept must
// be copied.
std::string_view textOf(od::value value) {
  std::string_view text;
  take(value.get_string(), text);
  return text;
}

// The member's key; the backend writes only keys without escapes.
std::string_view keyOf(od::field& field) {
  std::string_view key;
  take(field.unescaped_key(), key);
  return key;
}

// Marks `seen` for a member; a member that repeats is left to the general
// road, which keeps the last value.
void once(bool& seen) {
  if (seen) throw Declined{};
  seen = true;
}

// Unlike in `readData`, members may be missing: the defaults are standard output, an empty text
// and no time, as in `LogLine::fromJson`.
LogLine readLine(od::object& object, IsoDateTimeReader& times) {
  bool seenTime = false;
  bool seenStream = false;
  bool seenText = false;
  std::optional<TimePoint> time;
  LogStream stream = LogStream::stdOut;
  std::string text;
  for (auto entry : object) {
    od::field field;
    take(std::move(entry), field);
    const std::string_view key = keyOf(field);
    if (key == "t") {
      once(seenTime);
      const std::string_view value = textOf(field.value());
      // A blank time counts as none without asking the time reader, just as `LogLine::fromJson`
      // treats it.
      if (!isBlank(value)) time = times.parse(value);
    } else if (key == "s") {
      once(seenStream);
      stream = logStreamFromTag(textOf(field.value()));
    } else if (key == "x") {
      once(seenText);
      text = std::string(textOf(field.value()));
    } else {
      throw Declined{};
    }
  }
  return LogLine(stream, std::move(text), time);
}

void readData(od::value value, LogBatch& batch, IsoDateTimeReader& times) {
  od::object data;
  take(value.get_object(), data);
  bool seenRun = false;
  bool seenStart = false;
  bool seenLines = false;
  for (auto entry : data) {
    od::field field;
    take(std::move(entry), field);
    const std::string_view key = keyOf(field);
    if (key == "runId") {
      once(seenRun);
      batch.runId = std::string(textOf(field.value()));
    } else if (key == "start") {
      once(seenStart);
      // Takes only a JSON integer; another form of number or a text is left for `jsonInt` on the
      // general road to judge.
      take(field.value().get_int64(), batch.start);
    } else if (key == "lines") {
      once(seenLines);
      od::array lines;
      take(field.value().get_array(), lines);
      for (auto element : lines) {
        od::object line;
        take(std::move(element).get_object(), line);
        batch.lines.push_back(readLine(line, times));
      }
    } else {
      throw Declined{};
    }
  }
  // A missing member is declined rather than defaulted here, because `fromJson` holds the rules:
  // no "runId" gives no batch, no "start" gives 0.
  if (!seenRun || !seenStart || !seenLines) throw Declined{};
}

}  // namespace

struct LogBatchReader::Parser {
  od::parser parser;
  // The frame with the padding the parser reads beyond its end.
  std::string padded;
};

LogBatchReader::LogBatchReader() : parser_(std::make_unique<Parser>()) {}

// Defined here because `unique_ptr` needs the complete `Parser` to delete it, and the header only
// declares that type.
LogBatchReader::~LogBatchReader() = default;

std::optional<LogBatch> LogBatchReader::fromJson(const Json& data) {
  const Json& runId = jsonAt(data, "runId");
  if (!runId.is_string()) return std::nullopt;
  LogBatch batch;
  batch.runId = runId.get<std::string>();
  batch.start = jsonInt(jsonAt(data, "start")).value_or(0);
  const Json& lines = jsonAt(data, "lines");
  if (lines.is_array()) {
    batch.lines.reserve(lines.size());
    for (const Json& json : lines) batch.lines.push_back(line(json));
  }
  return batch;
}

std::optional<LogBatch> LogBatchReader::fromFrame(std::string_view frame) {
  if (std::optional<LogBatch> batch = readFrame(frame)) return batch;
  std::optional<ApiEvent> event = ApiEvent::decode(frame);
  if (!event) return std::nullopt;
  return fromJson(event->data);
}

std::optional<LogBatch> LogBatchReader::readFrame(std::string_view frame) {
  std::string& padded = parser_->padded;
  padded.assign(frame);
  // Reserved after the copy and before `data()` is taken, since growing may move the buffer. The
  // capacity passed to `iterate` tells the parser how far it may read.
  padded.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
  try {
    od::document document;
    take(parser_->parser.iterate(padded.data(), padded.size(), padded.capacity()), document);
    od::object root;
    take(document.get_object(), root);
    // Local to this call, so a frame declined halfway leaves none of its lines behind.
    LogBatch batch;
    bool seenTopic = false;
    bool seenData = false;
    for (auto entry : root) {
      od::field field;
      take(std::move(entry), field);
      const std::string_view key = keyOf(field);
      if (key == "topic") {
        once(seenTopic);
        if (textOf(field.value()) != "log") throw Declined{};
      } else if (key == "data") {
        once(seenData);
        // "data" may come before "topic"; if the topic then turns out to be another one, the batch
        // already read is dropped.
        readData(field.value(), batch, times_);
      } else {
        throw Declined{};
      }
    }
    if (!seenTopic || !seenData) throw Declined{};
    // Anything after the object is an error for the general road to refuse.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) throw Declined{};
    return batch;
  } catch (const Declined&) {
    return std::nullopt;
  }
}

}  // namespace anvilo
