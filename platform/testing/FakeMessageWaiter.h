#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/testing/FakeClock.h"

namespace ov8::platform {

// A waiter that never blocks: Wait advances the fake clock by the time-out, as if the thread
// had slept that long, unless a wake is pending (then it only clears the wake). Records every
// time-out asked for. Thread-safe.
class FakeMessageWaiter final : public MessageWaiter {
 public:
  explicit FakeMessageWaiter(FakeClock& aClock) : zClock(aClock) {}

  void Wait(std::chrono::milliseconds aTimeout) override;
  void Wake() override;

  std::vector<std::chrono::milliseconds> Waits() const;

 private:
  FakeClock& zClock;
  mutable std::mutex zLock;
  bool zWoken = false;
  std::vector<std::chrono::milliseconds> zWaits;
};

}  // namespace ov8::platform
