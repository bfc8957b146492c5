#pragma once

#include <chrono>

namespace ov8::platform {

// A moment in local time, broken down. Month 1-12, Day 1-31, DayOfWeek 0 (Sunday) to 6.
struct LocalTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int DayOfWeek = 0;

  bool operator==(const LocalTime&) const = default;
};

// Time as the computer keeps it. All methods are safe to call from several threads.
class Clock {
 public:
  virtual ~Clock() = default;

  // The wall clock (may jump when the computer's time is set).
  virtual std::chrono::system_clock::time_point Now() = 0;

  // A clock that only moves forward, for measuring intervals and time-outs.
  virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;

  // aMoment in the computer's time zone, daylight saving included.
  virtual LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) = 0;

  // The time-zone bias at aMoment in minutes, daylight saving included, with the sign such
  // that UTC = local time + bias (60 for a zone one hour behind UTC, -60 for one ahead).
  virtual int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) = 0;

  LocalTime LocalNow() { return ToLocal(Now()); }
  int TimeZoneBiasMinutes() { return TimeZoneBiasMinutesAt(Now()); }
};

// The process's clock: the system's unless a test has set another.
Clock& DefaultClock();
// Tests set a fake (nullptr restores the system clock). Not safe while other threads use it.
void SetDefaultClock(Clock* aClock);

}  // namespace ov8::platform
