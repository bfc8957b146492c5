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
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr) return false;
    // Year, month, day, hour, minute, second, the millisecond (the caller's), the weekday.
    aLocal = {parts.tm_year + 1900,
              parts.tm_mon + 1,
              parts.tm_mday,
              parts.tm_hour,
              parts.tm_min,
              parts.tm_sec,
              0,
              parts.tm_wday};
    // tm_gmtoff is local minus UTC in seconds; the bias runs the other way.
    aBias = static_cast<int>(-parts.tm_gmtoff / 60);
    return true;
  }
};

}  // namespace

std::unique_ptr<Clock> NewLinuxClock() { return std::make_unique<LinuxClock>(); }

}  // namespace ov8::platform
