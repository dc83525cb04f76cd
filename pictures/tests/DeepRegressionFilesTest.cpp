// Files that once broke a reader of the deep formats, read as the converter reads them: the
// format known by the first bytes, then the whole file. Each gives its message or reads, and
// none crashes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

const std::filesystem::path kRegressionFiles = CUBESPHERE_REGRESSION_FILES;

struct RegressionFile {
  const char* name;  // below the regression folder
  const char* why;
  const char* failure;  // the read's message; empty where it reads
};

const RegressionFile kFiles[] = {
    {"exr/compression-of-no-known-number.exr",
     "a second compression attribute of the number 110, taken as a chunk's rows by the check of "
     "the chunk tables before the library read it",
     "EXR error: Unknown compression type in image header."},
    {"tiff/strips-without-offsets-of-1.3-gigapixels.tif",
     "250 bytes whose bilevel picture of 20996 x 65021 the library's RGBA reader filled in "
     "whole, strips without offsets and all, into a raster of 5.4 GB",
     "TIFF error: Not enough data for scanline 0"},
};

TEST(DeepRegressionFilesTest, EveryFileGivesItsMessageOrReads) {
  for (const RegressionFile& file : kFiles) {
    SCOPED_TRACE(std::string(file.name) + ": " + file.why);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(kRegressionFiles / file.name);
    ASSERT_FALSE(bytes.empty());
    const TDeepFormat* format =
        DeepFormatOfContent(std::span(bytes).first(std::min(bytes.size(), kDeepSignatureBytes)));
    ASSERT_NE(format, nullptr);
    TMemoryStream stream(bytes);
    try {
      format->read(stream);
      EXPECT_STREQ(file.failure, "") << "read";
    } catch (const Exception& failure) {
      EXPECT_TRUE(std::string(failure.what()).starts_with(file.failure)) << failure.what();
      EXPECT_NE(std::string(file.failure), "") << failure.what();
    }
  }
}

}  // namespace
