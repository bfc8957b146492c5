// Shows the manager window on the fakes and saves a picture of it, as the X server shows it:
// manager_screenshot OUTPUT.png (run under xvfb-run).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "manager/OV8_ZanteloAPImgr_main.h"
#include "platform/ServiceManager.h"
#include "tests/manager/ManagerTestBed.h"
#include "tests/manager/RecordedMessages.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: manager_screenshot OUTPUT.png\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  ov8::testing::ManagerTestBed bed;
  bed.InstallService(ov8::platform::kServiceRunning);
  ov8::testing::RecordedMessages messages;
  ov8::SetHintTiming(ov8::kHintPauseMs, ov8::kHintHidePauseMs);
  ov8::TfrmWebLinksmgr window(bed.Services(), messages.Hooks());
  window.move(20, 20);
  window.show();
  window.Timer1Timer();
  int result = 1;
  // Give the server time to map and paint the window before grabbing it.
  QTimer::singleShot(1000, [&] {
    const QRect frame = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    result = shot.save(output, "PNG") ? 0 : 1;
    app.quit();
  });
  app.exec();
  return result;
}
