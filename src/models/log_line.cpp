/*
 * Builds log lines from JSON, from views or from single fields, and writes them in the file form
 * and the JSON form. The writers taking a `LocalTimeFormatter` format the time for each line,
 * while those taking `LineTimes` copy a prefix kept for the last time and stream. Both kinds have
 * to produce the same text. The error flag is worked out from stream and text, except for a view,
 * which brings its own.
 */
#include "models/log_line.h"

#include "core/ansi.h"
#include "core/json_writer.h"
#include "core/strings.h"

namespace anvilo {

std::string_view tag(LogStream stream) {
  switch (stream) {
    case LogStream::stdErr:
      return "err";
    case LogStream::system:
      return "av";
    case LogStream::stdOut:
      break;
  }
  // A value outside the enum ends here too, so there is a tag on every path.
  return "out";
}

LogStream logStreamFromTag(std::string_view tag) {
  if (tag == "err") return LogStream::stdErr;
  if (tag == "av") return LogStream::system;
  return LogStream::stdOut;
}

// Members are initialised in the order of their declaration, so `text_` is filled before
// `isError_` looks at it. The parameter `text` has been moved from by then and must not be used
// there.
LogLine::LogLine(LogStream stream, std::string text, std::optional<TimePoint> time)
    // Not value_or: it would read the clock for every line that has a time.
    : time_(time ? *time : std::chrono::system_clock::now()),
      stream_(stream),
      text_(std::move(text)),
      isError_(stream == LogStream::stdErr || looksLikeError(text_)) {}

LogLine::LogLine(const LogLineView& line)
    : time_(line.time), stream_(line.stream), text_(line.text), isError_(line.isError) {}

void LogLine::assign(const LogLineView& line) {
  time_ = line.time;
  stream_ = line.stream;
  text_.assign(line.text);
  isError_ = line.isError;
}

void LogLine::assign(LogStream stream, std::string_view text, TimePoint time) {
  time_ = time;
  stream_ = stream;
  text_.assign(text);
  // Standard error settles the flag alone; the text is examined only for the other streams.
  isError_ = stream == LogStream::stdErr || looksLikeError(text_);
}

namespace {

// Shared by both `fromJson` overloads, which differ only in how they read the time. An empty
// `time` makes the constructor stamp the line with the current moment.
LogLine lineOf(const Json& json, std::optional<TimePoint> time) {
  const Json& streamTag = jsonAt(json, "s");
  const Json& text = jsonAt(json, "x");
  return LogLine(streamTag.is_string() ? logStreamFromTag(streamTag.get_ref<const std::string&>())
                                       : LogStream::stdOut,
                 text.is_string() ? text.get<std::string>() : std::string(), time);
}

}  // namespace

LogLine LogLine::fromJson(const Json& json) { return lineOf(json, jsonDate(jsonAt(json, "t"))); }

LogLine LogLine::fromJson(const Json& json, IsoDateTimeReader& times) {
  const Json& time = jsonAt(json, "t");
  // The type is tested first because `get_ref` throws for a value that is not a string.
  if (!time.is_string() || isBlank(time.get_ref<const std::string&>())) {
    return lineOf(json, std::nullopt);
  }
  return lineOf(json, times.parse(time.get_ref<const std::string&>()));
}

Json LogLine::toJson() const {
  Json json = Json::object();
  json["t"] = formatIsoDateTime(time_);
  json["s"] = std::string(tag(stream_));
  json["x"] = text_;
  return json;
}

std::string LogLine::fileLine() const {
  LocalTimeFormatter times;
  std::string line;
  // The time takes 12 characters, " [" 2, the tag 3 and "] " 2: 19 in all, so 20 plus the text
  // avoids growing.
  line.reserve(20 + text_.size());
  appendFileLine(line, times);
  return line;
}

namespace {

// The file form after the time.
void appendFileRest(std::string& out, LogStream stream, std::string_view text) {
  out += " [";
  out += tag(stream);
  out += "] ";
  out += text;
}

// What follows the time in the JSON form.
void appendJsonRest(std::string& out, LogStream stream, std::string_view text) {
  // The first quote closes the time's string, so the caller must have written the time just
  // before. The fixed tags need no escaping.
  out += "\",\"s\":\"";
  out += tag(stream);
  out += "\",\"x\":";
  appendJsonString(out, text);
  out += '}';
}

}  // namespace

std::string_view LineTimes::iso(TimePoint time) {
  // The empty optional differs from every time, so the first call formats. The returned view lasts
  // until a call with another time rewrites `iso_`.
  if (isoTime_ != time) {
    iso_.clear();
    formatter_.appendIso(iso_, time);
    isoTime_ = time;
  }
  return iso_;
}

std::string_view LineTimes::clock(TimePoint time) {
  if (clockTime_ != time) {
    clock_.clear();
    formatter_.appendClock(clock_, time);
    clockTime_ = time;
  }
  return clock_;
}

std::string_view LineTimes::filePrefix(TimePoint time, LogStream stream) {
  if (!filePrefix_.holds(time, stream)) {
    // When only the stream changes, as from "out" to "err" within one read, `clock` returns its
    // kept text and just the tag is written anew.
    filePrefix_.text.assign(clock(time));
    appendFileRest(filePrefix_.text, stream, {});
    filePrefix_.time = time;
    filePrefix_.stream = stream;
  }
  return filePrefix_.text;
}

std::string_view LineTimes::jsonPrefix(TimePoint time, LogStream stream) {
  if (!jsonPrefix_.holds(time, stream)) {
    // Spells out the same members as `appendJsonRest`; a change to the JSON form has to be made in
    // both places.
    jsonPrefix_.text.assign("{\"t\":\"");
    jsonPrefix_.text += iso(time);
    jsonPrefix_.text += "\",\"s\":\"";
    jsonPrefix_.text += tag(stream);
    jsonPrefix_.text += "\",\"x\":";
    jsonPrefix_.time = time;
    jsonPrefix_.stream = stream;
  }
  return jsonPrefix_.text;
}

void LogLine::appendFileLine(std::string& out, LocalTimeFormatter& times) const {
  times.appendClock(out, time_);
  appendFileRest(out, stream_, text_);
}

// The lines of one read share their time and stream: their prefix is written
// once for all of them.
void appendFileLine(std::string& out, const LogLineView& line, LineTimes& times) {
  out += times.filePrefix(line.time, line.stream);
  out += line.text;
}

void appendJson(std::string& out, const LogLineView& line, LineTimes& times) {
  out += times.jsonPrefix(line.time, line.stream);
  appendJsonString(out, line.text);
  out += '}';
}

void LogLine::appendFileLine(std::string& out, LineTimes& times) const {
  // The qualifier is needed: inside the class the plain name finds the member functions and hides
  // the free one.
  anvilo::appendFileLine(out, view(), times);
}

void LogLine::appendJson(std::string& out, LocalTimeFormatter& times) const {
  out += "{\"t\":\"";
  times.appendIso(out, time_);
  appendJsonRest(out, stream_, text_);
}

void LogLine::appendJson(std::string& out, LineTimes& times) const {
  anvilo::appendJson(out, view(), times);
}

}  // namespace anvilo
