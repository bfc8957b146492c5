#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utility/ocDateTime.h"
#include "platform/MessageQueue.h"

namespace ov8 {

class TAlarm;
class TClock;

using TClockEvent = std::function<void(TClock& aSender)>;
using TAlarmEvent = std::function<void(TAlarm& aSender)>;

// An alarm for a time of day. Trigger holds the alarm's own lock while its handler runs, so
// the handler never runs twice at once.
class TAlarm final {
 public:
  TAlarm(const std::string& aName, std::uint16_t aHour, std::uint16_t aMinute,
         TAlarmEvent aCallback);
  TAlarm(const TAlarm&) = delete;
  TAlarm& operator=(const TAlarm&) = delete;

  // Calls the handler (when set) with this alarm as sender; its errors pass to the caller.
  void Trigger();

  const std::string& Name() const { return zName; }
  std::uint16_t Hour() const { return zHour; }
  std::uint16_t Minute() const { return zMinute; }
  // The minute of the last firing; 99 until the alarm first fires.
  std::uint16_t Last() const { return zLast; }
  void SetLast(std::uint16_t aMinute) { zLast = aMinute; }

 private:
  std::recursive_mutex zAlarmCS;
  std::string zName;
  std::uint16_t zHour;
  std::uint16_t zMinute;
  std::uint16_t zLast = 99;
  TAlarmEvent zOnAlarm;
};

// A clock that keeps the current local time and UTC, ticks every second through a timer of
// the message queue of the thread that created it, and calls handlers every second, minute
// and hour and alarms at a time of day. Ticks, handlers and alarms run only while that thread
// pumps its queue. Use (and destroy) a clock on its own thread only.
//
// A tick sets UTC to the current UTC; DT is UTC minus the time-zone bias, i.e. local time.
// Second handlers run on every tick, minute handlers (and at minute 0 hour handlers) and
// alarms only on a tick that falls on second 0. An error raised by a handler skips the rest of
// that handler list for the tick; an error raised by an alarm ends the tick. Nothing is logged.
class TClock final {
 public:
  // On the calling thread's queue (platform::ThreadMessageQueue()).
  TClock();
  // On aQueue, which the creating thread pumps.
  explicit TClock(std::shared_ptr<platform::MessageQueue> aQueue);
  ~TClock();
  TClock(const TClock&) = delete;
  TClock& operator=(const TClock&) = delete;

  // Local time; writing it sets UTC to aValue plus the bias. Holds until the next tick.
  TDateTime DT() const { return zUTC.load() - zTZB.load(); }
  void SetDT(TDateTime aValue) { zUTC = aValue + zTZB.load(); }
  TDateTime UTC() const { return zUTC.load(); }
  void SetUTC(TDateTime aValue) { zUTC = aValue; }
  // Minutes that local time is ahead of UTC (600 at UTC+10).
  int TZBmin() const;

  std::uint16_t Year() const;
  std::uint16_t Month() const;
  std::uint16_t Day() const;
  std::uint16_t Hour() const;
  std::uint16_t Minute() const;

  // Append a handler; an empty one is ignored, the same one added twice is called twice.
  void AddOnSecond(TClockEvent aEvent);
  void AddOnMinute(TClockEvent aEvent);
  void AddOnHour(TClockEvent aEvent);

  // Ignored unless aEvent is set, aHour < 24 and aMinute < 60. A name already present is
  // added again (both alarms fire).
  void AddAlarm(const std::string& aName, std::uint16_t aHour, std::uint16_t aMinute,
                TAlarmEvent aEvent);
  // Removes every alarm named aName, ignoring case.
  void RemoveAlarm(const std::string& aName);
  void ClearAlarms();
  int AlarmCount() const { return static_cast<int>(zAlarms.size()); }

  // Midnight of the first day of the current year, the next year, the current month and the
  // next month of DT.
  TDateTime StartThisYear() const;
  TDateTime StartNextYear() const;
  TDateTime StartThisMonth() const;
  TDateTime StartNextMonth() const;

 private:
  void xxTick();
  static bool xxCallAll(std::vector<TClockEvent> aList, TClock& aSender);

  std::shared_ptr<platform::MessageQueue> zQueue;
  platform::TimerId zTicker = 0;
  // Atomic: a clock shared in a record is read on other threads while its owner sets it.
  std::atomic<TDateTime> zTZB{0};  // UTC minus local time, in days
  std::atomic<TDateTime> zUTC{0};
  std::vector<TClockEvent> zOnSecond;
  std::vector<TClockEvent> zOnMinute;
  std::vector<TClockEvent> zOnHour;
  std::vector<std::shared_ptr<TAlarm>> zAlarms;
};

}  // namespace ov8
