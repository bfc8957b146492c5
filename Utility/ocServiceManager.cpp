#include "Utility/ocServiceManager.h"

#include <algorithm>
#include <optional>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/ServiceManager.h"

namespace ov8 {

namespace {

using platform::ServiceConnection;
using platform::ServiceManager;
using platform::ServiceStatusRecord;

// A pending state reported without a wait hint is looked at again after this long, so the
// wait neither spins nor stops counting towards its limit.
constexpr std::chrono::milliseconds kNoHintPoll{100};

bool IsPending(std::uint32_t aState) {
  return aState == platform::kServiceStartPending || aState == platform::kServiceStopPending ||
         aState == platform::kServiceContinuePending || aState == platform::kServicePausePending;
}

// Polls at the service's own wait hint until aTarget. Besides the target, a failed query and a
// falling checkpoint, the wait also ends on a settled state other than the target (a start that
// failed) and after kServiceWaitLimit of sleeping (a service stuck in a pending state).
ServiceStatusRecord xxWaitForState(platform::Clock& aClock, ServiceConnection& aConnection,
                                   const std::string& aService, ServiceStatusRecord aStatus,
                                   std::uint32_t aTarget) {
  std::chrono::milliseconds slept{0};
  while (aStatus.CurrentState != aTarget && IsPending(aStatus.CurrentState) &&
         slept < kServiceWaitLimit) {
    const std::uint32_t checkPoint = aStatus.CheckPoint;
    std::chrono::milliseconds hint{aStatus.WaitHint};
    if (hint.count() == 0) hint = kNoHintPoll;
    hint = std::min(hint, kServiceWaitLimit - slept);
    aClock.SleepFor(hint);
    slept += hint;
    std::optional<ServiceStatusRecord> next = aConnection.QueryStatus(aService);
    if (!next) break;
    aStatus = *next;
    if (aStatus.CheckPoint < checkPoint) break;
  }
  return aStatus;
}

// Sends the stop or start request and waits for aTarget; true when the last known state is
// aTarget. A manager or service that cannot be reached, and a refused request, give false.
bool xxRequestAndWait(platform::Env& aEnv, const std::string& aComputer,
                      const std::string& aService,
                      bool (ServiceConnection::*aRequest)(const std::string&),
                      std::uint32_t aTarget) {
  try {
    auto connection = aEnv.GetServiceManager().Connect(aComputer);
    if (!((*connection).*aRequest)(aService)) return false;
    auto status = connection->QueryStatus(aService);
    if (!status) return false;
    return xxWaitForState(aEnv.GetClock(), *connection, aService, *status, aTarget).CurrentState ==
           aTarget;
  } catch (const EOV8Error&) {
    return false;
  }
}

}  // namespace

std::string ServiceStateText(std::uint32_t aState) {
  switch (aState) {
    case platform::kServiceStopped:
      return "Stopped";
    case platform::kServiceStartPending:
      return "Starting";
    case platform::kServiceStopPending:
      return "Stopping";
    case platform::kServiceRunning:
      return "Running";
    case platform::kServiceContinuePending:
      return "Resuming";
    case platform::kServicePausePending:
      return "Pausing";
    case platform::kServicePaused:
      return "Paused";
    default:
      return "Not Installed";
  }
}

std::uint32_t ServiceStatus(platform::Env& aEnv, const std::string& aComputer,
                            const std::string& aService, std::string& aStateText) {
  std::uint32_t state = platform::kServiceNotInstalled;
  try {
    auto connection = aEnv.GetServiceManager().Connect(aComputer);
    if (auto status = connection->QueryStatus(aService)) state = status->CurrentState;
  } catch (const EOV8Error&) {
    state = platform::kServiceNotInstalled;
  }
  aStateText = ServiceStateText(state);
  return state;
}

bool ServiceRunning(platform::Env& aEnv, const std::string& aComputer,
                    const std::string& aService) {
  std::string text;
  return ServiceStatus(aEnv, aComputer, aService, text) == platform::kServiceRunning;
}

bool ServiceStop(platform::Env& aEnv, const std::string& aComputer, const std::string& aService) {
  return xxRequestAndWait(aEnv, aComputer, aService, &ServiceConnection::Stop,
                          platform::kServiceStopped);
}

bool ServiceStart(platform::Env& aEnv, const std::string& aComputer, const std::string& aService) {
  if (ServiceRunning(aEnv, aComputer, aService)) ServiceStop(aEnv, aComputer, aService);
  return xxRequestAndWait(aEnv, aComputer, aService, &ServiceConnection::Start,
                          platform::kServiceRunning);
}

}  // namespace ov8
