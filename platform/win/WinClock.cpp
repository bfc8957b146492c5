#include "platform/win/WinSupport.h"

#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

class WinClock final : public OsClock {
 protected:
  bool BreakDown(std::chrono::sys_seconds aSecond, LocalTime& aLocal, int& aBias) override {
    const auto unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(aSecond.time_since_epoch()).count();
    FILETIME utcFile = win_support::UnixMsToFileTime(unixMs);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!::FileTimeToSystemTime(&utcFile, &utc)) return false;
    // The computer's current zone, its daylight saving dates applied to aSecond's year.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    FILETIME localFile;
    if (!::SystemTimeToFileTime(&local, &localFile)) return false;
    aBias = static_cast<int>((unixMs - win_support::FileTimeToUnixMs(localFile)) / 60000);
    // Year, month, day, hour, minute, second, the millisecond (the caller's), the weekday.
    aLocal = {local.wYear,   local.wMonth,  local.wDay, local.wHour,
              local.wMinute, local.wSecond, 0,          local.wDayOfWeek};
    return true;
  }
};

}  // namespace

std::unique_ptr<Clock> NewWinClock() { return std::make_unique<WinClock>(); }

}  // namespace ov8::platform
