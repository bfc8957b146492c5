#pragma once

#include "manager/ManagerPresenter.h"
#include "manager/OV8_ZanteloAPImgr_main.h"

namespace ov8 {

// The manager program after the shared layers have started and the application object
// exists: sets the application title and, for an administrator, the hint timing, then runs
// the window until it is closed. Without administrator rights it shows why it cannot go on
// and creates no window. Returns the exit code, always 0. GUI thread only.
int RunManager(const ManagerServices& aServices, const WindowHooks& aHooks = DesktopHooks());

}  // namespace ov8
