#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace ov8::platform {

// A manual clock: time moves only when the test sets or advances it, or a sleep passes. The wall
// clock and the monotonic clock advance together; Set moves only the wall clock (as setting the
// computer's time would). Local time is UTC minus the bias, whatever the moment. Thread-safe.
class FakeClock final : public Clock {
 public:
  // Starts at 2024-01-02 03:04:05.678 UTC with bias 0.
  FakeClock();

  std::chrono::system_clock::time_point Now() override;
  std::chrono::steady_clock::time_point MonotonicNow() override;
  LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) override;
  int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) override;
  // Returns at once: records aTime, advances the clock by it, then runs the sleep hook. A
  // requested aStop (before or by the hook) makes it return false without advancing.
  bool SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop = nullptr) override;

  // Every sleep's length so far, oldest first (stopped ones included).
  std::vector<std::chrono::milliseconds> Sleeps() const;
  // Runs after each sleep's advance, on the sleeping thread (a test's "meanwhile").
  void SetSleepHook(std::function<void(std::chrono::milliseconds)> aHook);

  void Set(std::chrono::system_clock::time_point aNow);
  // Sets the wall clock from a UTC date and time.
  void SetUtc(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
              int aMillisecond = 0);
  void Advance(std::chrono::milliseconds aStep);
  void SetTimeZoneBiasMinutes(int aBias);

 private:
  mutable std::mutex zLock;
  std::chrono::system_clock::time_point zNow;
  std::chrono::steady_clock::time_point zMonotonic;
  int zBias = 0;
  std::vector<std::chrono::milliseconds> zSleeps;
  std::function<void(std::chrono::milliseconds)> zSleepHook;
};

}  // namespace ov8::platform
