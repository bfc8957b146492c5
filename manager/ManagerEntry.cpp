/*
 * Runs the manager's window for an administrator, or otherwise shows the user-mode message when a
 * ShowMessage hook is set.
 */
#include "manager/ManagerEntry.h"

#include <QApplication>

namespace ov8 {

int RunManager(const ManagerServices& aServices, const WindowHooks& aHooks) {
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  if (MayManage(aServices)) {
    SetHintTiming(kHintPauseMs, kHintHidePauseMs);
    TfrmWebLinksmgr window(aServices, aHooks);
    window.show();
    QApplication::exec();
  } else if (aHooks.ShowMessage) {
    aHooks.ShowMessage(MessageKind::mkMessage, kUserModeMessage);
  }
  return 0;
}

}  // namespace ov8
