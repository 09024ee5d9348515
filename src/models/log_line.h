#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/json_utils.h"

namespace anvilo {

// The stream of a log line. Its tag is both the JSON value and the tag in log
// files. (The members cannot be called stdout/stderr: those are C macros.)
enum class LogStream { stdOut, stdErr, system };

// "out", "err", "av".
std::string_view tag(LogStream stream);
// An unknown tag reads as standard output.
LogStream logStreamFromTag(std::string_view tag);

// Writes the times of log lines as LocalTimeFormatter does, keeping the text
// of the last time of each form: the lines of one chunk of output share their
// time, which is then formatted once for all of them. One object per user.
class LineTimes {
 public:
  // formatIsoDateTime(time).
  std::string_view iso(TimePoint time);
  // The local time of day with milliseconds, "14:03:07.009".
  std::string_view clock(TimePoint time);
  // What the file form of a line holds before its text, "14:03:07.009 [out] ".
  std::string_view filePrefix(TimePoint time, LogStream stream);
  // What the JSON form of a line holds before its text's string,
  // {"t":"…","s":"out","x": .
  std::string_view jsonPrefix(TimePoint time, LogStream stream);

 private:
  // A text kept for the last time and stream it was written for.
  struct Kept {
    std::optional<TimePoint> time;
    LogStream stream = LogStream::stdOut;
    std::string text;
    bool holds(TimePoint t, LogStream s) const { return time == t && stream == s; }
  };

  LocalTimeFormatter formatter_;
  std::optional<TimePoint> isoTime_;
  std::string iso_;
  std::optional<TimePoint> clockTime_;
  std::string clock_;
  Kept filePrefix_;
  Kept jsonPrefix_;
};

// A log line's fields without a string of its own, as the executor hands the
// lines of one read on: the text lies in the read buffer or in the executor's
// scratch storage and is valid only during the call that hands it over.
// `isError` is what LogLine computes for these fields (standard error, or
// looksLikeError(text)), classified once by whoever makes the view.
struct LogLineView {
  TimePoint time;
  LogStream stream = LogStream::stdOut;
  std::string_view text;
  bool isError = false;
};

// The file form, "HH:MM:SS.mmm [tag] text", and the JSON form of a line, as
// LogLine writes them.
void appendFileLine(std::string& out, const LogLineView& line, LineTimes& times);
void appendJson(std::string& out, const LogLineView& line, LineTimes& times);

// One line of a run's log. Whether it counts as an error is decided whenever
// its fields are set, so that the fields cannot drift apart from it.
class LogLine {
 public:
  // Without a time the line is stamped with the moment it is made.
  LogLine(LogStream stream, std::string text, std::optional<TimePoint> time = std::nullopt);
  // A copy of the viewed line; its error flag is taken as the view says.
  explicit LogLine(const LogLineView& line);

  // Makes this the line (stream, text, time), keeping the text's storage: a
  // reader that turns every line of a run into one such object allocates
  // nothing per line.
  void assign(LogStream stream, std::string_view text, TimePoint time);
  // The same for a viewed line, whose error flag is taken as it is.
  void assign(const LogLineView& line);
  LogLineView view() const { return {time_, stream_, text_, isError_}; }

  // {"t", "s", "x"}; never fails: a missing or unreadable time is now, an
  // unknown stream tag is standard output, a missing text is empty.
  static LogLine fromJson(const Json& json);
  // As above, the time read by `times`: for many lines at once (converting a
  // local time through the C library reads the zone anew on every call).
  static LogLine fromJson(const Json& json, IsoDateTimeReader& times);
  Json toJson() const;

  // "HH:MM:SS.mmm [tag] text" in local time, without the line break.
  std::string fileLine() const;
  // Appends fileLine(), its time written by `times`: for many lines at once.
  void appendFileLine(std::string& out, LocalTimeFormatter& times) const;
  void appendFileLine(std::string& out, LineTimes& times) const;
  // Appends toJson() as dumpJson writes it, its time written by `times`.
  void appendJson(std::string& out, LocalTimeFormatter& times) const;
  void appendJson(std::string& out, LineTimes& times) const;

  TimePoint time() const { return time_; }
  LogStream stream() const { return stream_; }
  const std::string& text() const { return text_; }
  // Standard error, or a text that looks like an error report.
  bool isError() const { return isError_; }

  bool operator==(const LogLine&) const = default;

 private:
  TimePoint time_;
  LogStream stream_;
  std::string text_;
  bool isError_;
};

}  // namespace anvilo
