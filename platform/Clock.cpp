#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace ov8::platform {

void StopSignal::Request() {
  bool first = false;
  {
    std::lock_guard lock(zLock);
    first = !zRequested;
    zRequested = true;
  }
  zChanged.notify_all();
  if (!first) return;
  std::lock_guard calls(zCallLock);
  for (auto& [id, call] : zCalls) call();
}

bool StopSignal::Requested() const {
  std::lock_guard lock(zLock);
  return zRequested;
}

void StopSignal::Reset() {
  std::lock_guard lock(zLock);
  zRequested = false;
}

bool StopSignal::WaitFor(std::chrono::milliseconds aTime) const {
  std::unique_lock lock(zLock);
  return zChanged.wait_for(lock, aTime, [this] { return zRequested; });
}

StopSignal::Subscription StopSignal::OnRequest(std::function<void()> aCall) const {
  std::lock_guard calls(zCallLock);
  // A request that comes after this check finds the call registered; one before it is seen here.
  if (Requested()) {
    aCall();
    return {};
  }
  const std::uint64_t id = zNextCall++;
  zCalls.emplace(id, std::move(aCall));
  return Subscription(this, id);
}

StopSignal::Subscription::Subscription(Subscription&& aOther) noexcept
    : zSignal(aOther.zSignal), zId(aOther.zId) {
  aOther.zSignal = nullptr;
}

StopSignal::Subscription& StopSignal::Subscription::operator=(Subscription&& aOther) noexcept {
  if (this != &aOther) {
    Drop();
    zSignal = aOther.zSignal;
    zId = aOther.zId;
    aOther.zSignal = nullptr;
  }
  return *this;
}

StopSignal::Subscription::~Subscription() { Drop(); }

void StopSignal::Subscription::Drop() {
  if (!zSignal) return;
  std::lock_guard calls(zSignal->zCallLock);
  zSignal->zCalls.erase(zId);
  zSignal = nullptr;
}

namespace {

std::atomic<std::uint64_t> gNextClockId{1};

// The last second a thread had broken down. Nothing to destroy, so a plain thread_local.
struct KeptSecond {
  std::uint64_t Clock = 0;  // none yet
  std::chrono::sys_seconds::rep Second = 0;
  LocalTime Local;
  int Bias = 0;
};
thread_local KeptSecond tKept;

}  // namespace

OsClock::OsClock() : zId(gNextClockId.fetch_add(1, std::memory_order_relaxed)) {}

bool OsClock::KeptBreakDown(std::chrono::sys_seconds aSecond, LocalTime& aLocal, int& aBias) {
  KeptSecond& kept = tKept;
  const auto second = aSecond.time_since_epoch().count();
  if (kept.Clock != zId || kept.Second != second) {
    // A failure is not kept: the next call asks again.
    LocalTime local;
    int bias = 0;
    if (!BreakDown(aSecond, local, bias)) return false;
    kept = {zId, second, local, bias};
  }
  aLocal = kept.Local;
  aBias = kept.Bias;
  return true;
}

std::chrono::system_clock::time_point OsClock::Now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point OsClock::MonotonicNow() {
#ifdef _WIN32
  // Never before a time given earlier: the performance counter behind steady_clock may step
  // back a little under wine when a thread moves to another processor (a test saw it once).
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto latest = zLatest.load(std::memory_order_relaxed);
  while (latest < now && !zLatest.compare_exchange_weak(latest, now, std::memory_order_relaxed)) {
  }
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(std::max(latest, now)));
#else
  return std::chrono::steady_clock::now();
#endif
}

LocalTime OsClock::ToLocal(std::chrono::system_clock::time_point aMoment) {
  const auto second = std::chrono::floor<std::chrono::seconds>(aMoment);
  LocalTime local;
  int bias = 0;
  if (!KeptBreakDown(second, local, bias)) return {};
  local.Millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(aMoment - second).count());
  return local;
}

int OsClock::TimeZoneBiasMinutesAt(std::chrono::system_clock::time_point aMoment) {
  LocalTime local;
  int bias = 0;
  return KeptBreakDown(std::chrono::floor<std::chrono::seconds>(aMoment), local, bias) ? bias : 0;
}

bool OsClock::SleepFor(std::chrono::milliseconds aTime, const StopSignal* aStop) {
  if (aStop == nullptr) {
    std::this_thread::sleep_for(aTime);
    return true;
  }
  return !aStop->WaitFor(aTime);
}

}  // namespace ov8::platform
