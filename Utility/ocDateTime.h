#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

namespace ov8 {

// A date-time number: days since 30 December 1899 00:00, the fraction being the time of day.
// Settings files and XML documents store dates in this form.
using TDateTime = double;

// The date-time number of 1 January 1970 00:00.
inline constexpr TDateTime kUnixEpochDateTime = 25569.0;

// Milliseconds since 1970-01-01 00:00 (of whatever zone the number is in) and back.
TDateTime UnixMsToDateTime(std::int64_t aUnixMs);
std::int64_t DateTimeToUnixMs(TDateTime aDateTime);

// Calendar parts of a date-time number (its DayOfWeek too), rounded to the millisecond, and
// back. EncodeDateTime does not check the parts (it ignores DayOfWeek): callers pass a valid
// date and time.
platform::LocalTime DecodeDateTime(TDateTime aDateTime);
TDateTime EncodeDateTime(const platform::LocalTime& aParts);
TDateTime EncodeDate(int aYear, int aMonth, int aDay);

// Local wall time as milliseconds since 1970-01-01 00:00 local time, from the process's clock.
std::int64_t LocalNowUnixMs();
// Milliseconds since 1970-01-01 00:00 of a local wall time (DayOfWeek ignored).
std::int64_t LocalTimeUnixMs(const platform::LocalTime& aTime);
// The current local time and UTC as date-time numbers. Safe from any thread.
TDateTime NowLocal();
TDateTime NowUTC();
// UTC minus local time, in minutes (daylight saving included), now.
int TimeZoneBiasMinutes();

}  // namespace ov8
