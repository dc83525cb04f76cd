#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdint>
#include <vector>

#include "JpegFixtures.h"
#include "PicturePreview.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"
#include "pictures/Jpeg.h"
#include "platform/ExtDlgs.h"

namespace {

TEST(FileTypeEntriesTest, SplitsDescriptionsAndPatterns) {
  EXPECT_EQ(
      FileTypeEntries("All (*.a;*.b)|*.a;*.b|Bees (*.b)|*.b"),
      (std::vector<TFileTypeEntry>{{"All (*.a;*.b)", {"*.a", "*.b"}}, {"Bees (*.b)", {"*.b"}}}));
  EXPECT_TRUE(FileTypeEntries("").empty());
  // A description without patterns makes no entry.
  EXPECT_EQ(FileTypeEntries("Bees (*.b)|*.b|Dangling"),
            (std::vector<TFileTypeEntry>{{"Bees (*.b)", {"*.b"}}}));
}

TEST(FileTypeEntriesTest, ProgramFilterGivesSevenEntries) {
  RegisterJpegFormat();
  const std::vector<TFileTypeEntry> entries = FileTypeEntries(TOpenPictureDialog().Filter());
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].description, "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)");
  EXPECT_EQ(entries[0].patterns,
            (std::vector<std::string>{"*.jpg", "*.jpeg", "*.bmp", "*.ico", "*.emf", "*.wmf"}));
  EXPECT_EQ(entries[6].description, "Metafiles (*.wmf)");
  EXPECT_EQ(entries[6].patterns, std::vector<std::string>{"*.wmf"});
}

// A BMP file of only its headers, declaring a run-length-encoded picture of this size.
std::vector<std::uint8_t> BmpHeadersDeclaring(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> bytes(54 + 4 * 256, 0);
  const auto put32 = [&](std::size_t offset, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes[offset + index] = (value >> (8 * index)) & 0xFF;
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bytes.size()));
  put32(10, static_cast<std::uint32_t>(bytes.size()));
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  bytes[26] = 1;  // planes
  bytes[28] = 8;  // bits per pixel
  bytes[30] = 1;  // RLE8
  return bytes;
}

struct PreviewRow {
  const char* name;
  const char* fileName;
  std::vector<std::uint8_t> bytes;
  bool readable;
  int width;
  int height;
  bool drawn;
};

TEST(PreviewPictureTest, ReadsWhatTheProgramReadsAndNoMore) {
  RegisterJpegFormat();
  TempFolder folder;
  const std::vector<std::uint8_t> jpeg = CompressJpeg(JpegRecipe{});
  const PreviewRow rows[] = {
      {"jpeg", "small.jpg", jpeg, true, 61, 35, true},
      {"bmp", "small.bmp", SmallBmpFile(), true, 2, 2, true},
      {"text named jpg", "text.jpg", {'h', 'i'}, false, 0, 0, false},
      {"unknown extension", "small.png", SmallBmpFile(), false, 0, 0, false},
      // Too many pixels to decode for a preview; the JPEG header alone tells the size.
      {"large jpeg", "large.jpg", WithFrameSize(jpeg, 10240, 4096), true, 10240, 4096, false},
      {"large bmp", "large.bmp", BmpHeadersDeclaring(30000, -30000), false, 0, 0, false},
  };
  for (const PreviewRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(folder.Path() / row.fileName, row.bytes);
    const TPreviewPicture preview = ReadPreviewPicture((folder.Path() / row.fileName).string());
    EXPECT_EQ(preview.readable, row.readable);
    EXPECT_EQ(preview.width, row.width);
    EXPECT_EQ(preview.height, row.height);
    EXPECT_EQ(preview.graphic != nullptr, row.drawn);
  }
  EXPECT_FALSE(ReadPreviewPicture((folder.Path() / "missing.bmp").string()).readable);
}

TEST(PreviewPictureTest, FitsKeepingProportionsAndNeverEnlarges) {
  TBitmap wide;
  wide.SetPixelFormat(TPixelFormat::pf24bit);
  wide.SetHeight(100);
  wide.SetWidth(400);
  for (int x = 0; x < 400; ++x) wide.SetPixels(x, 50, 0x000000FF);
  const QImage fitted = DrawFitted(wide, QSize(200, 200));
  EXPECT_EQ(fitted.size(), QSize(200, 50));
  EXPECT_EQ(fitted.pixelColor(100, 10), QColor(Qt::white));
  EXPECT_EQ(DrawFitted(wide, QSize(1000, 1000)).size(), QSize(400, 100));
  EXPECT_EQ(DrawNaturalSize(wide).size(), QSize(400, 100));
}

}  // namespace
