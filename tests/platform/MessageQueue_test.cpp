/*
 * Tests MessageQueue: Post adds messages or calls, Peek takes the next one, Dispatch runs it, and
 * PumpOne does both and reports a quit. The fixture drives time with a FakeClock and records
 * requested sleeps through a FakeMessageWaiter that the queue owns. The threaded tests use a
 * default queue with real time. The checks cover order, with posted messages ahead of ticks, a
 * single tick when late, a timer killing itself from its callback, and one queue per thread.
 */
#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeMessageWaiter.h"

namespace ov8::platform {
namespace {

using std::chrono::milliseconds;

class MessageQueueTest : public testing::Test {
 protected:
  // zWaiter is built before zQueue, following declaration order, and handed to it as a unique_ptr,
  // so the raw pointer stays valid for the fixture's life.
  MessageQueueTest()
      : zWaiter(new FakeMessageWaiter(zClock)),
        zQueue(&zClock, std::unique_ptr<MessageWaiter>(zWaiter)) {}

  // Takes every message now available, as ids.
  std::vector<std::uint32_t> Drain() {
    std::vector<std::uint32_t> ids;
    Message message;
    // Peek removes the message it returns, which is why the loop ends; Dispatch then runs it, so
    // timer callbacks fire.
    while (zQueue.Peek(message)) {
      ids.push_back(message.Id);
      zQueue.Dispatch(message);
    }
    return ids;
  }

