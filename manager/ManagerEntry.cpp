#include "manager/ManagerEntry.h"

#include <QApplication>

namespace ov8 {

int RunManager(ManagerBackend& aBackend, const WindowHooks& aHooks) {
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  if (aBackend.IsAdministrator()) {
    SetHintTiming(100, 10000);
    TfrmWebLinksmgr window(aBackend, aHooks);
    window.show();
    QApplication::exec();
  } else if (aHooks.ShowMessage) {
    aHooks.ShowMessage(MessageKind::mkMessage,
                       "Running in \"User\" mode\rYou must use \"Run as Administrator\"\r"
                       "Cannot continue");
  }
  return 0;
}

}  // namespace ov8
