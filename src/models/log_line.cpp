#include "models/log_line.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/ansi.h"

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
  return "out";
}

LogStream logStreamFromTag(std::string_view tag) {
  if (tag == "err") return LogStream::stdErr;
  if (tag == "av") return LogStream::system;
  return LogStream::stdOut;
}

LogLine::LogLine(LogStream stream, std::string text, std::optional<TimePoint> time)
    : time_(time.value_or(std::chrono::system_clock::now())),
      stream_(stream),
      text_(std::move(text)),
      isError_(stream == LogStream::stdErr || looksLikeError(text_)) {}

LogLine LogLine::fromJson(const Json& json) {
  const Json& streamTag = jsonAt(json, "s");
  const Json& text = jsonAt(json, "x");
  return LogLine(streamTag.is_string() ? logStreamFromTag(streamTag.get_ref<const std::string&>())
                                       : LogStream::stdOut,
                 text.is_string() ? text.get<std::string>() : std::string(),
                 jsonDate(jsonAt(json, "t")));
}

Json LogLine::toJson() const {
  Json json = Json::object();
  json["t"] = formatIsoDateTime(time_);
  json["s"] = std::string(tag(stream_));
  json["x"] = text_;
  return json;
}

std::string LogLine::fileLine() const {
  using namespace std::chrono;
  // floor, not a cast: times before the epoch still get 0–999 milliseconds.
  auto secs = floor<seconds>(time_);
  auto millis = floor<milliseconds>(time_ - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03} [{}] {}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis,
                     tag(stream_), text_);
}

}  // namespace anvilo