  FakeClock zClock;
  FakeMessageWaiter* zWaiter;  // owned by zQueue
  MessageQueue zQueue;
};

TEST_F(MessageQueueTest, PostedMessagesComeInOrder) {
  Message message;
  EXPECT_FALSE(zQueue.Peek(message));
  for (std::uint32_t id : {kUserMessage + 1, kUserMessage + 2, kUserMessage + 3}) {
    Message m;
    m.Id = id;
    zQueue.Post(std::move(m));
  }
  EXPECT_EQ(3u, zQueue.PendingCount());
  EXPECT_EQ((std::vector<std::uint32_t>{kUserMessage + 1, kUserMessage + 2, kUserMessage + 3}),
            Drain());
}

// A posted callable is dispatched by calling it, and a plain message goes to the handler set by
// SetHandler, both in posting order.
TEST_F(MessageQueueTest, DispatchRunsCallOrHandler) {
  std::vector<std::string> seen;
  zQueue.SetHandler(
      [&](const Message& m) { seen.push_back("handler " + std::to_string(m.LParam)); });
  zQueue.Post([&] { seen.push_back("call"); });
  Message m;
  m.Id = kUserMessage + 7;
  m.LParam = 42;
  zQueue.Post(std::move(m));
  Drain();
  EXPECT_EQ((std::vector<std::string>{"call", "handler 42"}), seen);
}

// PostQuit's argument travels in WParam. PumpOne returns true and sets quit for the quit message
// without dispatching it, and returns false when nothing is waiting.
TEST_F(MessageQueueTest, QuitIsTakenNotDispatched) {
  zQueue.PostQuit(3);
  Message message;
  ASSERT_TRUE(zQueue.Peek(message));
  EXPECT_EQ(kQuitMessage, message.Id);
  EXPECT_EQ(3u, message.WParam);
  zQueue.PostQuit();
  bool quit = false;
  EXPECT_TRUE(zQueue.PumpOne(&quit));
  EXPECT_TRUE(quit);
  EXPECT_FALSE(zQueue.PumpOne(&quit));
}

// The tick comes at exactly 1000 ms, not at 999, and the next one counts on from it.
TEST_F(MessageQueueTest, TimerTicksOnlyWhenDue) {
  int ticks = 0;
  zQueue.SetTimer(milliseconds(1000), [&] { ++ticks; });
  zClock.Advance(milliseconds(999));
  EXPECT_TRUE(Drain().empty());
  zClock.Advance(milliseconds(1));
  EXPECT_EQ(std::vector<std::uint32_t>{kTimerMessage}, Drain());
  EXPECT_EQ(1, ticks);
  zClock.Advance(milliseconds(1000));
  Drain();
  EXPECT_EQ(2, ticks);
}

// At 1050 ms ten intervals have passed, yet only one tick is delivered; the next is due 100 ms
// after it, at 1150.
TEST_F(MessageQueueTest, LateThreadGetsOneTickNotABacklog) {
  int ticks = 0;
  zQueue.SetTimer(milliseconds(100), [&] { ++ticks; });
  zClock.Advance(milliseconds(1050));
  Drain();
  EXPECT_EQ(1, ticks);
  // The next interval counts from the tick that was taken.
  zClock.Advance(milliseconds(99));
  Drain();
  EXPECT_EQ(1, ticks);
  zClock.Advance(milliseconds(1));
  Drain();
  EXPECT_EQ(2, ticks);
}

// The timer has been due since 10 ms, yet the posted call comes out first; a posted callable
// carries the id kUserMessage.
TEST_F(MessageQueueTest, PostedMessagesComeBeforeTicks) {
  zQueue.SetTimer(milliseconds(10), [] {});
  zClock.Advance(milliseconds(20));
  zQueue.Post([] {});
  EXPECT_EQ((std::vector<std::uint32_t>{kUserMessage, kTimerMessage}), Drain());
}

// A tick already taken by Peek is dropped by Dispatch once its timer has been killed, and a second
// kill returns false.
TEST_F(MessageQueueTest, KilledTimerDoesNotTick) {
  int ticks = 0;
  const TimerId timer = zQueue.SetTimer(milliseconds(10), [&] { ++ticks; });
  zClock.Advance(milliseconds(10));
  Message tick;
  ASSERT_TRUE(zQueue.Peek(tick));
  EXPECT_TRUE(zQueue.KillTimer(timer));
  zQueue.Dispatch(tick);  // taken before the kill: dropped
  zClock.Advance(milliseconds(100));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(0, ticks);
  EXPECT_FALSE(zQueue.KillTimer(timer));
}

// The first callback kills its own timer while it runs and sets a second one; each fires exactly
// once.
TEST_F(MessageQueueTest, CallbackMayKillItsOwnTimerAndSetAnother) {
  int first = 0;
  int second = 0;
  TimerId timer = 0;
  timer = zQueue.SetTimer(milliseconds(10), [&] {
    ++first;
    zQueue.KillTimer(timer);
    zQueue.SetTimer(milliseconds(5), [&] { ++second; });
  });
  zClock.Advance(milliseconds(10));
  Drain();
  zClock.Advance(milliseconds(5));
  Drain();
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, second);
}

// Each Wait asks for the smaller of its limit and the time left to the timer. After 100 ms of
// waiting, 200 of the 300 ms remain, so the third wait is 200. Once the timer is due, Wait returns
// without calling the waiter.
TEST_F(MessageQueueTest, WaitSleepsUntilNextTimerAtMost) {
  zQueue.SetTimer(milliseconds(300), [] {});
  zQueue.Wait(milliseconds(100));  // ends at once: SetTimer woke the waiter
  zQueue.Wait(milliseconds(100));
  zQueue.Wait(milliseconds(1000));
  EXPECT_EQ((std::vector<milliseconds>{milliseconds(100), milliseconds(100), milliseconds(200)}),
            zWaiter->Waits());
  zQueue.Wait(milliseconds(1000));  // the timer is due: no wait
  EXPECT_EQ(3u, zWaiter->Waits().size());
  EXPECT_EQ(std::vector<std::uint32_t>{kTimerMessage}, Drain());
}

// A waiting message makes Wait return without asking the waiter to sleep.
TEST_F(MessageQueueTest, WaitReturnsAtOnceWhenAMessageIsWaiting) {
  zQueue.Post([] {});
  zQueue.Wait(milliseconds(1000));
  EXPECT_TRUE(zWaiter->Waits().empty());
}

// A default-constructed queue on real time, whose Wait must end when another thread posts.
TEST(MessageQueueThreadsTest, PostFromAnotherThreadWakesTheWait) {
  MessageQueue queue;
  std::thread poster([&] { queue.Post([] {}); });
  Message message;
  // Bounded: the post ends the wait long before this.
  for (int i = 0; i < 100 && !queue.Peek(message); ++i) queue.Wait(milliseconds(10'000));
  poster.join();
  EXPECT_EQ(kUserMessage, message.Id);
}

TEST(MessageQueueThreadsTest, RealTimerTicksWhileThreadPumps) {
  MessageQueue queue;
  std::atomic<int> ticks{0};
  queue.SetTimer(milliseconds(5), [&] { ++ticks; });
  // The cap bounds the loop. Each Wait ends at the 5 ms timer, and PumpOne dispatches the tick.
  for (int i = 0; i < 10'000 && ticks < 3; ++i) {
    queue.Wait(milliseconds(1000));
    queue.PumpOne();
  }
  EXPECT_GE(ticks, 3);
}

// ThreadMessageQueue gives each thread its own queue and the same one on repeated calls, and the
// shared_ptr keeps a queue alive after its thread ends.
TEST(MessageQueueThreadsTest, EachThreadHasItsOwnQueue) {
  std::shared_ptr<MessageQueue> mine = ThreadMessageQueue();
  std::shared_ptr<MessageQueue> theirs;
  std::thread other([&] { theirs = ThreadMessageQueue(); });
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine, ThreadMessageQueue());
  theirs->Post([] {});  // its thread has ended: the post is kept, harmlessly
  EXPECT_EQ(1u, theirs->PendingCount());
}

// Four threads post 250 calls each, and the pump loop stops only once all 1000 have been
// dispatched.
TEST(MessageQueueThreadsTest, ManyPostersLoseNothing) {
  MessageQueue queue;
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) queue.Post([&] { ++done; });
    });
  }
  int pumped = 0;
  while (pumped < 1000) {
    queue.Wait(milliseconds(1000));
    while (queue.PumpOne()) ++pumped;
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(1000, done);
}

}  // namespace
}  // namespace ov8::platform
