#include <time.h>

#include <memory>

#include "platform/Clock.h"
#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {
namespace {

class LinuxClock final : public OsClock {
 public:
  LinuxClock() {
    // The zone rules are read once here; localtime_r alone does not promise to read them.
    tzset();
  }

 protected:
  bool BreakDown(std::chrono::sys_seconds aSecond, LocalTime& aLocal, int& aBias) override {
    const time_t seconds = std::chrono::system_clock::to_time_t(aSecond);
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
    // Year, month, day, hour, minute, second, the millisecond (the caller's), the weekday.
    aLocal = {cached.tm_year + 1900, cached.tm_mon + 1, cached.tm_mday, cached.tm_hour,
              cached.tm_min, cached.tm_sec, 0, cached.tm_wday};
    // tm_gmtoff is local minus UTC in seconds; the bias runs the other way.
    aBias = static_cast<int>(-cached.tm_gmtoff / 60);
    return true;
  }
};

}  // namespace

std::unique_ptr<Clock> NewLinuxClock() { return std::make_unique<LinuxClock>(); }

}  // namespace ov8::platform
