/*
 * Checks TClock, which takes local time, UTC and the zone bias from a clock and ticks by posting
 * work to a message queue. The fixture builds that queue over fake time with a fake waiter and
 * puts the computer at UTC+10, at 12:00:00.500 local. Nothing ticks unless the test advances fake
 * time and pumps the queue, so each test controls exactly which second, minute, hour or alarm
 * handlers run. The tests also cover dates at the start of periods, a change of zone bias, and a
 * clock that is destroyed while the queue lives on.
 */
#include "Utility/ocSystemClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeMessageWaiter.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

using std::chrono::milliseconds;

// A computer at UTC+10 whose clock the test moves; the clock under test ticks on zQueue.
class TClockTest : public testing::Test {
 protected:
  TClockTest()
      : zQueue(std::make_shared<platform::MessageQueue>(
            &zTime, std::make_unique<platform::FakeMessageWaiter>(zTime))) {
    // A bias of -600 minutes puts local time 600 minutes ahead of UTC; the clock reports it as a
    // positive 600.
    zTime.SetTimeZoneBiasMinutes(-600);
    SetLocal(12, 0, 0, 500);
    zTestEnv.Use(&zTime);
  }

  // Sets the local time of day on 9 December 2026.
  void SetLocal(int aHour, int aMinute, int aSecond, int aMs = 0) {
    // The UTC hour is the local hour minus 10, wrapped round: local 12 gives (12+24-10)%24 = 2 on
    // the same day, while local 7 gives 21 on the day before, hence day 8 for hours below 10.
    const int utcHour = (aHour + 24 - 10) % 24;
    zTime.SetUtc(2026, 12, aHour < 10 ? 8 : 9, utcHour, aMinute, aSecond, aMs);
  }

