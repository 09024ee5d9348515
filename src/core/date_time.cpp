/*
 * Converts between time points and ISO 8601 text, in local time unless a zone is written or UTC is
 * asked for. parseIsoDateTime is the general reader; IsoDateTimeReader handles one fixed form by
 * arithmetic on a remembered day start and hands whatever it cannot settle to the general reader,
 * so that one decides on unusual input. On the writing side LocalTimeFormatter remembers the text
 * of the last second, and formatIsoDateTime uses a fresh one per call. Zone rules come from the C
 * library, while the UTC form needs only calendar arithmetic.
 */
#include "core/date_time.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "core/regex.h"

namespace anvilo {
namespace {

using namespace std::chrono;

// Years beyond four digits get a sign and six digits, as ISO 8601 extends them.
std::string isoYear(long long year) {
  // The sign marks where a longer year begins: 12024 becomes "+012024" and -5 becomes "-000005",
  // both of which the pattern below accepts.
  return year >= 0 && year <= 9999
             ? fmt::format("{:04}", year)
             : fmt::format("{}{:06}", year < 0 ? '-' : '+', year < 0 ? -year : year);
}

// Nothing unless the whole text is one number: empty text, trailing characters and overflow all
// fail. A leading minus is accepted, a plus is not.
std::optional<long long> number(std::string_view digits) {
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TimePoint> parseIsoDateTime(std::string_view text) {
  // Groups: 1 to 3 date, 4 to 6 time, 7 fraction, 8 the whole zone, 9 to 11 its sign, hours and
  // minutes. In "20240501" the year can take only four digits, since month and day need two each.
  static const Regex pattern(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  auto m = pattern.find(text);
  if (!m) return std::nullopt;
  auto field = [&](size_t group) -> long long {
    // A part left out counts as 0, so a date alone means midnight; -1 marks an unreadable number
    // and fails the range checks below.
    return m->matched(group) ? number(m->str(group)).value_or(-1) : 0;
  };
  std::string_view yearText = m->str(1);
  // from_chars takes a minus but no plus.
  if (!yearText.empty() && yearText[0] == '+') yearText.remove_prefix(1);
  auto year = number(yearText);
  long long month = field(2), day = field(3), hour = field(4), minute = field(5), second = field(6);
  // Hour 24 passes for now, until the fraction is known too. A day too large for its month is left
  // to date.ok().
  if (!year || month < 1 || month > 12 || day < 1 || minute < 0 || minute > 59 || second < 0 ||
      second > 59 || hour < 0 || hour > 24) {
    return std::nullopt;
  }
  year_month_day date{std::chrono::year(static_cast<int>(*year)),
                      std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;

  long long micros = 0;
  if (m->matched(7)) {
    // Cut or padded to six digits, so the number is in microseconds: "5" becomes 500000 and
    // "1234567" becomes 123456. Six digits always parse, which makes the dereference valid.
    std::string fraction(m->str(7).substr(0, 6));
    fraction.resize(6, '0');
    micros = *number(fraction);
  }
  // 24:00:00 is the end of the day: 2024-05-01T24:00 comes out as midnight of 2024-05-02.
  if (hour == 24 && (minute != 0 || second != 0 || micros != 0)) return std::nullopt;

  microseconds timeOfDay = hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
  if (m->matched(8)) {
    long long offsetMinutes = 0;
    // "Z" matches group 8 without a sign and keeps offset 0. For "12:34+02:00" the offset is 120
    // minutes, and subtracting it gives 10:34 UTC.
    if (m->matched(9)) {
      long long offH = field(10), offM = field(11);
      if (offH > 23 || offM > 59) return std::nullopt;
      offsetMinutes = (offH * 60 + offM) * (m->str(9) == "-" ? -1 : 1);
    }
    return TimePoint(sys_days(date).time_since_epoch() + timeOfDay - minutes(offsetMinutes));
  }

  // Local time: let the C library apply the zone rules (and daylight saving).
  std::tm tm{};
  tm.tm_year = static_cast<int>(*year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // Negative means unknown, so mktime itself finds out whether daylight saving applies on that
  // date.
  tm.tm_isdst = -1;
  std::time_t local = std::mktime(&tm);
  return system_clock::from_time_t(local) + microseconds(micros);
}

namespace {

// The value of `count` ASCII digits at `text`, or -1 when one is no digit.
int digitsAt(std::string_view text, size_t at, size_t count) {
  int value = 0;
  // Does not check bounds: the caller must know that `text` reaches to at + count.
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The local time at a moment, or nothing when the C library cannot tell.
std::optional<std::tm> localTimeAt(std::time_t moment) {
  std::tm tm{};
  if (localtime_r(&moment, &tm) == nullptr) return std::nullopt;
  return tm;
}

}  // namespace

std::optional<TimePoint> IsoDateTimeReader::parse(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS", then nothing or "." and digits; any other form,
  // and hour 24, take the general road.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || (text.size() > 19 && text[19] != '.') || text.size() == 20) {
    return parseIsoDateTime(text);
  }
  const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
  const int second = digitsAt(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return parseIsoDateTime(text);
  }
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return parseIsoDateTime(text);
  long long micros = 0;
  if (text.size() > 19) {
    std::string_view fraction = text.substr(20);
    // A zone after the fraction, as in "56.789Z", also ends up in the general reader here.
    for (char c : fraction) {
      if (c < '0' || c > '9') return parseIsoDateTime(text);
    }
    for (size_t i = 0; i < 6; ++i) {
      micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
  }

  // The key is unique because months run from 1 to 12 and days from 1 to 31: 2024-05-01 gives
  // (2024 * 12 + 5) * 31 + 1 = 753084. An empty result is stored too, so a day near a change is
  // examined only once.
  auto [slot, fresh] = dayStarts_.try_emplace((int64_t{year} * 12 + month) * 31 + day);
  if (fresh) slot->second = dayStart(date);
  if (!slot->second) return parseIsoDateTime(text);
  // Plain addition is right only because dayStart vouches for one offset all day: 12:34:56 is
  // 45296 seconds after midnight.
  return system_clock::from_time_t(
             static_cast<std::time_t>(*slot->second + hour * 3600 + minute * 60 + second)) +
         microseconds(micros);
}

std::optional<int64_t> IsoDateTimeReader::dayStart(year_month_day date) {
  const auto utcMidnight = static_cast<std::time_t>(sys_days(date).time_since_epoch() / 1s);
  auto isMidnight = [&](const std::optional<std::tm>& tm) {
    return tm && tm->tm_year == static_cast<int>(date.year()) - 1900 &&
           tm->tm_mon == static_cast<int>(static_cast<unsigned>(date.month())) - 1 &&
           tm->tm_mday == static_cast<int>(static_cast<unsigned>(date.day())) && tm->tm_hour == 0 &&
           tm->tm_min == 0 && tm->tm_sec == 0;
  };
  // The offset of the day before is the offset of nearly every day; the C
  // library's mktime, which reads the zone anew each time, only when it fails.
  std::optional<std::time_t> start;
  std::optional<std::tm> local;
  if (lastOffset_) {
    // Local midnight at offset +7200 lies 7200 seconds before UTC midnight. The guess counts only
    // if the C library confirms both midnight and the offset.
    start = utcMidnight - *lastOffset_;
    local = localTimeAt(*start);
    if (!isMidnight(local) || local->tm_gmtoff != *lastOffset_) start.reset();
  }
  if (!start) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_isdst = -1;
    start = std::mktime(&tm);
    local = localTimeAt(*start);
    // On a day whose midnight is skipped, mktime lands on another time, which isMidnight rejects.
    if (*start == -1 || !isMidnight(local)) return std::nullopt;
  }
  // Unambiguous when the offset stays the same from six hours before the day
  // to six hours after it: no hour of the day is skipped or repeated.
  const long offset = local->tm_gmtoff;
  // Samples from -6 to +30 hours around midnight in steps of six. A change at 02:00 shows up as a
  // difference between the samples at 0 and 6 hours.
  for (int quarter = -1; quarter <= 5; ++quarter) {
    std::optional<std::tm> around = localTimeAt(*start + quarter * 6 * 3600);
    if (!around || around->tm_gmtoff != offset) return std::nullopt;
  }
  // Reached only by a day with a steady offset, so a rejected day never replaces the guess for the
  // next one.
  lastOffset_ = offset;
  return *start;
}

namespace {

// Appends the number with exactly `digits` digits; it is below 10^digits.
void appendDigits(std::string& out, int64_t value, int digits) {
  // Room for eight digits at most; filled from the back, so 9 with three digits becomes "009". The
  // value must not be negative.
  char text[8];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(text, static_cast<size_t>(digits));
}

}  // namespace

std::string formatIsoDateTime(TimePoint time) {
  LocalTimeFormatter times;
  std::string text;
  times.appendIso(text, time);
  return text;
}

int64_t LocalTimeFormatter::microsecondsOf(TimePoint time) {
  // Rounding down, not toward zero, keeps the remainder positive before 1970: -0.25 s is second -1
  // plus 750000 microseconds.
  auto us = floor<microseconds>(time.time_since_epoch());
  auto secs = floor<seconds>(us);
  // known_ is needed because second_ starts at 0, which is itself a real second.
  if (!known_ || secs.count() != second_) {
    // A zone's offset changes only at whole seconds: within one second the
    // local time of day is the same for every time.
    known_ = true;
    second_ = secs.count();
    std::time_t t = static_cast<std::time_t>(second_);
    std::tm tm{};
    localtime_r(&t, &tm);
    isoPrefix_ = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.", isoYear(tm.tm_year + 1900LL),
                             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    clockPrefix_ = fmt::format("{:02}:{:02}:{:02}.", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return (us - secs).count();
}

void LocalTimeFormatter::appendIso(std::string& out, TimePoint time) {
  const int64_t micros = microsecondsOf(time);
  out += isoPrefix_;
  // 789000 is written as "789", 789012 in full, so the length of the text varies with the time.
  if (micros % 1000 == 0) {
    appendDigits(out, micros / 1000, 3);
  } else {
    appendDigits(out, micros, 6);
  }
}

void LocalTimeFormatter::appendClock(std::string& out, TimePoint time) {
  const int64_t micros = microsecondsOf(time);
  out += clockPrefix_;
  appendDigits(out, micros / 1000, 3);
}

std::string formatUtcIsoDateTime(TimePoint time) {
  auto ms = floor<milliseconds>(time.time_since_epoch());
  // Rounds down as well, so a time before 1970 falls on its own day with a positive time of day.
  auto midnight = floor<days>(ms);
  year_month_day date{sys_days(midnight)};
  hh_mm_ss<milliseconds> clock(ms - midnight);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                     isoYear(static_cast<int>(date.year())), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

}  // namespace anvilo
