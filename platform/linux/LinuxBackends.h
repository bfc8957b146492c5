#pragma once

#include <memory>

#include "platform/Env.h"

namespace ov8::platform {

// The Linux parts of SystemEnv(). Tests of the backend itself make their own; everything
// else reaches them through an Env.
std::unique_ptr<Clock> NewLinuxClock();
std::unique_ptr<Console> NewLinuxConsole();
std::unique_ptr<SystemInfo> NewLinuxSystemInfo();
std::unique_ptr<ServiceHost> NewLinuxServiceHost();
std::unique_ptr<ProcessResources> NewLinuxProcessResources();
std::unique_ptr<SystemJournal> NewLinuxJournal();
// An eventfd. Raises EOV8Error when it cannot be created.
std::unique_ptr<MessageWaiter> NewLinuxMessageWaiter();

}  // namespace ov8::platform
