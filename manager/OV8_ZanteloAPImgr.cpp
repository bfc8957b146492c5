#include <QApplication>

#include "manager/ManagerEntry.h"
#include "manager/ManagerPresenter.h"
#include "manager/OV8_ZanteloAPImgr_main.h"
#include "platform/Env.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovVariables.h"

int main(int argc, char** argv) {
  // The shared layers start before the manager's own entry, as in the engine.
  ov8::StartProcess(argc, argv, false, ov8::platform::Env::Default());
  QApplication app(argc, argv);
  // Shared components show their messages as the manager's message boxes.
  ov8::SetDialogHook([](const std::string& aText) {
    ov8::DesktopHooks().ShowMessage(ov8::MessageKind::mkMessage, aText);
  });
  return ov8::RunManager(ov8::ProcessManagerServices(ov8::platform::Env::Default()));
}
