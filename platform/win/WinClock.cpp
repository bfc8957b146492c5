#include "platform/win/WinSupport.h"

#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

// The broken-down local time and the zone's bias (minutes, UTC = local + bias) at aMoment,
// daylight saving included.
bool BreakDown(std::chrono::system_clock::time_point aMoment, SYSTEMTIME& aLocal, int& aBias) {
  const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::floor<std::chrono::seconds>(aMoment).time_since_epoch())
                          .count();
  FILETIME utcFile = win_support::UnixMsToFileTime(unixMs);
  SYSTEMTIME utc;
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return false;
  // The computer's current zone, its daylight saving dates applied to aMoment's year.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &aLocal)) return false;
  FILETIME localFile;
  if (!::SystemTimeToFileTime(&aLocal, &localFile)) return false;
  const std::int64_t localMs = win_support::FileTimeToUnixMs(localFile);
  aBias = static_cast<int>((unixMs - localMs) / 60000);
  return true;
}

class WinClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

  std::chrono::steady_clock::time_point MonotonicNow() override {
    return std::chrono::steady_clock::now();
  }

  LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) override {
    LocalTime local;
    SYSTEMTIME tm;
    int bias = 0;
    if (!BreakDown(aMoment, tm, bias)) return local;
    local.Year = tm.wYear;
    local.Month = tm.wMonth;
    local.Day = tm.wDay;
    local.Hour = tm.wHour;
    local.Minute = tm.wMinute;
    local.Second = tm.wSecond;
    local.DayOfWeek = tm.wDayOfWeek;
    auto sinceSecond = aMoment - std::chrono::floor<std::chrono::seconds>(aMoment);
    local.Millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count());
    return local;
  }

  int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) override {
    SYSTEMTIME tm;
    int bias = 0;
    return BreakDown(aMoment, tm, bias) ? bias : 0;
  }

  bool SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop) override {
    return SleepOnSteadyClock(aTime, aStop);
  }
};

}  // namespace

std::unique_ptr<Clock> NewWinClock() { return std::make_unique<WinClock>(); }

}  // namespace ov8::platform
