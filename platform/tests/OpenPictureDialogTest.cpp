#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "JpegFixtures.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "pictures/Metafile.h"
#include "platform/ExtDlgs.h"
#include "platform/PicturePreview.h"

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
  RegisterMetafileFormats();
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

// A 1-bit BMP file, white in its top-left quarter and black elsewhere; rows stored bottom-up.
// Without rows the file ends after its headers.
std::vector<std::uint8_t> QuarterWhiteBmp(int width, int height, bool withRows = true) {
  const std::size_t rowLength = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  std::vector<std::uint8_t> bytes(
      62 + (withRows ? rowLength * static_cast<std::size_t>(height) : 0), 0);
  const auto put32 = [&](std::size_t offset, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes[offset + index] = (value >> (8 * index)) & 0xFF;
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bytes.size()));
  put32(10, 62);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  bytes[26] = 1;          // planes
  bytes[28] = 1;          // bits per pixel
  put32(58, 0x00FFFFFF);  // colour 1 white; colour 0 black
  for (int y = 0; withRows && y < height / 2; ++y) {
    std::uint8_t* row = bytes.data() + 62 + rowLength * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width / 2; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return bytes;
}

constexpr QSize kBox(200, 200);

struct PreviewRow {
  const char* name;
  const char* fileName;
  std::vector<std::uint8_t> bytes;
  bool readable;
  int width;
  int height;
  bool drawn;
};

TEST(PreviewPictureTest, ReadsWhatTheProgramReads) {
  RegisterMetafileFormats();
  RegisterJpegFormat();
  TempFolder folder;
  const std::vector<std::uint8_t> jpeg = CompressJpeg(JpegRecipe{});
  const PreviewRow rows[] = {
      {"jpeg", "small.jpg", jpeg, true, 61, 35, true},
      {"bmp", "small.bmp", SmallBmpFile(), true, 2, 2, true},
      {"text named jpg", "text.jpg", {'h', 'i'}, false, 0, 0, false},
      // An empty JPEG file loads, but the program finds no picture in it when it decodes; an
      // empty BMP file is a picture of 0 by 0 pixels.
      {"empty jpeg", "empty.jpg", {}, false, 0, 0, false},
      {"empty bmp", "empty.bmp", {}, true, 0, 0, false},
      {"unknown extension", "small.png", SmallBmpFile(), false, 0, 0, false},
      // A frame header that claims a large picture: decoded as far as the data goes.
      {"large jpeg", "large.jpg", WithFrameSize(jpeg, 10240, 4096), true, 10240, 4096, true},
      // Headers only, run-length-encoded: a picture too large for a bitmap, as for the program.
      {"large compressed bmp", "large.bmp", BmpHeadersDeclaring(30000, -30000), false, 0, 0, false},
      // Headers only, uncompressed: rows past the end of the file read as black.
      {"huge bmp without rows", "huge.bmp", QuarterWhiteBmp(20000, 20000, false), true, 20000,
       20000, true},
  };
  for (const PreviewRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(folder.Path() / row.fileName, row.bytes);
    const TPreviewPicture preview =
        ReadPreviewPicture((folder.Path() / row.fileName).string(), kBox);
    EXPECT_EQ(preview.readable, row.readable);
    EXPECT_EQ(preview.width, row.width);
    EXPECT_EQ(preview.height, row.height);
    EXPECT_EQ(!preview.image.isNull(), row.drawn);
    if (row.drawn) {
      EXPECT_EQ(preview.image.size(), FittedSize(row.width, row.height, kBox));
    }
  }
  EXPECT_FALSE(ReadPreviewPicture((folder.Path() / "missing.bmp").string(), kBox).readable);
}

// Quarter colours seen in a preview: the top-left quarter and the other three.
void ExpectQuarters(const QImage& image, QColor topLeft, QColor elsewhere, int tolerance) {
  ASSERT_FALSE(image.isNull());
  const int width = image.width();
  const int height = image.height();
  const struct {
    int x, y;
    QColor expected;
  } probes[] = {{width / 4, height / 4, topLeft},
                {3 * width / 4, height / 4, elsewhere},
                {width / 4, 3 * height / 4, elsewhere},
                {3 * width / 4, 3 * height / 4, elsewhere}};
  for (const auto& probe : probes) {
    const QColor seen = image.pixelColor(probe.x, probe.y);
    EXPECT_NEAR(seen.red(), probe.expected.red(), tolerance) << probe.x << "," << probe.y;
    EXPECT_NEAR(seen.green(), probe.expected.green(), tolerance) << probe.x << "," << probe.y;
    EXPECT_NEAR(seen.blue(), probe.expected.blue(), tolerance) << probe.x << "," << probe.y;
  }
}

