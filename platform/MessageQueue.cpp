/*
 * Implements a thread's message queue: Post and SetTimer fill a deque and a timer map under one
 * mutex and wake the waiter, while the owning thread loops over Wait and PumpOne, which takes a
 * message through Peek and runs it through Dispatch. Peek hands out posted messages before any
 * timer tick. Callbacks and the handler are copied out under the lock and run after it is
 * released, so they may call back into the queue.
 */
#include "platform/MessageQueue.h"

#include <algorithm>

#include "platform/Env.h"
#include "platform/PerThread.h"

namespace ov8::platform {

// zClock is a reference, so a clock passed in must outlive the queue.
MessageQueue::MessageQueue(Clock* aClock, std::unique_ptr<MessageWaiter> aWaiter)
    : zClock(aClock ? *aClock : Env::Default().GetClock()),
      zWaiter(aWaiter ? std::move(aWaiter) : Env::Default().NewMessageWaiter()) {}

MessageQueue::~MessageQueue() = default;

void MessageQueue::Post(Message aMessage) {
  {
    std::lock_guard lock(zLock);
    zPosted.push_back(std::move(aMessage));
  }
  zWaiter->Wake();
}

void MessageQueue::Post(std::function<void()> aCall) {
  Message message;
  message.Id = kUserMessage;
  message.Call = std::move(aCall);
  Post(std::move(message));
}

void MessageQueue::PostQuit(int aExitCode) {
  Message message;
  message.Id = kQuitMessage;
  // Casting through int64 sign-extends the code: -1 is stored as 0xFFFFFFFFFFFFFFFF, and casting
  // it back to int64 and then int gives -1 again.
  message.WParam = static_cast<std::uint64_t>(static_cast<std::int64_t>(aExitCode));
  Post(std::move(message));
}

bool MessageQueue::Peek(Message& aMessage) {
  std::lock_guard lock(zLock);
  if (!zPosted.empty()) {
    aMessage = std::move(zPosted.front());
    zPosted.pop_front();
    return true;
  }
  const auto now = zClock.MonotonicNow();
  auto due = zTimers.end();
  for (auto it = zTimers.begin(); it != zTimers.end(); ++it) {
    // Picks the earliest Due among the timers that are due: at now=100, with Due values of 90 and
    // 95, the 90 timer ticks first and the other is still due at the next Peek.
    if (it->second.Due <= now && (due == zTimers.end() || it->second.Due < due->second.Due)) {
      due = it;
    }
  }
  if (due == zTimers.end()) return false;
  // The next interval counts from now, so a late pump does not leave a backlog of ticks.
  due->second.Due = now + due->second.Interval;
  aMessage = Message();
  aMessage.Id = kTimerMessage;
  aMessage.WParam = due->first;
  return true;
}

void MessageQueue::Wait(std::chrono::milliseconds aTimeout) {
  std::chrono::milliseconds timeout = aTimeout;
  {
    std::lock_guard lock(zLock);
    // A waiting message or an overdue timer leaves nothing to sleep for.
    if (!zPosted.empty()) return;
    const auto now = zClock.MonotonicNow();
    for (const auto& [id, timer] : zTimers) {
      if (timer.Due <= now) return;
      // Round up so that the wait does not end just before the timer is due.
      const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(timer.Due - now);
      timeout = std::min(timeout, untilDue);
    }
  }
  // aTimeout is the upper bound, lowered to the nearest timer's due time.
  if (timeout.count() > 0) zWaiter->Wait(timeout);
}

void MessageQueue::Dispatch(const Message& aMessage) {
  if (aMessage.Id == kTimerMessage) {
    std::shared_ptr<std::function<void()>> onTick;
    {
      std::lock_guard lock(zLock);
      // The timer is looked up again at dispatch, so one killed between Peek and Dispatch runs
      // nothing; the shared_ptr copy keeps the callback alive if the callback kills its own timer.
      const auto it = zTimers.find(aMessage.WParam);
      if (it != zTimers.end()) onTick = it->second.OnTick;
    }
    // Called without the lock, so that the callback may set and kill timers.
    if (onTick && *onTick) (*onTick)();
    return;
  }
  // A set Call wins over any Id, so such messages never reach the handler.
  if (aMessage.Call) {
    aMessage.Call();
    return;
  }
  std::function<void(const Message&)> handler;
  {
    std::lock_guard lock(zLock);
    // A copy, so that the handler can call SetHandler while it runs.
    handler = zHandler;
  }
  if (handler) handler(aMessage);
}

bool MessageQueue::PumpOne(bool* aQuit) {
  Message message;
  if (!Peek(message)) return false;
  if (message.Id == kQuitMessage) {
    if (aQuit) *aQuit = true;
    return true;
  }
  Dispatch(message);
  return true;
}

void MessageQueue::SetHandler(std::function<void(const Message&)> aHandler) {
  std::lock_guard lock(zLock);
  zHandler = std::move(aHandler);
}

TimerId MessageQueue::SetTimer(std::chrono::milliseconds aInterval, std::function<void()> aOnTick) {
  TimerId id;
  {
    std::lock_guard lock(zLock);
    // Ids start at 1 and only grow, so 0 never names a timer and a killed id is not handed out
    // again.
    id = zNextTimer++;
    TTimer timer;
    // A zero or negative interval becomes 1 ms, so Due always moves forward after a tick.
    timer.Interval = std::max(aInterval, std::chrono::milliseconds(1));
    timer.Due = zClock.MonotonicNow() + timer.Interval;
    timer.OnTick = std::make_shared<std::function<void()>>(std::move(aOnTick));
    zTimers.emplace(id, std::move(timer));
  }
  // A waiting thread must recompute how long it may sleep.
  zWaiter->Wake();
  return id;
}

bool MessageQueue::KillTimer(TimerId aTimer) {
  std::lock_guard lock(zLock);
  // Ticks are made from the map only when Peek runs, so erasing the timer also drops any tick not
  // yet taken.
  return zTimers.erase(aTimer) != 0;
}

std::size_t MessageQueue::PendingCount() const {
  std::lock_guard lock(zLock);
  return zPosted.size();
}

std::shared_ptr<MessageQueue> ThreadMessageQueue() {
  auto& queue = PerThread<std::shared_ptr<MessageQueue>>();
  // Other threads holding a copy of the pointer keep the queue alive after this thread's slot is
  // destroyed.
  if (!queue) queue = std::make_shared<MessageQueue>();
  return queue;
}

void SetThreadMessageQueue(std::shared_ptr<MessageQueue> aQueue) {
  PerThread<std::shared_ptr<MessageQueue>>() = std::move(aQueue);
}

}  // namespace ov8::platform
