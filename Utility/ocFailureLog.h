#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "Utility/ocLog.h"
#include "platform/Clock.h"
#include "platform/Env.h"

namespace ov8 {

// Failures that the calls keep silent toward their callers (the WebLinks client's empty
// list, the library-server link's false) said in the log all the same, so that an
// administrator sees why searches come back empty: each kind of failure at most once per
// interval (a minute), at level 1 as "   ERROR  : " and the reason, with the number of
// repeats since its last line. Safe from several threads.
class TFailureLog final {
 public:
  TFailureLog(TAppLog& aLog, platform::Clock& aClock,
              std::chrono::milliseconds aInterval = std::chrono::minutes(1));
  TFailureLog(const TFailureLog&) = delete;
  TFailureLog& operator=(const TFailureLog&) = delete;

  // One failure of aKind (what tells failures apart, such as "HTTP 401"); aText says it.
  void Report(const std::string& aKind, const std::string& aText);

 private:
  struct Kind {
    std::chrono::steady_clock::time_point Logged;
    long Repeats = 0;
  };

  TAppLog& zLog;
  platform::Clock& zClock;
  std::chrono::milliseconds zInterval;
  std::mutex zLock;
  std::map<std::string, Kind> zKinds;
};

// The process's failure log, on AppLog() and the system's clock.
TFailureLog& FailureLog();

}  // namespace ov8
