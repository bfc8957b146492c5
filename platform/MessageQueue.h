#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Clock.h"

namespace ov8::platform {

// One message of a thread's queue.
struct Message {
  std::uint32_t Id = 0;      // kQuitMessage, kTimerMessage or an id from kUserMessage up
  std::uint64_t WParam = 0;  // the timer id of a timer message, the exit code of a quit
  std::int64_t LParam = 0;
  std::function<void()> Call;  // run by Dispatch when set
};

inline constexpr std::uint32_t kQuitMessage = 0x0012;
inline constexpr std::uint32_t kTimerMessage = 0x0113;
inline constexpr std::uint32_t kUserMessage = 0x0400;

// The OS part of a queue: lets the owning thread sleep until a message is posted.
class MessageWaiter {
 public:
  virtual ~MessageWaiter() = default;
  // Blocks until Wake has been called since the last Wait returned, or aTimeout has passed.
  // Called by the owning thread only.
  virtual void Wait(std::chrono::milliseconds aTimeout) = 0;
  // Safe from any thread.
  virtual void Wake() = 0;
};

using TimerId = std::uint64_t;

// A thread's message queue: messages posted from any thread, and timers whose tick becomes a
// message when the owning thread looks at its queue and the timer is due. A timer never has
// more than one tick pending: a thread that pumps late gets one tick, not a backlog. Ticks
// come after posted messages. All methods are safe from any thread; Peek, Wait and Dispatch
// are meant for the owning thread, which is the one that runs the timer callbacks.
class MessageQueue final {
 public:
  // aClock gives the monotonic time of the timers, aWaiter the way to sleep; when none is
  // given, Env::Default()'s clock and a waiter it makes.
  explicit MessageQueue(Clock* aClock = nullptr, std::unique_ptr<MessageWaiter> aWaiter = nullptr);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  ~MessageQueue();

  void Post(Message aMessage);
  void Post(std::function<void()> aCall);
  // Posts kQuitMessage with the exit code in WParam.
  void PostQuit(int aExitCode = 0);

  // Takes the next message: the oldest posted one, else the tick of the timer that has been due
  // longest (the timer then starts its next interval). False when there is none.
  bool Peek(Message& aMessage);
  // Sleeps until a message is posted, a timer falls due or aTimeout passes. Returns at once
  // when a message is waiting.
  void Wait(std::chrono::milliseconds aTimeout);
  // A timer message runs the timer's callback (nothing if it has been killed since); a message
  // with a Call runs it; any other message goes to the handler set by SetHandler. Errors
  // raised by a callback pass to the caller.
  void Dispatch(const Message& aMessage);
  // Peek and Dispatch one message; false when there was none. A quit message is only taken,
  // not dispatched, and reported through aQuit.
  bool PumpOne(bool* aQuit = nullptr);

  void SetHandler(std::function<void(const Message&)> aHandler);

  // A timer that ticks every aInterval (at least 1 ms), first aInterval from now. Returns its
  // id (never 0).
  TimerId SetTimer(std::chrono::milliseconds aInterval, std::function<void()> aOnTick);
  // Stops the timer and drops its pending tick. False when there is no such timer.
  bool KillTimer(TimerId aTimer);
  // Number of messages posted and not yet taken (timer ticks not counted).
  std::size_t PendingCount() const;

 private:
  struct TTimer {
    std::chrono::milliseconds Interval{0};
    std::chrono::steady_clock::time_point Due;
    std::shared_ptr<std::function<void()>> OnTick;
  };

  Clock& zClock;
  std::unique_ptr<MessageWaiter> zWaiter;
  mutable std::mutex zLock;
  std::deque<Message> zPosted;
  std::map<TimerId, TTimer> zTimers;
  TimerId zNextTimer = 1;
  std::function<void(const Message&)> zHandler;
};

// The calling thread's queue, created on first use. Hand the pointer to other threads so that
// they can post to it; it stays valid for them after the thread ends.
std::shared_ptr<MessageQueue> ThreadMessageQueue();
// Tests give a thread a queue of their own making (nullptr: a default queue at next use).
void SetThreadMessageQueue(std::shared_ptr<MessageQueue> aQueue);

}  // namespace ov8::platform
