/*
 * Checks what a TQtCanvas paints by letting it draw through a QPainter onto a small QImage and
 * reading single pixels back. The targets start fully transparent, so alpha 0 afterwards proves
 * that a pixel was left alone. Painter and canvas live in an inner block or a helper function, so
 * painting has ended before the target is read. The inputs are built in memory: small and very
 * wide bitmaps, icon files joined from Qt's own ICO output, and SVG text.
 */
#include "platform/QtCanvas.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Bitmap.h"

namespace {

// TColor keeps red in the lowest byte, then green, then blue: 0x00112233 gives red 0x33, green
// 0x22, blue 0x11. The QColor is opaque, so comparing with it checks alpha too.
QColor ColourOf(TColor colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// A 3 by 2 bitmap of six different colours, in 24 bits or as 8-bit palette indices.
std::unique_ptr<TBitmap> SixColourBitmap(int bitsPerPixel) {
  const std::vector<TColor> colours = {0x00010203, 0x00112233, 0x00445566,
                                       0x00778899, 0x00AABBCC, 0x00DDEEFF};
  auto bitmap = std::make_unique<TBitmap>();
  if (bitsPerPixel == 8) {
    // The colours serve as the palette here, so index 3 * y + x selects the same colour that the
    // 24-bit branch stores: pixel (2, 1) is index 5, 0x00DDEEFF.
    bitmap->NewStore(3, 2, 8, {}, colours);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x)
        bitmap->MutableScanLine(y)[x] = static_cast<std::uint8_t>(3 * y + x);
    }
  } else {
    bitmap->NewStore(3, 2, 24, {}, {});
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) bitmap->SetPixels(x, y, colours[3 * y + x]);
    }
  }
  return bitmap;
}

TEST(QtCanvasTest, BitmapImageHasPixelsTopRowFirst) {
  for (const int bitsPerPixel : {24, 8}) {
    SCOPED_TRACE(bitsPerPixel);
    const auto bitmap = SixColourBitmap(bitsPerPixel);
    const QImage image = ImageOfBitmap(*bitmap);
    // Stops the test on a wrong size, since the loops below would read outside the image.
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_FALSE(image.hasAlphaChannel());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.pixelColor(x, y), ColourOf(bitmap->Pixels(x, y))) << x << "," << y;
      }
    }
  }
}

QImage Transparent(int width, int height) {
  QImage target(width, height, QImage::Format_ARGB32);
  // A QImage made from a size has uninitialised pixels until it is filled.
  target.fill(Qt::transparent);
  return target;
}

TEST(QtCanvasTest, DrawBitmapIsOpaqueAtItsOwnSize) {
  QImage target = Transparent(6, 5);
  {
    QPainter painter(&target);
    TQtCanvas canvas(painter);
    canvas.DrawBitmap(1, 2, *SixColourBitmap(24));
  }
  // The bitmap covers columns 1 to 3 and rows 2 to 3, so these are its first and last pixels; the
  // two after them lie just right of it and just below it.
  EXPECT_EQ(target.pixelColor(1, 2), ColourOf(0x00010203));
  EXPECT_EQ(target.pixelColor(3, 3), ColourOf(0x00DDEEFF));
  EXPECT_EQ(target.pixelColor(4, 2).alpha(), 0);
  EXPECT_EQ(target.pixelColor(1, 4).alpha(), 0);
}

// A 1-bit bitmap far too wide to become one image (its rows alone would need more than 2 GiB
// as 32-bit pixels), with a pattern near the scrolled-to column.
constexpr int kWideColumns = 600'000'000;
constexpr int kScrolledTo = 400'000'000;

std::unique_ptr<TBitmap> VeryWideBitmap() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->NewStore(kWideColumns, 4, 1, {}, {clBlack, clWhite});
  for (int y = 0; y < 4; ++y) {
    for (int x = kScrolledTo; x < kScrolledTo + 16; ++x) {
      // kScrolledTo leaves remainder 1 when divided by 3, so row 0 is white first at kScrolledTo +
      // 2 and each next row one column earlier. A drawing shifted by one column or row would
      // therefore not match.
      if ((x + y) % 3 == 0) bitmap->SetPixels(x, y, clWhite);
    }
  }
  return bitmap;
}

