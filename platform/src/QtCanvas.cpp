/*
 * Bitmaps become QImages with pixels of their own, and bitmaps, icon files and SVG documents are
 * painted through the canvas's painter. DrawBitmap works out the visible part and passes it to
 * ImageOfBitmap, where a null image means that there is nothing to draw. Input that cannot be
 * decoded draws nothing and reports nothing. Painter settings changed for one drawing are put back
 * by save and restore.
 */
#include "platform/QtCanvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/PixelCodec.h"

QImage ImageOfBitmap(const TBitmap& bitmap) {
  return ImageOfBitmap(bitmap, QRect(0, 0, bitmap.Width(), bitmap.Height()));
}

QImage ImageOfBitmap(const TBitmap& bitmap, const QRect& area) {
  // The area is cut to the bitmap, so the image can be smaller than asked: (-5, 0, 20, 10) on a 10
  // by 10 bitmap gives the 10 by 10 pixels from (0, 0).
  const QRect part = area & QRect(0, 0, bitmap.Width(), bitmap.Height());
  if (part.isEmpty() || !bitmap.HasStore()) return {};
  if (bitmap.BitsPerPixel() == 24) {
    // A 24-bit row holds blue, green, red per pixel, as Qt's BGR888 does.
    QImage image(part.size(), QImage::Format_BGR888);
    if (image.isNull()) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 3;
    const std::size_t firstByte = static_cast<std::size_t>(part.x()) * 3;
    for (int y = 0; y < part.height(); ++y) {
      // Copied row by row because QImage pads scan lines to four bytes: a row of 3 pixels is 9
      // bytes in a line of 12.
      std::memcpy(image.scanLine(y), bitmap.ScanLine(part.y() + y) + firstByte, rowBytes);
    }
    return image;
  }
  QImage image(part.size(), QImage::Format_RGB32);
  if (image.isNull()) return {};
  const TPixelLayout layout = bitmap.Layout();
  std::vector<TColor> colours(static_cast<std::size_t>(part.width()));
  for (int y = 0; y < part.height(); ++y) {
    // The start is given in pixels, not bytes, since a pixel of the other layouts may be narrower
    // than a byte.
    ReadColours(bitmap.ScanLine(part.y() + y), part.x(), part.width(), layout, colours.data());
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < part.width(); ++x)
      row[x] = RgbOfColour(colours[static_cast<std::size_t>(x)]);
  }
  return image;
}

void TQtCanvas::DrawBitmap(int left, int top, const TBitmap& bitmap) {
  // Only the part that the painter can reach is converted: the device's rectangle, within the
  // clip where there is one, in the bitmap's coordinates. A large picture in a scrolled view
  // costs the exposed part of it, not the whole.
  const QPaintDevice* device = painter_.device();
  if (device == nullptr) return;
  QRectF reachable = painter_.combinedTransform().inverted().mapRect(
      QRectF(0, 0, device->width(), device->height()));
  if (painter_.hasClipping()) reachable &= painter_.clipBoundingRect();
  // Rounded outwards, so that pixels reachable only in part are converted too.
  const QRect part = reachable.toAlignedRect().translated(-left, -top);
  const QImage image = ImageOfBitmap(bitmap, part);
  if (image.isNull()) return;
  painter_.save();
  painter_.setCompositionMode(QPainter::CompositionMode_Source);
  // The same cut as in ImageOfBitmap, so that the image lands where its first pixel belongs even
  // when the part began left of or above the bitmap.
  const QRect drawn = part & QRect(0, 0, bitmap.Width(), bitmap.Height());
  painter_.drawImage(QPoint(left + drawn.x(), top + drawn.y()), image);
  painter_.restore();
}

void TQtCanvas::DrawEncodedImage(int left, int top, int width, int height,
                                 std::span<const std::uint8_t> fileBytes) {
  if (width <= 0 || height <= 0 || fileBytes.empty()) return;
  // The bytes are not copied; they stay the caller's and need to last only until this call
  // returns.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(fileBytes.data()),
                                             static_cast<qsizetype>(fileBytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage best;
  long bestDistance = std::numeric_limits<long>::max();
  const int imageCount = std::max(reader.imageCount(), 1);
  for (int index = 0; index < imageCount; ++index) {
    if (index > 0 && !reader.jumpToImage(index)) break;
    const QImage image = reader.read();
    if (image.isNull()) continue;
    // The image whose width and height together differ least wins, and the first of equals stays:
    // for 32 by 32, both 16 by 16 and 48 by 48 are 32 away.
    const long distance =
        std::labs(long{image.width()} - width) + std::labs(long{image.height()} - height);
    if (distance < bestDistance) {
      best = image;
      bestDistance = distance;
    }
  }
  if (best.isNull()) return;
  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform);
  painter_.drawImage(QRect(left, top, width, height), best);
  painter_.restore();
}

void TQtCanvas::DrawSvg(int left, int top, int width, int height, std::string_view svgDocument) {
  QSvgRenderer renderer(QByteArray(svgDocument.data(), static_cast<qsizetype>(svgDocument.size())));
  if (!renderer.isValid()) return;
  renderer.render(&painter_, QRectF(left, top, width, height));
}
