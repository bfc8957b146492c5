/*
 * Runs the window's message loop when MayManage allows; otherwise shows kUserModeMessage through
 * the hook, if one is set.
 */
#include "manager/win/WinManagerEntry.h"

namespace ov8 {

int RunManager(const ManagerServices& aServices, const WindowHooks& aHooks) {
  if (MayManage(aServices)) {
    TfrmWebLinksmgr window(aServices, aHooks, true);
    window.Show();
    window.RunMessageLoop();
  } else if (aHooks.ShowMessage) {
    aHooks.ShowMessage(MessageKind::mkMessage, kUserModeMessage);
  }
  return 0;
}

}  // namespace ov8
