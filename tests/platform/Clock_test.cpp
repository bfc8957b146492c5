/*
 * Tests the platform clocks. For the system clock, it checks local time against the time zone
 * bias, the ranges of the broken-down fields, the monotonic clock, and sleeps that a StopSignal
 * ends. ZoneClock puts a scripted backend under OsClock; its call counter shows when a broken-down
 * second is kept and reused, and when it is asked for again. Other tests cover the fake clock's
 * zone, advance and sleep behaviour, how the default environment swaps and restores the clock, and
 * when StopSignal subscriptions run and are released.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/TestEnv.h"

namespace ov8::platform {
namespace {

namespace c = std::chrono;

// Builds a whole-hour UTC time point from a calendar date, e.g. Utc(2024, 3, 31, 1) is 01:00 UTC
// on 31 March 2024.
c::system_clock::time_point Utc(int aYear, unsigned aMonth, unsigned aDay, int aHour = 0) {
  return c::sys_days(c::year(aYear) / aMonth / aDay) + c::hours(aHour);
}

// Reads a broken-down local time back as if it were UTC.
c::system_clock::time_point AsUtc(const LocalTime& aLocal) {
  // The casts to unsigned make year / month / day select chrono's calendar operators; the result
  // is the field values taken as UTC, with no zone applied.
  return c::sys_days(c::year(aLocal.Year) / static_cast<unsigned>(aLocal.Month) /
                     static_cast<unsigned>(aLocal.Day)) +
         c::hours(aLocal.Hour) + c::minutes(aLocal.Minute) + c::seconds(aLocal.Second) +
         c::milliseconds(aLocal.Millisecond);
}

// The rule checked is UTC = local fields read as UTC + bias minutes, so a zone one hour ahead
// reports -60 (local 13:00 + -60 min = 12:00 UTC); January, July and the present moment cover both
// sides of a daylight saving change where the zone has one.
TEST(LinuxClockTest, LocalTimePlusBiasIsUtcInWinterAndSummer) {
  Clock& clock = Env::Default().GetClock();
  for (auto moment :
       {Utc(2024, 1, 15, 12) + c::milliseconds(321), Utc(2024, 7, 15, 12), clock.Now()}) {
    // LocalTime holds no finer unit than milliseconds, so without this floor the sub-millisecond
    // part of Now() would make the equality fail.
    auto moment_ms = c::floor<c::milliseconds>(moment);
    LocalTime local = clock.ToLocal(moment_ms);
    int bias = clock.TimeZoneBiasMinutesAt(moment_ms);
    EXPECT_EQ(moment_ms, AsUtc(local) + c::minutes(bias))
        << "moment " << moment_ms.time_since_epoch().count();
  }
}

TEST(LinuxClockTest, BrokenDownFieldsAreInRange) {
  LocalTime now = Env::Default().GetClock().LocalNow();
  // Assumes the machine's clock is set no earlier than 2024.
  EXPECT_GE(now.Year, 2024);
  EXPECT_TRUE(now.Month >= 1 && now.Month <= 12);
  EXPECT_TRUE(now.Day >= 1 && now.Day <= 31);
  EXPECT_TRUE(now.Millisecond >= 0 && now.Millisecond <= 999);
  // Day of week runs 0 to 6 (the fake clock tests below give 2 for a Tuesday).
  EXPECT_TRUE(now.DayOfWeek >= 0 && now.DayOfWeek <= 6);
}

TEST(LinuxClockTest, MonotonicClockNeverGoesBack) {
  auto first = Env::Default().GetClock().MonotonicNow();
  EXPECT_LE(first, Env::Default().GetClock().MonotonicNow());
}

// An OS clock whose backend is a zone the test sets: one bias before a daylight saving change
// and another from it on. Counts the backend's calls.
class ZoneClock final : public OsClock {
 public:
  ZoneClock(int aWinterBias, int aSummerBias, c::sys_seconds aChange)
      : WinterBias(aWinterBias), SummerBias(aSummerBias), Change(aChange) {}

  // Atomic and public, so a test can change the zone between calls, including while other threads
  // read it.
  std::atomic<int> WinterBias;
  std::atomic<int> SummerBias;
  const c::sys_seconds Change;
  // While true, BreakDown reports failure without touching its outputs.
  std::atomic<bool> Fails{false};
  // Each BreakDown call adds one; the tests compare it with the number of backend calls they
  // expect the keeping of a second to allow.
  std::atomic<int> Calls{0};

  // What the backend says of aMoment: what a clock that keeps nothing answers.
  std::pair<LocalTime, int> Backend(c::system_clock::time_point aMoment) const {
    // A moment takes the summer bias from the change's whole second on: change - 1 ms floors to
    // change - 1 s and still gets the winter bias.
    const int bias = c::floor<c::seconds>(aMoment) >= Change ? SummerBias : WinterBias;
    // A fresh FakeClock set to the moment and the bias gives the reference broken-down time,
    // independently of OsClock.
    FakeClock zone;
    zone.Set(aMoment);
    zone.SetTimeZoneBiasMinutes(bias);
    return {zone.LocalNow(), bias};
  }

 protected:
  // Receives whole seconds; OsClock adds the milliseconds itself, as the step within one second
  // shows.
  bool BreakDown(c::sys_seconds aSecond, LocalTime& aLocal, int& aBias) override {
    ++Calls;
    if (Fails) return false;
    std::tie(aLocal, aBias) = Backend(aSecond);
    return true;
  }
};

// Trace: steps 1 and 2 fall in second change-2s (one call); 3 and 4 in change-1s (call 2, since -1
// ms floors there); the change is call 3; going back to change-1s is call 4, so only the latest
// second is kept; the new zone makes call 5 for change-2s, and step 8 reuses that answer, which
// already has the new zone.
TEST(OsClockTest, AKeptSecondAnswersAsTheBackendAcrossSecondsDaylightSavingAndZoneChanges) {
  const c::sys_seconds change = c::floor<c::seconds>(Utc(2024, 3, 31, 1));
  ZoneClock clock(-60, -120, change);
  struct Step {
    const char* what;
    c::milliseconds at;  // from the change
    int newWinterBias;   // the computer's zone set anew before the step; 0: unchanged
    int calls;           // the backend's calls so far
  } steps[] = {
      {"a second", -c::milliseconds(2000) + c::milliseconds(100), 0, 1},
      {"later in the same second", -c::milliseconds(2000) + c::milliseconds(900), 0, 1},
      {"the next second", -c::milliseconds(1000), 0, 2},
      {"its last millisecond, before the change", -c::milliseconds(1), 0, 2},
      {"the change to summer time", c::milliseconds(0), 0, 3},
      {"a second before it again", -c::milliseconds(500), 0, 4},
      {"another zone, the next second", -c::milliseconds(1500), 300, 5},
      {"another zone, the same second", -c::milliseconds(1700), 0, 5},
  };
  for (const auto& step : steps) {
    // The zone changes before the expected values are computed, so the clock must not answer from
    // a second fetched under the old zone.
    if (step.newWinterBias != 0) clock.WinterBias = step.newWinterBias;
    const auto moment = c::system_clock::time_point(change) + step.at;
    // The expected answer comes from the backend directly, which does not count a call.
    const auto [local, bias] = clock.Backend(moment);
    EXPECT_EQ(local, clock.ToLocal(moment)) << step.what;
    EXPECT_EQ(bias, clock.TimeZoneBiasMinutesAt(moment)) << step.what;
    // A cumulative count, so any extra or missing backend call fails the step where it happens.
    EXPECT_EQ(step.calls, clock.Calls.load()) << step.what;
  }
}

// Trace of the three calls: a failing ToLocal, then a failing bias (each a call, each giving a
// default LocalTime or 0), then a successful ToLocal; the bias that follows comes from the kept
// second without a fourth call.
TEST(OsClockTest, AFailureIsNotKept) {
  ZoneClock clock(-60, -60, {});
  const auto moment = Utc(2024, 5, 6, 7) + c::milliseconds(89);
  clock.Fails = true;
  EXPECT_EQ(LocalTime{}, clock.ToLocal(moment));
  EXPECT_EQ(0, clock.TimeZoneBiasMinutesAt(moment));
  clock.Fails = false;
  EXPECT_EQ(clock.Backend(moment).first, clock.ToLocal(moment));
  EXPECT_EQ(-60, clock.TimeZoneBiasMinutesAt(moment));
  EXPECT_EQ(3, clock.Calls.load());
}

// Alternating between two live clocks over two rounds checks that neither answers from the other's
// kept second.
TEST(OsClockTest, EachClockAnswersInItsOwnZoneAlsoWhenMadeWhereAnotherWas) {
  const auto moment = Utc(2024, 5, 6, 7);
  ZoneClock east(-120, -120, {});
  ZoneClock west(300, 300, {});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(east.Backend(moment).first, east.ToLocal(moment));
    EXPECT_EQ(west.Backend(moment).first, west.ToLocal(moment));
  }
  for (int bias : {60, -600}) {
    // Each clock in the loop may be allocated where the one before it was destroyed; its first
    // answer must still be its own bias.
    auto made = std::make_unique<ZoneClock>(bias, bias, c::sys_seconds{});
    EXPECT_EQ(bias, made->TimeZoneBiasMinutesAt(moment));
  }
}

// Four threads with 100 calls each, but only four backend calls are expected: each thread keeps
// its own second after its first call.
TEST(OsClockTest, EachThreadKeepsItsOwnSecond) {
  ZoneClock clock(-60, -60, {});
  const auto moment = Utc(2024, 5, 6, 7) + c::milliseconds(250);
  const LocalTime expected = clock.Backend(moment).first;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        if (clock.ToLocal(moment) != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(4, clock.Calls.load());
}

// A fresh FakeClock starts at 2024-01-02 03:04:05.678 UTC, a Tuesday; local = UTC - bias, so 240
// gives 23:04 of the day before (day of week 1) and -330 gives 08:34.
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

// Advance moves both the wall and the monotonic clock, while SetUtc moves only the wall clock; the
// leap day also checks the calendar conversion.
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

// A stop that is already requested makes SleepFor return false at once, and the sleep does not
// clear it; after Reset, a short sleep runs to its end and returns true, with or without a signal.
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
  // The request may come before or after the sleep starts; either way the sleep returns false.
  std::thread stopper([&stop] { stop.Request(); });
  EXPECT_FALSE(Env::Default().GetClock().SleepFor(c::hours(1), &stop));
  stopper.join();
}

// OnRequest returns a Subscription; its call runs only while that handle lives, and at most once
// for each request.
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
  // Moving the handle keeps the subscription; only destroying it ends it.
  StopSignal::Subscription moved = std::move(kept);
  stop.Request();
  EXPECT_EQ(2, early);
}

// The call spins until released, so the handle is dropped on another thread while its call is
// running; the drop must wait for the call to end.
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
  // Released only once the dropper may be waiting; the check below reads callEnded after the
  // destruction has returned.
  release = true;
  dropper.join();
  requester.join();
  EXPECT_TRUE(endedWhenDropped);
}

// Through the Clock interface, each fake sleep returns true, advances the monotonic clock by its
// duration (250 ms + 2 s = 2250 ms), is recorded, and is passed to the hook.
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

// The hook requests the stop during the first sleep, so that sleep advances its full second and
// still returns false; the second sleep finds the stop already requested, does not advance time,
// but is still recorded.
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
