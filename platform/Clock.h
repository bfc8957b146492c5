#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace ov8::platform {

// A moment in local time, broken down. Month 1-12, Day 1-31, DayOfWeek 0 (Sunday) to 6.
struct LocalTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int DayOfWeek = 0;

  bool operator==(const LocalTime&) const = default;
};

// A request to stop, shared between the thread that asks and the threads that wait. Once
// requested it stays so until Reset. It wakes every Clock::SleepFor that waits on it.
// All methods are safe from several threads.
class StopSignal final {
 public:
  // Keeps a call made by OnRequest; dropping it ends the call's turn. Once the destructor has
  // returned, the call is not running and never runs again.
  class Subscription final {
   public:
    Subscription() = default;
    Subscription(Subscription&& aOther) noexcept;
    Subscription& operator=(Subscription&& aOther) noexcept;
    ~Subscription();

   private:
    friend class StopSignal;
    Subscription(const StopSignal* aSignal, std::uint64_t aId) : zSignal(aSignal), zId(aId) {}
    void Drop();
    const StopSignal* zSignal = nullptr;
    std::uint64_t zId = 0;
  };

  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const;
  void Reset();

  // Waits until the signal is requested or aTime has passed on the steady clock. True when
  // it was requested. Clocks call this, and so does a wait that must take real time whatever
  // the clock (a watch on another process); a pause of the program's pace is Clock::SleepFor.
  bool WaitFor(std::chrono::milliseconds aTime) const;

  // For work that no SleepFor waits for (a network exchange): while the handle lives, aCall
  // runs when the signal is requested, on the requesting thread, or at once on this thread
  // when it is requested already. aCall must not block nor drop a handle of this signal.
  [[nodiscard]] Subscription OnRequest(std::function<void()> aCall) const;

 private:
  mutable std::mutex zLock;
  mutable std::condition_variable zChanged;
  bool zRequested = false;
  // Held while calls run, so that dropping a handle waits for its call to end.
  mutable std::mutex zCallLock;
  mutable std::map<std::uint64_t, std::function<void()>> zCalls;  // guarded by zCallLock
  mutable std::uint64_t zNextCall = 1;                            // guarded by zCallLock
};

// Time as the computer keeps it. All methods are safe to call from several threads.
class Clock {
 public:
  virtual ~Clock() = default;

  // The wall clock (may jump when the computer's time is set).
  virtual std::chrono::system_clock::time_point Now() = 0;

  // A clock that only moves forward, for measuring intervals and time-outs.
  virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;

  // aMoment in the computer's time zone, daylight saving included.
  virtual LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) = 0;

  // The time-zone bias at aMoment in minutes, daylight saving included, with the sign such
  // that UTC = local time + bias (60 for a zone one hour behind UTC, -60 for one ahead).
  virtual int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) = 0;

  // Waits aTime. With aStop the wait ends early, or does not start, once aStop is requested.
  // True when the whole time passed, false when aStop ended it. Every pause that paces the
  // system's work goes through here, so that a fake clock can drive it and a stop can cut it
  // short.
  virtual bool SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop = nullptr) = 0;

  LocalTime LocalNow() { return ToLocal(Now()); }
  int TimeZoneBiasMinutes() { return TimeZoneBiasMinutesAt(Now()); }
};

// The computer's own clock, the same on every system but for one call: an OS backend only
// breaks a whole second down into local time. Each thread keeps the last second it had broken
// down, per clock, so that documents stamped many times a second cost the backend one call a
// second. Daylight saving changes fall on whole seconds, so the kept second is never wrong
// for them; a change of the computer's zone while the process runs (Windows follows one; the
// Linux backend reads the zone once) shows from the next second on.
class OsClock : public Clock {
 public:
  OsClock();

  std::chrono::system_clock::time_point Now() final;
  std::chrono::steady_clock::time_point MonotonicNow() final;
  LocalTime ToLocal(std::chrono::system_clock::time_point aMoment) final;
  int TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) final;
  bool SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop = nullptr) final;

 protected:
  // aSecond in the computer's zone (every field but Millisecond) and the zone's bias then,
  // as TimeZoneBiasMinutesAt. False when the system cannot say; the clock then answers a
  // zero LocalTime and a bias of 0.
  virtual bool BreakDown(std::chrono::sys_seconds aSecond, LocalTime& aLocal, int& aBias) = 0;

 private:
  // BreakDown through the calling thread's kept second.
  bool KeptBreakDown(std::chrono::sys_seconds aSecond, LocalTime& aLocal, int& aBias);

  // Names this clock in the threads' kept seconds; never reused, so a clock made after
  // another is gone (a different zone, in a test) finds nothing of the other's.
  const std::uint64_t zId;
#ifdef _WIN32
  std::atomic<std::chrono::steady_clock::rep> zLatest{0};  // the latest MonotonicNow
#endif
};

}  // namespace ov8::platform