  // Lets one second pass and runs whatever is due.
  void Tick(milliseconds aStep = milliseconds(1000)) {
    zTime.Advance(aStep);
    // PumpOne returns false once nothing is due, so the loop runs every message that the step made
    // due.
    while (zQueue->PumpOne()) {
    }
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zTime;
  std::shared_ptr<platform::MessageQueue> zQueue;
};

TEST_F(TClockTest, LocalTimeAndUtcFollowTheZone) {
  TClock clock(zQueue);
  // DT and UTC are encoded date-time values; decoding them shows 12 local against 2 UTC,
  // consistent with the bias.
  const platform::LocalTime dt = DecodeDateTime(clock.DT());
  const platform::LocalTime utc = DecodeDateTime(clock.UTC());
  EXPECT_EQ(12, dt.Hour);
  EXPECT_EQ(2, utc.Hour);
  EXPECT_EQ(600, clock.TZBmin());
  EXPECT_EQ(2026, clock.Year());
  EXPECT_EQ(12, clock.Month());
  EXPECT_EQ(9, clock.Day());
  EXPECT_EQ(12, clock.Hour());
  EXPECT_EQ(0, clock.Minute());
}

TEST_F(TClockTest, WrittenDateTimeHoldsUntilTheNextTick) {
  TClock clock(zQueue);
  // Written local time also moves UTC (8 local gives 22 UTC); the next tick rereads fake time, so
  // the hour goes back to 12 and the second is 1 (12:00:00.500 plus one second).
  clock.SetDT(EncodeDateTime({2026, 12, 9, 8, 0, 0, 0}));
  EXPECT_EQ(8, clock.Hour());
  EXPECT_EQ(22, DecodeDateTime(clock.UTC()).Hour);
  Tick();
  EXPECT_EQ(12, clock.Hour());
  EXPECT_EQ(1, DecodeDateTime(clock.DT()).Second);
}

TEST_F(TClockTest, DoesNotTickWithoutPumping) {
  TClock clock(zQueue);
  int seconds = 0;
  clock.AddOnSecond([&](TClock&) { ++seconds; });
  // Five seconds go by without pumping, so no handler runs during that time.
  zTime.Advance(milliseconds(5000));
  EXPECT_EQ(0, seconds);
  // The pump then runs one late tick, not five, so missed seconds are not made up.
  Tick(milliseconds(0));
  EXPECT_EQ(1, seconds);  // one late tick, not five
}

TEST_F(TClockTest, MinuteHandlerAddedTwiceIsCalledTwicePerMinute) {
  // From 12:00:58.500 the first tick reaches 12:00:59 and the second 12:01:00; the handler added
  // twice runs twice, the null one is never stored or called, and the third tick stays inside the
  // minute.
  SetLocal(12, 0, 58, 500);
  TClock clock(zQueue);
  std::vector<std::string> calls;
  const TClockEvent minute = [&](TClock&) { calls.push_back("minute"); };
  clock.AddOnMinute(minute);
  clock.AddOnMinute(minute);
  clock.AddOnMinute(nullptr);
  Tick();  // 12:00:59
  EXPECT_TRUE(calls.empty());
  Tick();  // 12:01:00
  EXPECT_EQ((std::vector<std::string>{"minute", "minute"}), calls);
  Tick();
  EXPECT_EQ(2u, calls.size());
}

TEST_F(TClockTest, HourHandlersRunAtMinuteZero) {
  SetLocal(12, 58, 59, 500);
  TClock clock(zQueue);
  int hours = 0;
  clock.AddOnHour([&](TClock&) { ++hours; });
  // From 12:58:59.500 the first tick lands at 12:59:00, a new minute but not a new hour; the 60 s
  // step reaches 13:00:00, where hour handlers run.
  Tick();  // 12:59:00
  EXPECT_EQ(0, hours);
  Tick(milliseconds(60'000));  // 13:00:00
  EXPECT_EQ(1, hours);
}

TEST_F(TClockTest, FailingSecondHandlerSkipsLaterOnesButNotMinuteHandlers) {
  SetLocal(12, 0, 58, 500);
  TClock clock(zQueue);
  std::vector<std::string> calls;
  clock.AddOnSecond([&](TClock&) { calls.push_back("first"); });
  clock.AddOnSecond([&](TClock&) -> void { throw std::runtime_error("bad"); });
  clock.AddOnSecond([&](TClock&) { calls.push_back("third"); });
  clock.AddOnMinute([&](TClock&) { calls.push_back("minute"); });
  Tick();  // 12:00:59
  Tick();  // 12:01:00
  // On both ticks the throwing handler stops the third second handler, but the error neither
  // escapes the pump nor stops the minute handler at 12:01:00.
  EXPECT_EQ((std::vector<std::string>{"first", "first", "minute"}), calls);
}

TEST_F(TClockTest, AlarmsOutOfRangeOrWithoutHandlerAreNotAdded) {
  TClock clock(zQueue);
  const TAlarmEvent event = [](TAlarm&) {};
  // Hour 24, minute 60 and a null handler are each rejected without an error, while 23:59 is
  // accepted.
  clock.AddAlarm("a", 24, 0, event);
  clock.AddAlarm("b", 7, 60, event);
  clock.AddAlarm("c", 7, 30, nullptr);
  EXPECT_EQ(0, clock.AlarmCount());
  clock.AddAlarm("d", 23, 59, event);
  EXPECT_EQ(1, clock.AlarmCount());
}

TEST_F(TClockTest, AlarmFiresOnceEvenWhenTwoTicksLandInSecondZero) {
  SetLocal(7, 29, 59, 0);
  TClock clock(zQueue);
  std::vector<std::string> fired;
  clock.AddAlarm("Wake", 7, 30, [&](TAlarm& a) { fired.push_back(a.Name()); });
  // From 07:29:59.000, steps of 1.1 s and 0.8 s land at 07:30:00.100 and 07:30:00.900, both in
  // second zero of the alarm minute, yet the alarm fires once, and not again a minute later.
  Tick(milliseconds(1100));  // 07:30:00.100
  Tick(milliseconds(800));   // 07:30:00.900
  Tick(milliseconds(60'000));
  EXPECT_EQ(std::vector<std::string>{"Wake"}, fired);
}

TEST_F(TClockTest, AlarmErrorEndsTheTickSilently) {
  SetLocal(7, 29, 59, 500);
  TClock clock(zQueue);
  std::vector<std::string> fired;
  clock.AddAlarm("first", 7, 30, [&](TAlarm&) -> void { throw std::runtime_error("bad"); });
  clock.AddAlarm("second", 7, 30, [&](TAlarm& a) { fired.push_back(a.Name()); });
  clock.AddAlarm("third", 7, 31, [&](TAlarm& a) { fired.push_back(a.Name()); });
  // At 07:30 the first alarm throws and the second never runs; the error is not raised and no
  // alarm is dropped, so the 07:31 alarm runs on the following tick.
  Tick();
  Tick(milliseconds(60'000));
  EXPECT_EQ(std::vector<std::string>{"third"}, fired);
}

TEST_F(TClockTest, RemoveAlarmIgnoresCaseAndMayRunInsideAnAlarm) {
  SetLocal(7, 29, 59, 500);
  TClock clock(zQueue);
  int fired = 0;
  clock.AddAlarm("Daily", 7, 30, [&](TAlarm&) {
    ++fired;
    // Removing "DAILY" from inside the running alarm takes away both "Daily" and "daily", leaving
    // only "other", and the tick ends without trouble.
    clock.RemoveAlarm("DAILY");
  });
  clock.AddAlarm("daily", 8, 0, [&](TAlarm&) { ++fired; });
  clock.AddAlarm("other", 8, 0, [&](TAlarm&) {});
  Tick();
  EXPECT_EQ(1, fired);
  EXPECT_EQ(1, clock.AlarmCount());
  clock.ClearAlarms();
  EXPECT_EQ(0, clock.AlarmCount());
}

TEST_F(TClockTest, StartOfYearAndMonth) {
  TClock clock(zQueue);
  // At the fixture's December date the next month rolls into the next year; after SetDT to a
  // February date, the next month start follows the written date, not fake time.
  EXPECT_DOUBLE_EQ(EncodeDate(2026, 1, 1), clock.StartThisYear());
  EXPECT_DOUBLE_EQ(EncodeDate(2027, 1, 1), clock.StartNextYear());
  EXPECT_DOUBLE_EQ(EncodeDate(2026, 12, 1), clock.StartThisMonth());
  EXPECT_DOUBLE_EQ(EncodeDate(2027, 1, 1), clock.StartNextMonth());
  clock.SetDT(EncodeDateTime({2026, 2, 14, 10, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(EncodeDate(2026, 3, 1), clock.StartNextMonth());
}

TEST_F(TClockTest, UtcFollowsAChangeOfDaylightSaving) {
  TClock clock(zQueue);
  // After the tick the clock has reread the bias: local hour 13 against the same UTC hour 2.
  zTime.SetTimeZoneBiasMinutes(-660);  // daylight saving begins: UTC+11
  Tick();
  EXPECT_EQ(660, clock.TZBmin());
  EXPECT_EQ(13, clock.Hour());  // the same instant, an hour later on the wall
  EXPECT_EQ(2, DecodeDateTime(clock.UTC()).Hour);
}

TEST_F(TClockTest, DestroyedClockStopsTicking) {
  int seconds = 0;
  {
    TClock clock(zQueue);
    clock.AddOnSecond([&](TClock&) { ++seconds; });
    // One tick while the clock lives calls the handler once.
    Tick();
  }
  // The tick after destruction must not reach the gone clock or its handler, so the count stays at
  // 1.
  Tick();
  EXPECT_EQ(1, seconds);
}

TEST(TClockThreadTest, TicksOnTheQueueOfTheCreatingThread) {
  std::thread owner([] {
    platform::FakeClock time;
    auto queue = std::make_shared<platform::MessageQueue>(
        &time, std::make_unique<platform::FakeMessageWaiter>(time));
    // A default-constructed TClock ticks on the queue set for its thread, so the queue must be set
    // before construction and is cleared after use.
    platform::SetThreadMessageQueue(queue);
    TClock clock;
    int seconds = 0;
    clock.AddOnSecond([&](TClock&) { ++seconds; });
    time.Advance(milliseconds(1000));
    while (queue->PumpOne()) {
    }
    EXPECT_EQ(1, seconds);
    platform::SetThreadMessageQueue(nullptr);
  });
  // Running on its own thread shows that the clock uses that thread's queue, not one shared by the
  // process.
  owner.join();
}

}  // namespace
}  // namespace ov8
