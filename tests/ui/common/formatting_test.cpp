/*
 * Checks the text the user reads for durations, dates and relative days, and the parser that turns
 * typed German dates back into a QDate. Most tests walk a table of inputs and expected texts, with
 * SCOPED_TRACE naming the row that failed. Results that depend on the local zone are checked while
 * a ScopedTimeZone is in scope, so it has to be created before the first local QDateTime is built
 * or converted.
 */
#include "ui/common/formatting.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <chrono>
#include <optional>

#include "support/environment.h"

namespace anvilo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Reads the time point as UTC milliseconds and converts it to the zone in force at the moment of
// the call, so callers need their ScopedTimeZone alive by then.
QDateTime localFromUtc(TimePoint time) {
  const auto ms = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

TEST(FormatDuration, ShowsSecondsMinutesOrHoursTruncated) {
  struct Case {
    std::optional<milliseconds> duration;
    const char* expected;
  };
  // Parts that are not shown are cut off, not rounded: 90061 s is 25 h, 1 min and 1 s and gives
  // "25h 1m", since hours do not roll over into days. Negative values are cut towards zero (-1500
  // ms gives "-1s") and stay in seconds however large, as -600 s shows. A missing duration is a
  // dash, unlike a zero one.
  const Case cases[] = {
      {std::nullopt, "–"},           {milliseconds(0), "0s"},  {seconds(42), "42s"},
      {milliseconds(59'999), "59s"}, {seconds(60), "1m 0s"},   {seconds(187), "3m 7s"},
      {seconds(3599), "59m 59s"},    {seconds(3600), "1h 0m"}, {seconds(125 * 60), "2h 5m"},
      {seconds(90061), "25h 1m"},    {seconds(-5), "-5s"},     {milliseconds(-1500), "-1s"},
      {seconds(-600), "-600s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatDuration(c.duration), QString::fromUtf8(c.expected));
  }
}

TEST(FormatDateTime, PadsDayMonthHoursAndMinutesInTheCarriedZone) {
  EXPECT_EQ(formatDateTime(QDateTime(QDate(2025, 3, 5), QTime(14, 7))), "05.03.2025 14:07");
  // Only day, month, hour and minute are padded; a three-digit year keeps its three digits.
  EXPECT_EQ(formatDateTime(QDateTime(QDate(987, 12, 31), QTime(0, 0))), "31.12.987 00:00");
  // A time in UTC stays in UTC, whatever the local zone.
  ScopedTimeZone berlin;
  // Converted to Berlin time this would read 00:30 on the 6th, so a wrong conversion shows in the
  // date as well.
  EXPECT_EQ(formatDateTime(QDateTime(QDate(2025, 3, 5), QTime(23, 30), Qt::UTC)),
            "05.03.2025 23:30");
}

TEST(FormatGermanDate, ConvertsToLocalTimeFirst) {
  ScopedTimeZone berlin;
  EXPECT_EQ(formatGermanDate(std::nullopt), "");
  EXPECT_EQ(formatGermanDate(QDateTime(QDate(2025, 3, 5), QTime(9, 0))), "05.03.2025");
  // 23:30 UTC is half past midnight of the next day in Berlin.
  EXPECT_EQ(formatGermanDate(QDateTime(QDate(2025, 3, 5), QTime(23, 30), Qt::UTC)), "06.03.2025");
}

TEST(ParseGermanDate, AcceptsOnlyRealDatesInTheGermanForm) {
  struct Case {
    const char* text;
    std::optional<QDate> expected;
  };
  // Space around the text is ignored and day and month may have one or two digits, but the year
  // needs exactly four. The whole text must match, so a fifth digit or a trailing letter fails
  // instead of being dropped. The calendar decides too: 29 February passes for 2024 and fails for
  // 2023.
  const Case cases[] = {
      {" 1.2.2024 ", QDate(2024, 2, 1)},
      {"01.02.2024", QDate(2024, 2, 1)},
      {"\t29.02.2024\n", QDate(2024, 2, 29)},
      {"31.12.1999", QDate(1999, 12, 31)},
      {"29.02.2023", std::nullopt},
      {"31.4.2024", std::nullopt},
      {"31.02.2024", std::nullopt},
      {"1.13.2024", std::nullopt},
      {"0.1.2024", std::nullopt},
      {"1.1.24", std::nullopt},
      {"01/02/2024", std::nullopt},
      {"001.02.2024", std::nullopt},
      {"1.2.20245", std::nullopt},
      {"1.2.2024x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseGermanDate(QString::fromUtf8(c.text)), c.expected);
  }
}

TEST(FormatRelativeDays, CountsCalendarDays) {
  ScopedTimeZone berlin;
  // A fixed day passed to the formatter keeps the table independent of the clock.
  const QDate today(2025, 6, 15);
  struct Case {
    QDateTime time;
    const char* expected;
  };
  const Case cases[] = {
      {QDateTime(today, QTime(0, 0)), "heute"},
      {QDateTime(today, QTime(23, 59)), "heute"},
      {QDateTime(today.addDays(-1), QTime(23, 59)), "gestern"},
      {QDateTime(today.addDays(-1), QTime(0, 0)), "gestern"},
      {QDateTime(today.addDays(1), QTime(0, 1)), "morgen"},
      {QDateTime(today.addDays(-2), QTime(23, 59)), "vor 2 Tagen"},
      {QDateTime(today.addDays(-40), QTime(12, 0)), "vor 40 Tagen"},
      {QDateTime(today.addDays(3), QTime(0, 0)), "in 3 Tagen"},
      // Converted to local time first: 22:30 UTC is already the next day.
      {QDateTime(today.addDays(-1), QTime(22, 30), Qt::UTC), "heute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatRelativeDays(c.time, today), QString::fromUtf8(c.expected));
  }
}

TEST(FormatRelativeDays, IgnoresDaylightSavingChanges) {
  ScopedTimeZone berlin;
  struct Case {
    TimePoint time;
    QDate today;
    const char* expected;
  };
  // Dividing elapsed hours by 24 would fail here: 46.5 hours hold only one whole day, yet two
  // dates lie between.
  const Case cases[] = {
      // 29 March 2025, 00:30 in Berlin; the clocks went forward on the 30th,
      // so only 46.5 hours lie before the 31st began.
      {utcTime(2025, 3, 28, 23, 30), QDate(2025, 3, 31), "vor 2 Tagen"},
      {utcTime(2025, 3, 29, 23, 30), QDate(2025, 3, 31), "gestern"},
      // 27 October 2025, 23:30 in Berlin; the clocks went back on the 26th,
      // so 49.5 hours lie between the 25th and that moment.
      {utcTime(2025, 10, 27, 22, 30), QDate(2025, 10, 25), "in 2 Tagen"},
      {utcTime(2025, 10, 26, 22, 59), QDate(2025, 10, 25), "morgen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatRelativeDays(localFromUtc(c.time), c.today), QString::fromUtf8(c.expected));
  }
}

TEST(FormatRelativeDays, LateYesterdayIsYesterdayAgainstTheClock) {
  // One minute before today's midnight, 23:59 yesterday, is the closest a past day comes to now.
  // The calls below leave out the day, so the formatter has to take it from the clock.
  const QDateTime lateYesterday = QDateTime(QDate::currentDate(), QTime(0, 0)).addSecs(-60);
  EXPECT_EQ(formatRelativeDays(lateYesterday), "gestern");
  EXPECT_EQ(formatRelativeDays(QDateTime::currentDateTime()), "heute");
}

}  // namespace
}  // namespace anvilo::test
