#pragma once

#include "manager/ManagerPresenter.h"
#include "manager/win/WinManagerWindow.h"

namespace ov8 {

// The manager program after the shared layers have started: for an administrator, runs the
// window until it is closed; otherwise shows why it cannot go on and creates no window.
// Returns the exit code, always 0.
int RunManager(const ManagerServices& aServices, const WindowHooks& aHooks = DesktopHooks());

}  // namespace ov8
