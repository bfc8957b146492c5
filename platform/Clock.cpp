#include "platform/Clock.h"

namespace ov8::platform {

void StopSignal::Request() {
  {
    std::lock_guard lock(zLock);
    zRequested = true;
  }
  zChanged.notify_all();
}

bool StopSignal::Requested() const {
  std::lock_guard lock(zLock);
  return zRequested;
}

void StopSignal::Reset() {
  std::lock_guard lock(zLock);
  zRequested = false;
}

bool StopSignal::WaitFor(std::chrono::milliseconds aTime) const {
  std::unique_lock lock(zLock);
  return zChanged.wait_for(lock, aTime, [this] { return zRequested; });
}

}  // namespace ov8::platform
