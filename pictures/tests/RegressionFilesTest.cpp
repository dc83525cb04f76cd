// Files that once broke a reader or a converter behind one, loaded down the program's road:
// the load by file name, the drawing, and the copy into a working bitmap. Each either gives its
// kind's message or goes through, and none crashes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DeepFiles.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/JpegReader.h"
#include "pictures/Metafile.h"
#include "pictures/Picture.h"
#include "pictures/Stream.h"

namespace {

const std::filesystem::path kRegressionFiles = CUBESPHERE_REGRESSION_FILES;

// Draws nothing, but reads what a picture hands over for drawing from end to end.
class ReadingCanvas : public TCanvas {
 public:
  void DrawBitmap(int, int, const TBitmap& bitmap) override {
    for (const std::uint8_t byte : bitmap.Store()) sum_ += byte;
  }
  void DrawEncodedImage(int, int, int, int, std::span<const std::uint8_t> fileBytes) override {
    for (const std::uint8_t byte : fileBytes) sum_ += byte;
  }
  void DrawSvg(int, int, int width, int height, std::string_view svgDocument) override {
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    for (const char character : svgDocument) sum_ += static_cast<unsigned char>(character);
  }

 private:
  unsigned sum_ = 0;
};

struct RegressionFile {
  const char* name;  // below the regression folder
  const char* why;
  // The messages of the load and of the copy; empty where the step succeeds.
  std::string_view loadFailure;
  std::string_view copyFailure;
};

const RegressionFile kFiles[] = {
    {"bmp/rle-of-771-million-rows.bmp",
     "a run-length-encoded header claiming 393,220 x 771,751,936 pixels in 140 bytes",
     "Out of system resources", ""},
    {"emf/description-past-its-record.emf",
     "the converter reads a header description that lies past the end of the file", "",
     "Cannot assign a TMetafile to a TBitmap"},
    {"wmf/largest-record-of-gigabytes.wmf",
     "the converter allocates the 2.7 GB that the header claims for its largest record", "",
     "Cannot assign a TMetafile to a TBitmap"},
};

TEST(RegressionFilesTest, EveryFileGivesItsKindsMessageOrLoads) {
  RegisterMetafileFormats();
  RegisterJpegFormat();
  for (const RegressionFile& file : kFiles) {
    SCOPED_TRACE(std::string(file.name) + ": " + file.why);
    TPicture picture;
    try {
      picture.LoadFromFile((kRegressionFiles / file.name).string());
      EXPECT_EQ(file.loadFailure, "") << "loaded";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), file.loadFailure);
      EXPECT_EQ(picture.Graphic(), nullptr) << "a failed load kept a picture";
      continue;
    }
    ASSERT_NE(picture.Graphic(), nullptr);

    ReadingCanvas canvas;
    try {
      picture.Graphic()->Draw(canvas, 0, 0);
    } catch (const EJPEG&) {
      // A JPEG picture shows what it decoded; the copy reports nothing more.
    }

    TBitmap bmCube;
    bmCube.SetPixelFormat(TPixelFormat::pf24bit);
    try {
      bmCube.Assign(picture.Graphic());
      EXPECT_EQ(file.copyFailure, "") << "copied";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), file.copyFailure);
      continue;
    }
    for (const int y : {0, bmCube.Height() - 1}) {
      for (const int x : {0, bmCube.Width() - 1}) {
        EXPECT_EQ(static_cast<std::uint32_t>(bmCube.Pixels(x, y)) >> 24, 0u);
      }
    }
  }
}

// Files of the deep formats, read through the table of deep formats by their extension and,
// where the format is written, written and read again.
struct DeepRegressionFile {
  const char* name;  // below the regression folder
  const char* why;
  std::string_view readFailure;  // empty where the file reads
};

const DeepRegressionFile kDeepFiles[] = {
    {"hdr/smallest-gray-in-flat-scanlines.hdr",
     "a column of nine pixels begins with 1, 1, 1 at exponent 1, which once read as a pixel "
     "(the smallest gray, which the flat scanlines of narrow rows cannot hold: written, it read "
     "back black), where it is a run that repeats the pixel before it, and there is none",
     "HDR error: a scanline begins with a run that repeats the pixel before it"},
    {"exr/compression-of-no-known-number.exr",
     "a second compression attribute of the number 110, taken as a chunk's rows by the check of "
     "the chunk tables before the library read the header",
     "EXR error: Unknown compression type in image header."},
    {"tiff/strips-without-offsets-of-1.3-gigapixels.tif",
     "250 bytes whose bilevel picture of 20996 x 65021 the library's RGBA reader filled in "
     "whole, strips without offsets and all, into a raster of 5.4 GB",
     "TIFF error: Not enough data for scanline 0, expected a request for at most 12 bytes, got a "
     "request for 13125 bytes"},
};

TEST(RegressionFilesTest, EveryDeepFileGivesItsFormatsMessageOrReadsBack) {
  for (const DeepRegressionFile& file : kDeepFiles) {
    SCOPED_TRACE(std::string(file.name) + ": " + file.why);
    const std::filesystem::path path = kRegressionFiles / file.name;
    const TDeepFormat* format = DeepFormatOfExtension(path.extension().string().substr(1));
    ASSERT_NE(format, nullptr);
    TDeepPicture picture;
    try {
      TFileStream stream(path.string());
      picture = format->read(stream);
      EXPECT_EQ(file.readFailure, "") << "read";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), file.readFailure);
      continue;
    }
    if (format->write == nullptr) continue;
    const TDeepPicture again = ReadDeep(*format, WriteDeep(*format, picture));
    EXPECT_EQ(again.Width(), picture.Width());
    EXPECT_EQ(again.Height(), picture.Height());
    EXPECT_EQ(again.Channels(), picture.Channels());
  }
}

TEST(RegressionFilesTest, EveryFileInTheFolderIsListed) {
  std::set<std::string> listed;
  for (const RegressionFile& file : kFiles) listed.insert(file.name);
  for (const DeepRegressionFile& file : kDeepFiles) listed.insert(file.name);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kRegressionFiles)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(kRegressionFiles).generic_string();
    EXPECT_TRUE(listed.contains(name)) << name << " is not in the table of regression files";
  }
}

}  // namespace
