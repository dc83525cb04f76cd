// Draws the sample cube picture: six labelled faces in their cells of two rows of five, the
// four cells that no face uses left dark. Writes a .jpg through Qt's JPEG writer or a .bmp
// through the program's own BMP writer.
//
//   make_sample samples/cube.jpg [faceSize]

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pictures/Bitmap.h"

namespace {

struct Face {
  const char* label;
  int column;
  int row;
  QColor colour;
};

// The cells that the projection reads each face from.
constexpr Face kFaces[] = {
    {"RIGHT", 0, 0, QColor(46, 160, 67)}, {"BACK", 1, 0, QColor(230, 180, 30)},
    {"LEFT", 2, 0, QColor(160, 60, 190)}, {"BOTTOM", 2, 1, QColor(120, 85, 50)},
    {"FRONT", 3, 1, QColor(210, 50, 45)}, {"TOP", 4, 1, QColor(60, 130, 220)},
};

QImage DrawCube(int faceSize) {
  QImage image(5 * faceSize, 2 * faceSize, QImage::Format_RGB888);
  image.fill(QColor(40, 40, 40));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(faceSize / 5);
  painter.setFont(font);
  for (const Face& face : kFaces) {
    const QRect cell(face.column * faceSize, face.row * faceSize, faceSize, faceSize);
    painter.fillRect(cell, face.colour);
    // A light grid shows how each face bends on the sphere.
    painter.setPen(QPen(face.colour.lighter(140), 1));
    for (int line = 1; line < 4; ++line) {
      const int offset = line * faceSize / 4;
      painter.drawLine(cell.left() + offset, cell.top(), cell.left() + offset, cell.bottom());
      painter.drawLine(cell.left(), cell.top() + offset, cell.right(), cell.top() + offset);
    }
    painter.setPen(QPen(Qt::white, std::max(1, faceSize / 64)));
    painter.drawRect(cell.adjusted(1, 1, -2, -2));
    painter.drawText(cell, Qt::AlignCenter, QString::fromLatin1(face.label));
    // An arrow towards the cell's top edge marks which way is up in the picture.
    const QPoint tip(cell.center().x(), cell.top() + faceSize / 8);
    const int arm = faceSize / 16;
    painter.drawLine(tip, tip + QPoint(-arm, arm));
    painter.drawLine(tip, tip + QPoint(arm, arm));
  }
  return image;
}

bool WriteBmp(const QImage& image, const std::string& fileName) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetHeight(image.height());
  bitmap.SetWidth(image.width());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      bitmap.SetPixels(x, y, qRed(pixel) | (qGreen(pixel) << 8) | (qBlue(pixel) << 16));
    }
  }
  bitmap.SaveToFile(fileName);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.jpg|OUTPUT.bmp [faceSize]\n");
    return 2;
  }
  // Drawing needs no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const std::string output = argv[1];
  const int faceSize = argc == 3 ? std::atoi(argv[2]) : 128;
  if (faceSize < 16 || faceSize > 4096) {
    std::fprintf(stderr, "make_sample: faceSize must be 16 to 4096\n");
    return 2;
  }
  const QImage cube = DrawCube(faceSize);
  if (output.ends_with(".bmp")) {
    try {
      return WriteBmp(cube, output) ? 0 : 1;
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "make_sample: %s\n", failure.what());
      return 1;
    }
  }
  QImageWriter writer(QString::fromLocal8Bit(output.c_str()), "jpg");
  writer.setQuality(90);
  if (!writer.write(cube)) {
    std::fprintf(stderr, "make_sample: %s\n", writer.errorString().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
