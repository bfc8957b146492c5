#include "Utility/ocDateTime.h"

#include <chrono>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Env.h"

namespace ov8 {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int aYear, int aMonth, int aDay) {
  const int y = aYear - (aMonth <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t aDays, TDateTimeParts& aParts) {
  const std::int64_t z = aDays + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  aParts.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  aParts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  aParts.Year = static_cast<int>(yoe + era * 400 + (aParts.Month <= 2 ? 1 : 0));
}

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
  return std::llround((aDateTime - kUnixEpochDateTime) * static_cast<double>(kMsPerDay));
}

TDateTimeParts DecodeDateTime(TDateTime aDateTime) {
  const std::int64_t ms = DateTimeToUnixMs(aDateTime);
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - days * kMsPerDay;
  TDateTimeParts parts;
  CivilFromDays(days, parts);
  parts.Hour = static_cast<int>(rest / 3'600'000);
  rest %= 3'600'000;
  parts.Minute = static_cast<int>(rest / 60'000);
  rest %= 60'000;
  parts.Second = static_cast<int>(rest / 1000);
  parts.MilliSecond = static_cast<int>(rest % 1000);
  return parts;
}

TDateTime EncodeDateTime(const TDateTimeParts& aParts) {
  const std::int64_t ms = DaysFromCivil(aParts.Year, aParts.Month, aParts.Day) * kMsPerDay +
                          aParts.Hour * 3'600'000LL + aParts.Minute * 60'000LL +
                          aParts.Second * 1000LL + aParts.MilliSecond;
  return UnixMsToDateTime(ms);
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  return kUnixEpochDateTime + static_cast<double>(DaysFromCivil(aYear, aMonth, aDay));
}

std::int64_t LocalNowUnixMs() { return LocalTimeUnixMs(platform::Env::Default().GetClock().LocalNow()); }

int TimeZoneBiasMinutes() { return platform::Env::Default().GetClock().TimeZoneBiasMinutes(); }

TDateTime NowLocal() { return UnixMsToDateTime(LocalNowUnixMs()); }

TDateTime NowUTC() {
  const auto now = platform::Env::Default().GetClock().Now();
  return UnixMsToDateTime(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

}  // namespace ov8
