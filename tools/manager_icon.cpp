// Draws the manager's icon, the floppy disk of its window's buttons, as a PNG of the given
// size. Run at build time; needs no display:
//
//   manager_icon SIZE OUTPUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "manager/OV8_ZanteloAPImgr_main.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) < 16) {
    std::fprintf(stderr, "usage: manager_icon SIZE OUTPUT.png (SIZE 16 or more)\n");
    return 2;
  }
  // Fonts need a GUI application; the offscreen platform needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int size = std::atoi(argv[1]);
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.scale(size / 32.0, size / 32.0);
    ov8::PaintFloppyPicture(painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "manager_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
