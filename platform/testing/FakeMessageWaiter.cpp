/*
 * Stands in for a blocking wait: each Wait records its time-out, then either consumes a pending
 * Wake or advances the shared fake clock by that time-out instead of sleeping.
 */
#include "platform/testing/FakeMessageWaiter.h"

namespace ov8::platform {

void FakeMessageWaiter::Wait(std::chrono::milliseconds aTimeout) {
  {
    std::lock_guard lock(zLock);
    zWaits.push_back(aTimeout);
    if (zWoken) {
      zWoken = false;
      return;
    }
  }
  zClock.Advance(aTimeout);
}

void FakeMessageWaiter::Wake() {
  std::lock_guard lock(zLock);
  zWoken = true;
}

std::vector<std::chrono::milliseconds> FakeMessageWaiter::Waits() const {
  std::lock_guard lock(zLock);
  return zWaits;
}

}  // namespace ov8::platform
