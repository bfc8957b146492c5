/*
 * Converts between date-time numbers (days since 1899-12-30, with the time of day as the
 * fraction), millisecond counts since 1970 and calendar parts. Every conversion passes through a
 * millisecond count: encoding turns the parts into milliseconds and then into a day number, and
 * decoding rounds the number to milliseconds and splits that into a date and a time. Local time is
 * handled as if it were UTC, so a local count is measured from local 1970 midnight.
 */
#include "Utility/ocDateTime.h"

#include <chrono>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Env.h"

namespace ov8 {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds toward minus infinity, which plain C++ division does not do: FloorDiv(-1, 86'400'000)
// gives -1 where -1 / 86'400'000 gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

TDateTime UnixMsToDateTime(std::int64_t aUnixMs) {
  return kUnixEpochDateTime + static_cast<double>(aUnixMs) / static_cast<double>(kMsPerDay);
}

std::int64_t DateTimeToUnixMs(TDateTime aDateTime) {
  // Rounds to the nearest millisecond because a day fraction seldom holds a whole millisecond
  // exactly.
  return std::llround((aDateTime - kUnixEpochDateTime) * static_cast<double>(kMsPerDay));
}

platform::LocalTime DecodeDateTime(TDateTime aDateTime) {
  using namespace std::chrono;
  const std::int64_t ms = DateTimeToUnixMs(aDateTime);
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  // The floor division keeps rest within 0..86'399'999 for dates before 1970 as well: ms = -1
  // gives days = -1 and rest = 86'399'999, which decodes as 1969-12-31 23:59:59.999.
  std::int64_t rest = ms - days * kMsPerDay;
  const sys_days day{std::chrono::days(days)};
  const year_month_day date(day);
  platform::LocalTime parts;
  parts.Year = static_cast<int>(date.year());
  parts.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  parts.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  // The C encoding gives Sunday as 0.
  parts.DayOfWeek = static_cast<int>(weekday(day).c_encoding());
  parts.Hour = static_cast<int>(rest / 3'600'000);
  rest %= 3'600'000;
  parts.Minute = static_cast<int>(rest / 60'000);
  rest %= 60'000;
  parts.Second = static_cast<int>(rest / 1000);
  parts.Millisecond = static_cast<int>(rest % 1000);
  return parts;
}

std::int64_t LocalTimeUnixMs(const platform::LocalTime& aTime) {
  using namespace std::chrono;
  const sys_days day(year(aTime.Year) / aTime.Month / aTime.Day);
  return std::int64_t{day.time_since_epoch().count()} * kMsPerDay + aTime.Hour * 3'600'000LL +
         aTime.Minute * 60'000LL + aTime.Second * 1000LL + aTime.Millisecond;
}

TDateTime EncodeDateTime(const platform::LocalTime& aParts) {
  return UnixMsToDateTime(LocalTimeUnixMs(aParts));
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  // The parts not named here take their defaults.
  return UnixMsToDateTime(LocalTimeUnixMs({aYear, aMonth, aDay}));
}

std::int64_t LocalNowUnixMs() {
  return LocalTimeUnixMs(platform::Env::Default().GetClock().LocalNow());
}

int TimeZoneBiasMinutes() { return platform::Env::Default().GetClock().TimeZoneBiasMinutes(); }

TDateTime NowLocal() { return UnixMsToDateTime(LocalNowUnixMs()); }

TDateTime NowUTC() {
  const auto now = platform::Env::Default().GetClock().Now();
  return UnixMsToDateTime(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

}  // namespace ov8
