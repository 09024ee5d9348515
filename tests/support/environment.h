#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"

namespace anvilo::test {

// Sets or removes environment variables for the length of a test and puts the
// earlier values back when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // nullptr removes the variable.
  void set(const char* name, const char* value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Local time in Central Europe (with daylight saving) for the length of a test,
// so that expectations about local times hold on every machine. The rule string
// needs no zone database.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule = "CET-1CEST,M3.5.0,M10.5.0/3");

 private:
  // Members go in reverse order: env_ puts TZ back first, then the C library
  // re-reads it.
  struct Reload {
    ~Reload();
  } reload_;
  ScopedEnv env_;
};

// A time given in UTC.
inline TimePoint utcTime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                         int second = 0, int millisecond = 0) {
  using namespace std::chrono;
  return TimePoint(
      sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day))
          .time_since_epoch() +
      hours(hour) + minutes(minute) + seconds(second) + milliseconds(millisecond));
}

}  // namespace anvilo::test
