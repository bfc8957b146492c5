#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/MessageQueue.h"
#include "platform/ProcessResources.h"
#include "platform/ServiceHost.h"
#include "platform/SystemInfo.h"
#include "platform/SystemJournal.h"

namespace ov8::platform {

// The Windows parts of SystemEnv(). Tests of the backend itself make their own; everything
// else reaches them through an Env.
std::unique_ptr<Clock> NewWinClock();
std::unique_ptr<Console> NewWinConsole();
std::unique_ptr<SystemInfo> NewWinSystemInfo();
std::unique_ptr<ServiceHost> NewWinServiceHost();
std::unique_ptr<ProcessResources> NewWinProcessResources();
std::unique_ptr<SystemJournal> NewWinJournal();
// In the service's main routine: registers the control handler under aName; false when the
// process was not started as that service.
bool RegisterWinServiceControl(const std::string& aName);
// Reports a state (and the exit code with the stopped state) to the service control manager.
void ReportWinServiceState(std::uint32_t aState, std::uint32_t aExitCode = 0);
// An auto-reset event. Raises EOV8Error when it cannot be created.
std::unique_ptr<MessageWaiter> NewWinMessageWaiter();

}  // namespace ov8::platform
