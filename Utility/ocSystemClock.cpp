#include "Utility/ocSystemClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Utility/ocTextConv.h"

namespace ov8 {

namespace {

constexpr std::chrono::milliseconds kTickInterval(1000);

TDateTime CurrentBias() { return TimeZoneBiasMinutes() / 1440.0; }

}  // namespace

// ---- TAlarm ----

TAlarm::TAlarm(const std::string& aName, std::uint16_t aHour, std::uint16_t aMinute,
               TAlarmEvent aCallback)
    : zName(aName), zHour(aHour), zMinute(aMinute), zOnAlarm(std::move(aCallback)) {}

void TAlarm::Trigger() {
  std::lock_guard lock(zAlarmCS);
  if (zOnAlarm) zOnAlarm(*this);
}

// ---- TClock ----

TClock::TClock() : TClock(platform::ThreadMessageQueue()) {}

TClock::TClock(std::shared_ptr<platform::MessageQueue> aQueue) : zQueue(std::move(aQueue)) {
  zTZB = CurrentBias();
  zUTC = NowLocal() + zTZB;
  zTicker = zQueue->SetTimer(kTickInterval, [this] { xxTick(); });
}

TClock::~TClock() { zQueue->KillTimer(zTicker); }

int TClock::TZBmin() const { return static_cast<int>(std::lround(-1440.0 * zTZB.load())); }

std::uint16_t TClock::Year() const { return static_cast<std::uint16_t>(DecodeDateTime(DT()).Year); }
std::uint16_t TClock::Month() const {
  return static_cast<std::uint16_t>(DecodeDateTime(DT()).Month);
}
std::uint16_t TClock::Day() const { return static_cast<std::uint16_t>(DecodeDateTime(DT()).Day); }
std::uint16_t TClock::Hour() const { return static_cast<std::uint16_t>(DecodeDateTime(DT()).Hour); }
std::uint16_t TClock::Minute() const {
  return static_cast<std::uint16_t>(DecodeDateTime(DT()).Minute);
}

void TClock::AddOnSecond(TClockEvent aEvent) {
  if (aEvent) zOnSecond.push_back(std::move(aEvent));
}
void TClock::AddOnMinute(TClockEvent aEvent) {
  if (aEvent) zOnMinute.push_back(std::move(aEvent));
}
void TClock::AddOnHour(TClockEvent aEvent) {
  if (aEvent) zOnHour.push_back(std::move(aEvent));
}

void TClock::AddAlarm(const std::string& aName, std::uint16_t aHour, std::uint16_t aMinute,
                      TAlarmEvent aEvent) {
  if (!aEvent || aHour >= 24 || aMinute >= 60) return;
  zAlarms.push_back(std::make_shared<TAlarm>(aName, aHour, aMinute, std::move(aEvent)));
}

void TClock::RemoveAlarm(const std::string& aName) {
  std::erase_if(zAlarms,
                [&](const std::shared_ptr<TAlarm>& a) { return SameText(a->Name(), aName); });
}

void TClock::ClearAlarms() { zAlarms.clear(); }

TDateTime TClock::StartThisYear() const { return EncodeDate(Year(), 1, 1); }
TDateTime TClock::StartNextYear() const { return EncodeDate(Year() + 1, 1, 1); }
TDateTime TClock::StartThisMonth() const { return EncodeDate(Year(), Month(), 1); }
TDateTime TClock::StartNextMonth() const {
  const int month = Month();
  return month == 12 ? EncodeDate(Year() + 1, 1, 1) : EncodeDate(Year(), month + 1, 1);
}

// Takes a copy, so that a handler may add handlers without upsetting the loop.
bool TClock::xxCallAll(std::vector<TClockEvent> aList, TClock& aSender) {
  try {
    for (const TClockEvent& handler : aList) handler(aSender);
    return true;
  } catch (...) {
    return false;  // the rest of the list waits for the next tick
  }
}

void TClock::xxTick() {
  // The bias is read again on every tick, so that UTC stays right across a change of
  // daylight saving in a long-running process.
  const std::int64_t localMs = LocalNowUnixMs();
  zTZB = CurrentBias();
  zUTC = UnixMsToDateTime(localMs) + zTZB;
  const platform::LocalTime now = DecodeDateTime(UnixMsToDateTime(localMs));

  xxCallAll(zOnSecond, *this);
  if (now.Second != 0) return;
  xxCallAll(zOnMinute, *this);
  if (now.Minute == 0) xxCallAll(zOnHour, *this);

  // A copy, so that an alarm's handler may remove alarms, itself included.
  const std::vector<std::shared_ptr<TAlarm>> alarms = zAlarms;
  try {
    for (const std::shared_ptr<TAlarm>& entry : alarms) {
      TAlarm& alarm = *entry;
      if (alarm.Hour() == now.Hour && alarm.Minute() == now.Minute && alarm.Last() != now.Minute) {
        alarm.SetLast(static_cast<std::uint16_t>(now.Minute));
        alarm.Trigger();
      }
    }
  } catch (...) {
    // An alarm's error ends the tick; alarms have nowhere to report to.
  }
}

}  // namespace ov8
