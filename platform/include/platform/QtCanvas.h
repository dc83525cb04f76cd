#pragma once

// The pictures' drawing surface on a Qt painter.

#include <QImage>
#include <QRect>

#include "pictures/Graphic.h"
#include "pictures/PixelCodec.h"

class QPainter;

// A colour (red in the low byte) as Qt's opaque pixel value.
inline QRgb RgbOfColour(TColor colour) {
  return qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The bitmap's pixels as an opaque image, top row first.
QImage ImageOfBitmap(const TBitmap& bitmap);
// The pixels of the part of the bitmap inside `area` (in the bitmap's coordinates), as an
// image of that part's size; a null image when the part is empty.
QImage ImageOfBitmap(const TBitmap& bitmap, const QRect& area);

class TQtCanvas : public TCanvas {
 public:
  explicit TQtCanvas(QPainter& painter) : painter_(painter) {}

  void DrawBitmap(int left, int top, const TBitmap& bitmap) override;
  // Of an icon file with several images, the one whose size is nearest to the rectangle's is
  // drawn, scaled into it.
  void DrawEncodedImage(int left, int top, int width, int height,
                        std::span<const std::uint8_t> fileBytes) override;
  void DrawSvg(int left, int top, int width, int height, std::string_view svgDocument) override;

 private:
  QPainter& painter_;
};
