#include "core/date_time.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace anvilo {
namespace {

using namespace std::chrono;

// Times without a zone are local; the tests pin the zone.
class DateTimeTest : public testing::Test {
 protected:
  static TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return test::utcTime(y, mo, d, h, mi, s, ms);
  }

 private:
  test::ScopedTimeZone zone_;
};

TEST_F(DateTimeTest, ReadsTheIsoForms) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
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
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST_F(DateTimeTest, RefusesWhatIsNoDate) {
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
  EXPECT_EQ(formatIsoDateTime(utc(2024, 1, 1, 0, 0, 0, 5) + nanoseconds(999)),
            "2024-01-01T01:00:00.005");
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
    EXPECT_EQ(parseIsoDateTime(c.text), floor<milliseconds>(c.time));
  }
}

TEST_F(DateTimeTest, WrittenTimesReadBackToTheSameInstant) {
  for (TimePoint t :
       {utc(2024, 3, 31, 0, 59, 59, 1), utc(2024, 10, 27, 3, 0, 0, 0),
        utc(2001, 9, 9, 1, 46, 40, 999), utc(2024, 5, 1, 10, 0, 0, 250) + microseconds(17),
        utc(1969, 12, 31, 23, 59, 59, 999) + microseconds(999)}) {
    std::string text = formatIsoDateTime(t);
    SCOPED_TRACE(text);
    EXPECT_EQ(parseIsoDateTime(text), t);
  }
}

}  // namespace
}  // namespace anvilo
