#include <time.h>

#include <memory>

#include "platform/Clock.h"
#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {
namespace {

bool BreakDown(std::chrono::system_clock::time_point aMoment, struct tm& aTm) {
  time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(aMoment));
  // Documents are stamped many times a second; the zone rules are fixed for the process and
  // change only at whole seconds, so the last second's answer is reused.
  thread_local time_t cachedSeconds = -1;
  thread_local struct tm cached {};
  if (seconds != cachedSeconds || seconds == -1) {
    if (localtime_r(&seconds, &cached) == nullptr) {
      cachedSeconds = -1;
      return false;
    }
    cachedSeconds = seconds;
  }
  aTm = cached;
  return true;
}

class LinuxClock final : public Clock {
 public:
  LinuxClock() {
    // The zone rules are read once here; localtime_r alone does not promise to read them.
    tzset();
  }

  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

  std::chrono::steady_clock::time_point MonotonicNow() override {
    return std::chrono::steady_clock::now();
  }

  LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) override {
    LocalTime local;
    struct tm tm {};
    if (!BreakDown(aMoment, tm)) return local;
    local.Year = tm.tm_year + 1900;
    local.Month = tm.tm_mon + 1;
    local.Day = tm.tm_mday;
    local.Hour = tm.tm_hour;
    local.Minute = tm.tm_min;
    local.Second = tm.tm_sec;
    local.DayOfWeek = tm.tm_wday;
    auto sinceSecond = aMoment - std::chrono::floor<std::chrono::seconds>(aMoment);
    local.Millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count());
    return local;
  }

  int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) override {
    struct tm tm {};
    if (!BreakDown(aMoment, tm)) return 0;
    // tm_gmtoff is local minus UTC in seconds; the bias runs the other way.
    return static_cast<int>(-tm.tm_gmtoff / 60);
  }

  bool SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop) override {
    return SleepOnSteadyClock(aTime, aStop);
  }
};

}  // namespace

std::unique_ptr<Clock> NewLinuxClock() { return std::make_unique<LinuxClock>(); }

}  // namespace ov8::platform
