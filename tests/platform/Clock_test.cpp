#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Env.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/TestEnv.h"

namespace ov8::platform {
namespace {

namespace c = std::chrono;

c::system_clock::time_point Utc(int aYear, unsigned aMonth, unsigned aDay, int aHour = 0) {
  return c::sys_days(c::year(aYear) / aMonth / aDay) + c::hours(aHour);
}

// Reads a broken-down local time back as if it were UTC.
c::system_clock::time_point AsUtc(const LocalTime& aLocal) {
  return c::sys_days(c::year(aLocal.Year) / static_cast<unsigned>(aLocal.Month) /
                     static_cast<unsigned>(aLocal.Day)) +
         c::hours(aLocal.Hour) + c::minutes(aLocal.Minute) + c::seconds(aLocal.Second) +
         c::milliseconds(aLocal.Millisecond);
}

TEST(LinuxClockTest, LocalTimePlusBiasIsUtcInWinterAndSummer) {
  Clock& clock = Env::Default().GetClock();
  for (auto moment :
       {Utc(2024, 1, 15, 12) + c::milliseconds(321), Utc(2024, 7, 15, 12), clock.Now()}) {
    auto moment_ms = c::floor<c::milliseconds>(moment);
    LocalTime local = clock.ToLocal(moment_ms);
    int bias = clock.TimeZoneBiasMinutesAt(moment_ms);
    EXPECT_EQ(moment_ms, AsUtc(local) + c::minutes(bias))
        << "moment " << moment_ms.time_since_epoch().count();
  }
}

TEST(LinuxClockTest, BrokenDownFieldsAreInRange) {
  LocalTime now = Env::Default().GetClock().LocalNow();
  EXPECT_GE(now.Year, 2024);
  EXPECT_TRUE(now.Month >= 1 && now.Month <= 12);
  EXPECT_TRUE(now.Day >= 1 && now.Day <= 31);
  EXPECT_TRUE(now.Millisecond >= 0 && now.Millisecond <= 999);
  EXPECT_TRUE(now.DayOfWeek >= 0 && now.DayOfWeek <= 6);
}

TEST(LinuxClockTest, MonotonicClockNeverGoesBack) {
  auto first = Env::Default().GetClock().MonotonicNow();
  EXPECT_LE(first, Env::Default().GetClock().MonotonicNow());
}

TEST(FakeClockTest, LocalTimeFollowsTheBias) {
  struct Case {
    int bias;
    LocalTime expected;
  } cases[] = {
      {0, {2024, 1, 2, 3, 4, 5, 678, 2}},
      {-60, {2024, 1, 2, 4, 4, 5, 678, 2}},
      {240, {2024, 1, 1, 23, 4, 5, 678, 1}},
      {-330, {2024, 1, 2, 8, 34, 5, 678, 2}},
  };
  for (const auto& one : cases) {
    FakeClock clock;
    clock.SetTimeZoneBiasMinutes(one.bias);
    EXPECT_EQ(one.expected, clock.LocalNow()) << "bias " << one.bias;
    EXPECT_EQ(one.bias, clock.TimeZoneBiasMinutes());
  }
}

TEST(FakeClockTest, AdvanceMovesBothClocksSetOnlyTheWallClock) {
  FakeClock clock;
  auto wall = clock.Now();
  auto mono = clock.MonotonicNow();
  clock.Advance(c::milliseconds(1500));
  EXPECT_EQ(wall + c::milliseconds(1500), clock.Now());
  EXPECT_EQ(mono + c::milliseconds(1500), clock.MonotonicNow());
  clock.SetUtc(2000, 2, 29, 23, 59, 59, 999);
  EXPECT_EQ((LocalTime{2000, 2, 29, 23, 59, 59, 999, 2}), clock.LocalNow());
  EXPECT_EQ(mono + c::milliseconds(1500), clock.MonotonicNow());
}

TEST(DefaultClockTest, OverrideAndRestore) {
  Clock& real = Env::Default().GetClock();
  FakeClock fake;
  {
    TestEnv env;
    env.Use(&fake);
    EXPECT_EQ(&fake, &Env::Default().GetClock());
  }
  EXPECT_EQ(&real, &Env::Default().GetClock());
}

TEST(SystemClockTest, SleepWithARequestedStopEndsAtOnce) {
  StopSignal stop;
  stop.Request();
  // An hour, were the stop not seen: the test's time-out would end it.
  EXPECT_FALSE(Env::Default().GetClock().SleepFor(c::hours(1), &stop));
  EXPECT_TRUE(stop.Requested());
  stop.Reset();
  EXPECT_FALSE(stop.Requested());
  EXPECT_TRUE(Env::Default().GetClock().SleepFor(c::milliseconds(1), &stop));
  EXPECT_TRUE(Env::Default().GetClock().SleepFor(c::milliseconds(1)));
}

TEST(SystemClockTest, StopFromAnotherThreadWakesTheSleeper) {
  StopSignal stop;
  std::thread stopper([&stop] { stop.Request(); });
  EXPECT_FALSE(Env::Default().GetClock().SleepFor(c::hours(1), &stop));
  stopper.join();
}

TEST(StopSignalTest, CallsRunOnRequestWhileTheirHandlesLive) {
  StopSignal stop;
  int early = 0;
  int dropped = 0;
  auto kept = stop.OnRequest([&early] { ++early; });
  (void)stop.OnRequest([&dropped] { ++dropped; });  // the handle goes at once
  stop.Request();
  stop.Request();  // requested already: no second call
  EXPECT_EQ(1, early);
  EXPECT_EQ(0, dropped);
  // Asked for after the request: the call runs at once, on this thread.
  int late = 0;
  auto lateHandle = stop.OnRequest([&late] { ++late; });
  EXPECT_EQ(1, late);
  // A reset signal calls its live handles again at the next request.
  stop.Reset();
  StopSignal::Subscription moved = std::move(kept);
  stop.Request();
  EXPECT_EQ(2, early);
}

TEST(StopSignalTest, ADroppedHandleWaitsForItsRunningCall) {
  StopSignal stop;
  std::atomic<bool> inCall{false};
  std::atomic<bool> release{false};
  std::atomic<bool> callEnded{false};
  auto handle = stop.OnRequest([&] {
    inCall = true;
    while (!release) std::this_thread::yield();
    callEnded = true;
  });
  std::thread requester([&stop] { stop.Request(); });
  while (!inCall) std::this_thread::yield();
  std::atomic<bool> endedWhenDropped{false};
  std::thread dropper([&] {
    { StopSignal::Subscription gone = std::move(handle); }
    endedWhenDropped = callEnded.load();
  });
  release = true;
  dropper.join();
  requester.join();
  EXPECT_TRUE(endedWhenDropped);
}

TEST(FakeClockTest, SleepAdvancesRecordsAndRunsTheHook) {
  FakeClock clock;
  const auto start = clock.MonotonicNow();
  std::vector<c::milliseconds> seen;
  clock.SetSleepHook([&](c::milliseconds aTime) { seen.push_back(aTime); });
  Clock& asClock = clock;
  EXPECT_TRUE(asClock.SleepFor(c::milliseconds(250)));
  EXPECT_TRUE(asClock.SleepFor(c::seconds(2)));
  EXPECT_EQ(start + c::milliseconds(2250), clock.MonotonicNow());
  EXPECT_EQ((std::vector<c::milliseconds>{c::milliseconds(250), c::seconds(2)}), clock.Sleeps());
  EXPECT_EQ(clock.Sleeps(), seen);
}

TEST(FakeClockTest, StopRequestedBeforeOrDuringASleepEndsIt) {
  FakeClock clock;
  StopSignal stop;
  const auto start = clock.MonotonicNow();
  // The hook plays the thread that asks to stop while the sleeper waits.
  clock.SetSleepHook([&](c::milliseconds) { stop.Request(); });
  EXPECT_FALSE(clock.SleepFor(c::seconds(1), &stop));
  EXPECT_EQ(start + c::seconds(1), clock.MonotonicNow());
  EXPECT_FALSE(clock.SleepFor(c::seconds(1), &stop));
  EXPECT_EQ(start + c::seconds(1), clock.MonotonicNow());  // a stopped sleep does not start
  EXPECT_EQ(2u, clock.Sleeps().size());
}

}  // namespace
}  // namespace ov8::platform
