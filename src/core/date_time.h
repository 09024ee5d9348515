#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace anvilo {

using TimePoint = std::chrono::system_clock::time_point;

// Reads an ISO 8601 date or date and time: "2024-05-01", "2024-05-01T12:34",
// "20240501T123456", "2024-05-01 12:34:56,5", with an optional zone ("Z",
// "+02:00", "-0500"). A text without zone is local time. Fractions are kept to
// the microsecond. Impossible dates ("2024-02-30", "25:00") give nothing.
std::optional<TimePoint> parseIsoDateTime(std::string_view text);

// Reads many times in a row exactly as parseIsoDateTime does, faster for the
// form formatIsoDateTime writes ("2024-05-01T12:34:56.789"): the start of
// each local day is worked out once, as long as the zone's offset stays the
// same from hours before the day to hours after it; on the days of a change
// of the offset every time goes through parseIsoDateTime. Holds no lock; one
// object per user.
class IsoDateTimeReader {
 public:
  std::optional<TimePoint> parse(std::string_view text);

 private:
  // Seconds since the epoch of the day's local midnight, or nothing for a day
  // near a change of the offset.
  std::optional<int64_t> dayStart(std::chrono::year_month_day date);

  // By day (counted from year 0 in 31-day months).
  std::unordered_map<int64_t, std::optional<int64_t>> dayStarts_;
  // The offset from UTC of the day read last, in seconds.
  std::optional<long> lastOffset_;
};

// The one written form of times: local time with milliseconds and no zone,
// as in "2024-05-01T12:34:56.789"; six fractional digits when the time has
// microseconds besides ("2024-05-01T12:34:56.789012"). Anything finer is cut.
std::string formatIsoDateTime(TimePoint time);

// The same instant in UTC with milliseconds and a final "Z", as in
// "2024-05-01T10:34:56.789Z": for files that travel between machines and
// zones.
std::string formatUtcIsoDateTime(TimePoint time);

// Writes times as formatIsoDateTime does and as the log file's "HH:MM:SS.mmm",
// but breaks a time into local date and time of day only when its second
// differs from the last one's: log lines come by the thousand each second.
// Holds no lock; one object per user.
class LocalTimeFormatter {
 public:
  // Appends formatIsoDateTime(time).
  void appendIso(std::string& out, TimePoint time);
  // Appends the local time of day with milliseconds, "14:03:07.009".
  void appendClock(std::string& out, TimePoint time);

 private:
  // The microseconds of `time` within its second, after making sure the
  // prefixes below belong to that second.
  int64_t microsecondsOf(TimePoint time);

  bool known_ = false;
  int64_t second_ = 0;
  std::string isoPrefix_;    // "2024-05-01T14:03:07."
  std::string clockPrefix_;  // "14:03:07."
};

}  // namespace anvilo
