/*
 * Tests conversion between calendar parts and day numbers, whose whole part counts days from day 0
 * and whose fraction is the time of day. It also covers conversion to and from Unix milliseconds,
 * and reading the current time through an installed fake clock.
 */
#include "Utility/ocDateTime.h"

#include <gtest/gtest.h>

#include "platform/testing/FakeClock.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

struct DateCase {
  platform::LocalTime Parts;
  double Number;
};

TEST(ocDateTimeTest, EncodesAndDecodesDateTimeNumbers) {
  const DateCase cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2026, 12, 9, 15, 30, 0, 0}, 46365.0 + 15.5 / 24.0},
      {{2000, 2, 29, 12, 0, 0, 0}, 36585.5},
      {{2024, 12, 31, 23, 59, 59, 999}, 45657.0 + 86399.999 / 86400.0},
  };
  // Each number must decode back to the same parts, to the millisecond, so 0.999 s before midnight
  // must not round into the next day.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Parts.Year << "-" << c.Parts.Month << "-" << c.Parts.Day);
    EXPECT_NEAR(c.Number, EncodeDateTime(c.Parts), 1e-9);
    const platform::LocalTime back = DecodeDateTime(c.Number);
    EXPECT_EQ(c.Parts.Year, back.Year);
    EXPECT_EQ(c.Parts.Month, back.Month);
    EXPECT_EQ(c.Parts.Day, back.Day);
    EXPECT_EQ(c.Parts.Hour, back.Hour);
    EXPECT_EQ(c.Parts.Minute, back.Minute);
    EXPECT_EQ(c.Parts.Second, back.Second);
    EXPECT_EQ(c.Parts.Millisecond, back.Millisecond);
  }
}

TEST(ocDateTimeTest, UnixMillisecondsRoundTrip) {
  const std::int64_t ms = 1'796'830'200'123;  // 2026-12-09 15:30:00.123
  // Worked: (46365 - 25569) days x 86,400,000 + 15.5 h x 3,600,000 + 123 gives ms, where 25569 is
  // the day number of Unix time 0.
  EXPECT_EQ(ms, DateTimeToUnixMs(UnixMsToDateTime(ms)));
  EXPECT_NEAR(46365.0 + (15.5 * 3600 + 0.123) / 86400.0, UnixMsToDateTime(ms), 1e-9);
}

TEST(ocDateTimeTest, EncodeDateIsMidnight) {
  EXPECT_DOUBLE_EQ(46357.0, EncodeDate(2026, 12, 1));
  // The month holds 31 days, so the next month starts at 46357 + 31 = 46388.
  EXPECT_DOUBLE_EQ(46388.0, EncodeDate(2027, 1, 1));
}

TEST(ocDateTimeTest, NowComesFromThePlatformClock) {
  platform::FakeClock clock;
  clock.SetUtc(2026, 12, 9, 5, 30, 0, 250);
  clock.SetTimeZoneBiasMinutes(-600);  // UTC+10
  platform::TestEnv env;
  // Installing the fake clock makes it the source of every "now" call below.
  env.Use(&clock);
  const std::int64_t localMs = LocalNowUnixMs();
  const TDateTime local = NowLocal();
  const TDateTime utc = NowUTC();
  const int bias = TimeZoneBiasMinutes();
  // A bias of -600 minutes puts local time 10 hours after UTC, so 05:30 becomes 15:30.
  EXPECT_EQ(1'796'830'200'250, localMs);  // 15:30:00.250 local
  EXPECT_NEAR(EncodeDateTime({2026, 12, 9, 15, 30, 0, 250}), local, 1e-9);
  EXPECT_NEAR(EncodeDateTime({2026, 12, 9, 5, 30, 0, 250}), utc, 1e-9);
  EXPECT_EQ(-600, bias);
}

}  // namespace
}  // namespace ov8
