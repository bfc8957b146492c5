#include <windows.h>

#include <cstdlib>

#include "manager/ManagerPresenter.h"
#include "manager/win/WinManagerEntry.h"
#include "platform/Env.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovVariables.h"

// A desktop program: no console window.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The shared layers start before the manager's own entry, as in the engine.
  ov8::StartProcess(__argc, __argv, false, ov8::platform::Env::Default());
  // Shared components show their messages as the manager's message boxes.
  ov8::SetDialogHook([](const std::string& aText) {
    ov8::DesktopHooks().ShowMessage(ov8::MessageKind::mkMessage, aText);
  });
  return ov8::RunManager(ov8::ProcessManagerServices(ov8::platform::Env::Default()));
}
