#include "Utility/ocFailureLog.h"

#include <fmt/format.h>

namespace ov8 {

TFailureLog::TFailureLog(TAppLog& aLog, platform::Clock& aClock,
                         std::chrono::milliseconds aInterval)
    : zLog(aLog), zClock(aClock), zInterval(aInterval) {}

void TFailureLog::Report(const std::string& aKind, const std::string& aText) {
  const auto now = zClock.MonotonicNow();
  long repeats = 0;
  {
    std::lock_guard guard(zLock);
    auto [kind, first] = zKinds.try_emplace(aKind);
    if (!first && now - kind->second.Logged < zInterval) {
      ++kind->second.Repeats;
      return;
    }
    repeats = kind->second.Repeats;
    kind->second = Kind{now, 0};
  }
  // Logged outside our lock: the log has its own, and a log that fails raises nothing.
  zLog.Log(1, repeats == 0
                  ? "   ERROR  : " + aText
                  : fmt::format("   ERROR  : {} ({} more since the last line of this kind)", aText,
                                repeats));
}

TFailureLog& FailureLog() {
  // The system's clock, which lives as long as the process, whatever a test installs.
  static TFailureLog instance(AppLog(), platform::SystemEnv().GetClock());
  return instance;
}

}  // namespace ov8
