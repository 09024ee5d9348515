/*
 * Checks the reading and writing of ISO date-times against instants given in UTC. The fixture pins
 * a zone, so a text without one has a single known meaning, while the last test pins several zones
 * in turn. Tables pair texts with instants, and the round trip formats a time and parses it again.
 * The reader test takes parseIsoDateTime as its measure, so it relies on the earlier tests to tie
 * that function to fixed values.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "support/environment.h"

namespace anvilo {
namespace {

using namespace std::chrono;

// Times without a zone are local; the tests pin the zone.
class DateTimeTest : public testing::Test {
 protected:
  // Expected instants are given in UTC, so the gap between text and value in a zoneless row is the
  // local offset.
  static TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return test::utcTime(y, mo, d, h, mi, s, ms);
  }

 private:
  // Lives as long as the fixture object, which googletest makes anew for each test. The expected
  // values rest on its offsets: one hour ahead of UTC in winter, two in summer.
  test::ScopedTimeZone zone_;
};

TEST_F(DateTimeTest, ReadsTheIsoForms) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
  // A bare date means local midnight, so 2024-05-01 is 22:00 UTC on April 30. A written offset
  // replaces the local one and is subtracted: 05:00-0500 is 10:00 UTC. Fraction digits after the
  // sixth are cut, and 24:00:00 is midnight of the next day.
  const Case cases[] = {
      {"2024-05-01T12:34:56.789", utc(2024, 5, 1, 10, 34, 56, 789)},  // summer: UTC+2
      {"2024-01-15T08:00:00", utc(2024, 1, 15, 7, 0, 0)},             // winter: UTC+1
      {"2024-05-01", utc(2024, 4, 30, 22, 0, 0)},
      {"2024-05-01 12:34", utc(2024, 5, 1, 10, 34, 0)},
      {"20240501T123456", utc(2024, 5, 1, 10, 34, 56)},
      {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.5z", utc(2024, 5, 1, 10, 0, 0, 500)},
      {"2024-05-01T10:00:00,25Z", utc(2024, 5, 1, 10, 0, 0, 250)},
      {"2024-05-01T12:00:00+02:00", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T05:00:00-0500", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T14+04", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.123456789Z", utc(2024, 5, 1, 10, 0, 0, 123) + microseconds(456)},
      {"2024-05-01T12:00:00.000001", utc(2024, 5, 1, 10, 0, 0) + microseconds(1)},
      {"2024-05-01T24:00:00Z", utc(2024, 5, 2, 0, 0, 0)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseIsoDateTime(c.text);
    // Has to end the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST_F(DateTimeTest, RefusesWhatIsNoDate) {
  // The whole text has to fit: a blank at either end or a missing leading zero is enough for a
  // refusal. Hour 24 fails once a second follows, as in 24:00:01.
  for (const char* text :
       {"", "gestern", "2024-13-01", "2023-02-29", "2024-05-01T25:00", "2024-05-01T10:60",
        "2024-05-01T24:00:01Z", "2024-05-01T10:00:00+25:00", "2024-05-01T10:00:00 ", " 2024-05-01",
        "24-05-01", "2024-5-1", "2024-05-01X10:00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseIsoDateTime(text));
  }
}

TEST_F(DateTimeTest, WritesLocalTimeWithMillisecondsAndNoZone) {
  EXPECT_EQ(formatIsoDateTime(utc(2024, 5, 1, 10, 34, 56, 789)), "2024-05-01T12:34:56.789");
  EXPECT_EQ(formatIsoDateTime(utc(2024, 1, 1, 0, 0, 0)), "2024-01-01T01:00:00.000");
  // Microseconds show only when there are any; below them is cut, not rounded.
  EXPECT_EQ(formatIsoDateTime(utc(2024, 1, 1, 0, 0, 0, 5) + microseconds(999)),
            "2024-01-01T01:00:00.005999");
  EXPECT_EQ(formatIsoDateTime(utc(2024, 1, 1, 0, 0, 0) + microseconds(1) + nanoseconds(999)),
            "2024-01-01T01:00:00.000001");
  // 999 ns hold no whole microsecond, so the short form with three digits stays.
  EXPECT_EQ(formatIsoDateTime(utc(2024, 1, 1, 0, 0, 0, 5) + nanoseconds(999)),
            "2024-01-01T01:00:00.005");
  // A time before the epoch is a negative count and has to be rounded down. This one is -3600.001
  // s; cutting toward zero would give -3600 s, which is 1970-01-01T00:00:00 local time.
  EXPECT_EQ(formatIsoDateTime(utc(1969, 12, 31, 22, 59, 59, 999)), "1969-12-31T23:59:59.999");
}

TEST_F(DateTimeTest, WritesUtcWithMillisecondsAndZ) {
  // The local zone (pinned to CET above) must not shift the text.
  struct Case {
    TimePoint time;
    const char* text;
  };
  const Case cases[] = {
      {utc(2026, 3, 1, 13, 5, 9, 123), "2026-03-01T13:05:09.123Z"},
      {utc(2024, 5, 1, 23, 59, 59, 999), "2024-05-01T23:59:59.999Z"},  // local: next day
      {utc(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00.000Z"},
      {utc(1969, 12, 31, 23, 59, 59, 1), "1969-12-31T23:59:59.001Z"},  // before the epoch
      {utc(2024, 1, 1, 0, 0, 0, 5) + microseconds(999), "2024-01-01T00:00:00.005Z"},  // cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatUtcIsoDateTime(c.time), c.text);
    // The text keeps milliseconds only, so 5 ms and 999 µs read back as 5 ms. An empty result
    // compares unequal to any instant and fails here without being dereferenced.
    EXPECT_EQ(parseIsoDateTime(c.text), floor<milliseconds>(c.time));
  }
}

TEST_F(DateTimeTest, WrittenTimesReadBackToTheSameInstant) {
  // The first two times lie close to the zone changes but outside the repeated hour. On 2024-10-27
  // the local times from 02:00 to 03:00 occur twice, from 00:00 to 02:00 UTC, so such a text names
  // two instants and could not be sure to read back to the one written.
  for (TimePoint t :
       {utc(2024, 3, 31, 0, 59, 59, 1), utc(2024, 10, 27, 3, 0, 0, 0),
        utc(2001, 9, 9, 1, 46, 40, 999), utc(2024, 5, 1, 10, 0, 0, 250) + microseconds(17),
        utc(1969, 12, 31, 23, 59, 59, 999) + microseconds(999)}) {
    std::string text = formatIsoDateTime(t);
    SCOPED_TRACE(text);
    EXPECT_EQ(parseIsoDateTime(text), t);
  }
}

// The reader gives what parseIsoDateTime gives, for the written form and any
// other, in zones with and without daylight saving, across their changes.
TEST(IsoDateTimeReader, ReadsAsParseIsoDateTime) {
  // In these POSIX zone strings the sign is reversed: CET-1 is one hour ahead of UTC, NST3:30
  // three and a half hours behind.
  const char* zones[] = {
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "UTC0",
      "NST3:30NDT,M3.2.0,M11.1.0",             // half-hour offset
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // a change of half an hour
      "AEST-10AEDT,M10.1.0,M4.1.0/3",          // summer at the turn of the year
  };
  const char* texts[] = {
      "2024-05-01T12:34:56.789",
      "2024-05-01T12:34:56.789012",
      "2024-05-01T12:34:56.123456789",
      "2024-05-01T12:34:56.5",
      "2024-05-01T12:34:56",
      "2024-05-01T12:34:56.",
      "2024-05-01T12:34:56,5",
      "2024-05-01T24:00:00",
      "2024-05-01T24:00:00.000",
      "2024-05-01T23:59:59.999",
      "2024-02-29T10:00:00",
      "2023-02-29T10:00:00",
      "2024-02-30T10:00:00",
      "2024-13-01T00:00:00",
      "2024-00-01T00:00:00",
      "2024-05-00T00:00:00",
      "2024-05-01T12:60:00",
      "2024-05-01T12:00:60",
      "2024-05-01T12:34:56Z",
      "2024-05-01T12:34:56.789+02:00",
      " 2024-05-01T12:34:56",
      "2024-05-01T12:34:56 ",
      "2024-05-01T12:34:56\n",
      "2024-05-01 12:34:56",
      "2024-05-01",
      "20240501T123456",
      "2024-05-01T1a:00:00",
      "2024-05-01T12:34:56.7a",
      "+2024-05-01T10:00:00",
      "1900-01-01T00:00:00",
      "1969-12-31T23:59:59.999",
      "2200-06-30T12:00:00",
      "1970-01-01T00:00:00",
      "2038-01-19T03:14:08",
      "gestern",
      "",
      // Around the changes of the zones above.
      "2024-03-31T01:59:59.999",
      "2024-03-31T02:00:00",
      "2024-03-31T02:30:00",
      "2024-03-31T03:00:00",
      "2024-10-27T01:59:59",
      "2024-10-27T02:00:00",
      "2024-10-27T02:30:00.5",
      "2024-10-27T03:00:00",
      "2024-03-10T02:30:00",
      "2024-11-03T01:30:00",
      "2024-04-07T01:45:00",
      "2024-04-07T02:15:00",
      "2024-10-06T02:15:00",
      "2024-10-06T02:45:00",
  };
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    test::ScopedTimeZone pinned(zone);
    // Made after the zone is pinned and kept for all texts of that zone, so nothing remembered
    // under one zone reaches the next, and refused texts come between accepted ones.
    IsoDateTimeReader reader;
    for (const char* text : texts) {
      SCOPED_TRACE(text);
      // Compares optionals, so a text that both refuse passes as well.
      EXPECT_EQ(reader.parse(text), parseIsoDateTime(text));
    }
    // Every seven minutes through the days of the changes, as a history holds
    // them: the hours met before are taken from the reader's memory.
    for (const char* day :
         {"2024-03-09", "2024-03-30", "2024-04-06", "2024-10-05", "2024-10-26", "2024-11-02"}) {
      // The Z keeps the starting instant the same in each pinned zone.
      const TimePoint start = parseIsoDateTime(std::string(day) + "T00:00:00Z").value();
      // 4320 minutes divided by 7 gives 617 steps, the last one 4312 minutes after the start, so
      // the walk covers nearly three days around the change.
      for (int step = 0; step < 3 * 24 * 60 / 7; ++step) {
        const std::string text =
            formatIsoDateTime(start + minutes(7 * step) + milliseconds(step % 1000));
        SCOPED_TRACE(text);
        // Compares with the other parser and not with the instant, because a local text from a
        // repeated hour stands for two instants.
        ASSERT_EQ(reader.parse(text), parseIsoDateTime(text));
      }
    }
  }
}

}  // namespace
}  // namespace anvilo
