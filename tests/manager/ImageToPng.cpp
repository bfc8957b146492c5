// Not a test: writes a picture file as PNG (the Windows window's picture, taken as BMP under
// wine): image_to_png INPUT OUTPUT.png
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_to_png INPUT OUTPUT.png\n");
    return 2;
  }
  const QImage image(QString::fromLocal8Bit(argv[1]));
  if (image.isNull()) {
    std::fprintf(stderr, "image_to_png: cannot read %s\n", argv[1]);
    return 1;
  }
  return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