TEST(PreviewPictureTest, LargePicturesPreviewTheirPixels) {
  RegisterMetafileFormats();
  RegisterJpegFormat();
  TempFolder folder;
  // Both above kPreviewPixelLimit: read every n-th row and column, or at a scaled decode.
  WriteFileBytes(folder.Path() / "large.bmp", QuarterWhiteBmp(4400, 4000));
  JpegRecipe recipe;
  recipe.width = 4400;
  recipe.height = 4000;
  recipe.paint = [](int x, int y, std::uint8_t* samples) {
    const bool topLeft = x < 2200 && y < 2000;
    samples[0] = topLeft ? 200 : 20;
    samples[1] = topLeft ? 40 : 20;
    samples[2] = topLeft ? 40 : 160;
  };
  WriteFileBytes(folder.Path() / "large.jpg", CompressJpeg(recipe));

  const TPreviewPicture bmp = ReadPreviewPicture((folder.Path() / "large.bmp").string(), kBox);
  EXPECT_EQ(bmp.image.size(), QSize(200, 182));
  ExpectQuarters(bmp.image, Qt::white, Qt::black, 0);
  const TPreviewPicture jpeg = ReadPreviewPicture((folder.Path() / "large.jpg").string(), kBox);
  EXPECT_EQ(jpeg.image.size(), QSize(200, 182));
  ExpectQuarters(jpeg.image, QColor(200, 40, 40), QColor(20, 20, 160), 12);
}

TEST(PreviewPictureTest, GivenUpReadShowsNothing) {
  TempFolder folder;
  WriteFileBytes(folder.Path() / "large.bmp", QuarterWhiteBmp(4400, 4000));
  int asked = 0;
  const TPreviewPicture preview = ReadPreviewPicture((folder.Path() / "large.bmp").string(), kBox,
                                                     [&asked] { return ++asked > 3; });
  EXPECT_FALSE(preview.readable);
  EXPECT_TRUE(preview.image.isNull());
  EXPECT_EQ(asked, 4);  // given up at the first row read after the answer turned
}

QString SizeText(const TPicturePreviewPane& pane) {
  return pane.findChild<QLabel*>(QStringLiteral("previewSize"))->text();
}

QString NameOf(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// A JPEG file above kPreviewPixelLimit, whose preview takes a while to read.
std::filesystem::path WriteLargeJpeg(const TempFolder& folder) {
  JpegRecipe recipe;
  recipe.width = 4400;
  recipe.height = 4000;
  WriteFileBytes(folder.Path() / "large.jpg", CompressJpeg(recipe));
  return folder.Path() / "large.jpg";
}

TEST(PreviewPaneTest, ReadsOffTheCallersThreadAndShowsOnlyTheNewestFile) {
  RegisterMetafileFormats();
  RegisterJpegFormat();
  TempFolder folder;
  const std::filesystem::path large = WriteLargeJpeg(folder);
  WriteFileBytes(folder.Path() / "small.bmp", SmallBmpFile());
  TPicturePreviewPane pane;
  pane.ShowFile(NameOf(large));
  // Nothing has been read yet when the call returns.
  EXPECT_EQ(SizeText(pane), QString());
  pane.ShowFile(NameOf(folder.Path() / "small.bmp"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !SizeText(pane).isEmpty(); }, 5000));
  EXPECT_EQ(SizeText(pane), QStringLiteral("2 x 2"));
  // The older file's read, should it have begun, is never shown.
  QTest::qWait(300);
  EXPECT_EQ(SizeText(pane), QStringLiteral("2 x 2"));
  // A name that is no file shows that there is none, at once.
  pane.ShowFile(NameOf(folder.Path() / "missing.bmp"));
  EXPECT_EQ(SizeText(pane), QStringLiteral("(None)"));
}

TEST(PreviewPaneTest, PaneMayGoWhileItsFileIsRead) {
  RegisterMetafileFormats();
  RegisterJpegFormat();
  TempFolder folder;
  const std::filesystem::path large = WriteLargeJpeg(folder);
  for (int round = 0; round < 3; ++round) {
    auto pane = std::make_unique<TPicturePreviewPane>();
    pane->ShowFile(NameOf(large));
    QTest::qWait(round * 40);
    pane.reset();
  }
  // The reads given up reach neither the panes that are gone nor a new one.
  WriteFileBytes(folder.Path() / "small.bmp", SmallBmpFile());
  TPicturePreviewPane pane;
  pane.ShowFile(NameOf(folder.Path() / "small.bmp"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !SizeText(pane).isEmpty(); }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(SizeText(pane), QStringLiteral("2 x 2"));
}

// A narrower pane draws its picture anew into the narrower box, and stops narrowing at the width
// its button needs.
TEST(PreviewPaneTest, NarrowedPaneDrawsThePictureIntoItsNarrowerBox) {
  TempFolder folder;
  WriteFileBytes(folder.Path() / "wide.bmp", QuarterWhiteBmp(400, 100));
  TPicturePreviewPane pane;
  auto* image = pane.findChild<QLabel*>(QStringLiteral("previewImage"));
  const auto pixmapWidth = [&] { return image->pixmap().width(); };
  pane.ShowFile(NameOf(folder.Path() / "wide.bmp"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pixmapWidth() > 0; }, 5000));
  const int wideWidth = pixmapWidth();
  EXPECT_EQ(wideWidth, image->contentsRect().width());

  EXPECT_EQ(pane.Narrow(60), 60);
  EXPECT_EQ(image->width(), 140);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pixmapWidth() > 0; }, 5000));
  EXPECT_EQ(pixmapWidth(), image->contentsRect().width());
  EXPECT_EQ(pixmapWidth(), wideWidth - 60);
  EXPECT_EQ(SizeText(pane), QStringLiteral("400 x 100"));

  const int button =
      pane.findChild<QPushButton*>(QStringLiteral("previewNaturalSize"))->minimumSizeHint().width();
  EXPECT_EQ(pane.Narrow(1000), 140 - button);
  EXPECT_EQ(image->width(), button);
  EXPECT_EQ(pane.Narrow(10), 0);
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
