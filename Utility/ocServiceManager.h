#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Env.h"

namespace ov8 {

// Query, stop and start a service through aEnv's service manager, waiting on aEnv's clock.
// The computer is empty for this computer; the service is
// its key name. The routines keep nothing between calls, never raise, and block the caller
// for their waits. State codes: 0 not installed (or cannot be queried), 1 stopped,
// 2 starting, 3 stopping, 4 running, 5 resuming, 6 pausing, 7 paused.

// How long ServiceStop and ServiceStart each wait at most for the target state, counted in
// the time slept between status queries.
inline constexpr std::chrono::milliseconds kServiceWaitLimit{30000};

// The state code, with its text in aStateText ("Running", ...; "Not Installed" for 0 and for
// any code that is not a state).
std::uint32_t ServiceStatus(platform::Env& aEnv, const std::string& aComputer,
                            const std::string& aService, std::string& aStateText);

// ServiceStatus gives 4.
bool ServiceRunning(platform::Env& aEnv, const std::string& aComputer, const std::string& aService);

// Asks the service to stop and waits; true when its last known state is stopped (also when it
// was not running).
bool ServiceStop(platform::Env& aEnv, const std::string& aComputer, const std::string& aService);

// Stops a running service first, then asks for a start and waits; true when its last known
// state is running.
bool ServiceStart(platform::Env& aEnv, const std::string& aComputer, const std::string& aService);

// The text of a state code.
std::string ServiceStateText(std::uint32_t aState);

}  // namespace ov8
