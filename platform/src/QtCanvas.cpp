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

#include "pictures/Bitmap.h"

QImage ImageOfBitmap(const TBitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (width <= 0 || height <= 0 || !bitmap.HasStore()) return {};
  if (bitmap.BitsPerPixel() == 24) {
    // A 24-bit row holds blue, green, red per pixel, as Qt's BGR888 does.
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull()) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), rowBytes);
    return image;
  }
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const auto colour = static_cast<std::uint32_t>(bitmap.Pixels(x, y));
      row[x] = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    }
  }
  return image;
}

void QtCanvas::DrawBitmap(int left, int top, const TBitmap& bitmap) {
  const QImage image = ImageOfBitmap(bitmap);
  if (image.isNull()) return;
  painter_.save();
  painter_.setCompositionMode(QPainter::CompositionMode_Source);
  painter_.drawImage(QPoint(left, top), image);
  painter_.restore();
}

void QtCanvas::DrawEncodedImage(int left, int top, int width, int height,
                                std::span<const std::uint8_t> fileBytes) {
  if (width <= 0 || height <= 0 || fileBytes.empty()) return;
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

void QtCanvas::DrawSvg(int left, int top, int width, int height, std::string_view svgDocument) {
  QSvgRenderer renderer(QByteArray(svgDocument.data(), static_cast<qsizetype>(svgDocument.size())));
  if (!renderer.isValid()) return;
  renderer.render(&painter_, QRectF(left, top, width, height));
}
