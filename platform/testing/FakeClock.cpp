/*
 * Implements the manual clock: one mutex guards every field, Advance and SleepFor move wall and
 * monotonic time together, and Set and SetUtc move only wall time. SleepFor records each request
 * and may hand control to a test hook between advancing and returning.
 */
#include "platform/testing/FakeClock.h"

namespace ov8::platform {

using std::chrono::system_clock;

FakeClock::FakeClock() { SetUtc(2024, 1, 2, 3, 4, 5, 678); }

system_clock::time_point FakeClock::Now() {
  std::lock_guard guard(zLock);
  return zNow;
}

std::chrono::steady_clock::time_point FakeClock::MonotonicNow() {
  std::lock_guard guard(zLock);
  return zMonotonic;
}

LocalTime FakeClock::ToLocal(system_clock::time_point aMoment) {
  int bias;
  {
    std::lock_guard guard(zLock);
    bias = zBias;
  }
  // Local time is UTC minus the bias in minutes, cut to whole milliseconds: with bias 60, 00:30:00
  // UTC on day 2 becomes 23:30:00 on day 1, and every date field follows.
  auto local = std::chrono::floor<std::chrono::milliseconds>(aMoment) - std::chrono::minutes(bias);
  auto days = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss time(local - days);
  LocalTime result;
  result.Year = static_cast<int>(date.year());
  result.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  result.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  result.Hour = static_cast<int>(time.hours().count());
  result.Minute = static_cast<int>(time.minutes().count());
  result.Second = static_cast<int>(time.seconds().count());
  result.Millisecond = static_cast<int>(time.subseconds().count());
  // c_encoding numbers Sunday 0 through Saturday 6.
  result.DayOfWeek = static_cast<int>(std::chrono::weekday(days).c_encoding());
  return result;
}

int FakeClock::TimeZoneBiasMinutesAt(system_clock::time_point) {
  std::lock_guard guard(zLock);
  return zBias;
}

bool FakeClock::SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard guard(zLock);
    zSleeps.push_back(aTime);
    // The sleep is recorded before the stop check, so a sleep refused at once still appears in
    // Sleeps, and the clock stays put.
    if (aStop != nullptr && aStop->Requested()) return false;
    zNow += aTime;
    zMonotonic += aTime;
    hook = zSleepHook;
  }
  // The hook was copied under the lock and runs after it is released, so it may call Advance, Set
  // or SleepFor on this clock without deadlocking on the non-recursive mutex.
  if (hook) hook(aTime);
  // A stop requested during the hook also yields false, while the advance made above stays.
  return aStop == nullptr || !aStop->Requested();
}

std::vector<std::chrono::milliseconds> FakeClock::Sleeps() const {
  std::lock_guard guard(zLock);
  return zSleeps;
}

void FakeClock::SetSleepHook(std::function<void(std::chrono::milliseconds)> aHook) {
  std::lock_guard guard(zLock);
  zSleepHook = std::move(aHook);
}

void FakeClock::Set(system_clock::time_point aNow) {
  std::lock_guard guard(zLock);
  zNow = aNow;
}

void FakeClock::SetUtc(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                       int aMillisecond) {
  namespace c = std::chrono;
  c::sys_days day = c::year(aYear) / c::month(static_cast<unsigned>(aMonth)) /
                    c::day(static_cast<unsigned>(aDay));
  // Goes through Set, so MonotonicNow is left where it was.
  Set(day + c::hours(aHour) + c::minutes(aMinute) + c::seconds(aSecond) +
      c::milliseconds(aMillisecond));
}

void FakeClock::Advance(std::chrono::milliseconds aStep) {
  std::lock_guard guard(zLock);
  zNow += aStep;
  zMonotonic += aStep;
}

void FakeClock::SetTimeZoneBiasMinutes(int aBias) {
  std::lock_guard guard(zLock);
  zBias = aBias;
}

}  // namespace ov8::platform