TEST(QtCanvasTest, DrawBitmapConvertsOnlyThePartThePainterReaches) {
  const auto bitmap = VeryWideBitmap();
  struct Row {
    const char* name;
    QRect clip;  // in the target's pixels; empty for none
  };
  const Row rows[] = {{"scrolled, no clip", {}}, {"scrolled, clipped", QRect(3, 1, 5, 2)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QImage target = Transparent(16, 4);
    {
      QPainter painter(&target);
      // As a scrolled view draws: the bitmap's column kScrolledTo at the target's column 0.
      painter.translate(-static_cast<double>(kScrolledTo), 0);
      // The clip is set after the translation and so is taken in bitmap coordinates; moving it by
      // kScrolledTo puts it back on target columns 3 to 7.
      if (!row.clip.isEmpty()) painter.setClipRect(row.clip.translated(kScrolledTo, 0));
      TQtCanvas canvas(painter);
      canvas.DrawBitmap(0, 0, *bitmap);
    }
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (!row.clip.isEmpty() && !row.clip.contains(x, y)) {
          EXPECT_EQ(target.pixelColor(x, y).alpha(), 0) << x << "," << y;
        } else {
          EXPECT_EQ(target.pixelColor(x, y), ColourOf(bitmap->Pixels(kScrolledTo + x, y)))
              << x << "," << y;
        }
      }
    }
  }
}

QByteArray IconFile(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  EXPECT_TRUE(writer.write(image));
  return bytes;
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. The value takes the
// host's byte order, which agrees with the ICO format on little-endian machines.
std::uint32_t U32At(const QByteArray& bytes, int offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.constData() + offset, 4);
  return value;
}

// Joins single-image icon files into one file with all of their images.
QByteArray JoinedIconFile(const std::vector<QByteArray>& files) {
  const auto count = static_cast<std::uint16_t>(files.size());
  QByteArray header("\0\0\1\0", 4);
  header.append(reinterpret_cast<const char*>(&count), 2);
  QByteArray images;
  // Image data starts after the 6-byte header and one 16-byte entry per file: at 38 for two files.
  std::uint32_t offset = 6 + 16 * count;
  for (const QByteArray& file : files) {
    const std::uint32_t size = U32At(file, 6 + 8);
    // The entry keeps its size and format fields; only the data offset, at byte 12, changes,
    // because the image moves within the joined file.
    QByteArray entry = file.mid(6, 16);
    std::memcpy(entry.data() + 12, &offset, 4);
    header.append(entry);
    images.append(file.mid(static_cast<qsizetype>(U32At(file, 6 + 12)), size));
    offset += size;
  }
  return header + images;
}

QImage Filled(int size, Qt::GlobalColor colour) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

void DrawIcon(QImage& target, int size, const QByteArray& file) {
  QPainter painter(&target);
  TQtCanvas canvas(painter);
  canvas.DrawEncodedImage(0, 0, size, size,
                          {reinterpret_cast<const std::uint8_t*>(file.constData()),
                           static_cast<std::size_t>(file.size())});
}

TEST(QtCanvasTest, IconImageNearestToRectangleIsDrawn) {
  const QByteArray file =
      JoinedIconFile({IconFile(Filled(16, Qt::red)), IconFile(Filled(32, Qt::blue))});
  QImage small = Transparent(16, 16);
  DrawIcon(small, 16, file);
  EXPECT_EQ(small.pixelColor(8, 8), QColor(Qt::red));
  QImage large = Transparent(32, 32);
  DrawIcon(large, 32, file);
  // Pixel (30, 30) lies beyond 16 pixels, so blue there also shows that the drawing reaches the
  // far corner.
  EXPECT_EQ(large.pixelColor(30, 30), QColor(Qt::blue));
}

TEST(QtCanvasTest, UndecodableIconDrawsNothing) {
  QImage target = Transparent(16, 16);
  // The length is given because the text contains zero bytes. The header announces one image, but
  // only 7 bytes follow where an entry takes 16.
  DrawIcon(target, 16, QByteArray("\0\0\1\0\1\0garbage", 13));
  EXPECT_EQ(target, Transparent(16, 16));
}

TEST(QtCanvasTest, SvgScaledIntoRectangleAndInvalidDrawsNothing) {
  const std::string green = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2">)"
                            R"(<rect width="2" height="2" fill="#00ff00"/></svg>)";
  QImage target = Transparent(20, 20);
  {
    QPainter painter(&target);
    TQtCanvas canvas(painter);
    canvas.DrawSvg(0, 0, 10, 10, green);
    canvas.DrawSvg(10, 10, 10, 10, "<svg");
  }
  // The 2 by 2 picture is stretched to 10 by 10, making (9, 9) its last pixel.
  EXPECT_EQ(target.pixelColor(9, 9), QColor(Qt::green));
  EXPECT_EQ(target.pixelColor(11, 11).alpha(), 0);
}

}  // namespace
