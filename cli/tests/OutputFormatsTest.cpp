#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DecodedPicture.h"
#include "Save.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "encoders/PngSeams.h"
#include "pictures/Bitmap.h"
#include "pictures/PngEncoder.h"

namespace {

// A cube picture of smooth colours, as photographs have, so that JPEG errors stay small.
void WriteSmoothCubePicture(const std::string& fileName, int faceSize) {
  TBitmap cube;
  // Five faces across and two down, so a face size of 64 gives a picture of 320 x 128.
  cube.NewStore(5 * faceSize, 2 * faceSize, 24, {}, {});
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) {
      // The low byte rises from left to right, the middle one from top to bottom, and the high one
      // stays at 128. Dividing by the width keeps each term below 255: with 320 columns the last
      // one gives 319 * 255 / 320 = 254, so no term spills into the next byte.
      cube.SetPixels(x, y,
                     (x * 255 / cube.Width()) | ((y * 255 / cube.Height()) << 8) | (128 << 16));
    }
  }
  cube.SaveToFile(fileName);
}

int Convert(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = RunConvert(arguments, out, err);
  // A warning fails the test even when the exit code is a success. This must be an EXPECT, as
  // ASSERT cannot return from a function that has a result.
  EXPECT_EQ(err.str(), "");
  return exitCode;
}

// The mean difference of the channels between two pictures of one size (the panorama has
// sharp edges where faces meet, which JPEG blurs, so no bound holds for every pixel).
double MeanDifference(const DecodedPicture& a, const DecodedPicture& b) {
  // Both pictures must have the same size and hold pixels: b is indexed by the positions of a, and
  // an empty a would divide zero by zero.
  double total = 0;
  for (std::size_t index = 0; index < a.rgb.size(); ++index) {
    total += std::abs(int{a.rgb[index]} - int{b.rgb[index]});
  }
  return total / static_cast<double>(a.rgb.size());
}

TEST(OutputFormatsTest, JpegOutputAtItsQuality) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 64);
  ASSERT_EQ(Convert({"-o", "exact.bmp", "cube.bmp"}), kExitSuccess);
  ASSERT_EQ(Convert({"-o", "default.jpg", "cube.bmp"}), kExitSuccess);
  // The quality is given once as an argument of its own and once after an equals sign, and the
  // three output names spell the JPEG extension in three ways.
  ASSERT_EQ(Convert({"--quality", "100", "-o", "best.JPEG", "cube.bmp"}), kExitSuccess);
  ASSERT_EQ(Convert({"--quality=5", "-o", "worst.jpeg", "cube.bmp"}), kExitSuccess);
  const DecodedPicture exact = DecodePicture("exact.bmp");
  const DecodedPicture best = DecodePicture("best.JPEG");
  const DecodedPicture byDefault = DecodePicture("default.jpg");
  const DecodedPicture worst = DecodePicture("worst.jpeg");
  for (const DecodedPicture* picture : {&exact, &best, &byDefault, &worst}) {
    // These stop the test on failure because the differences below index one picture by the length
    // of another.
    ASSERT_EQ(picture->width, 512);
    ASSERT_EQ(picture->height, 128);
    ASSERT_FALSE(picture->Empty());
  }
  // Only an order and loose bounds are pinned, so another JPEG library may pass. The difference
  // must fall and the file must grow from quality 5 over the default to 100, which shows that the
  // option reaches the encoder.
  EXPECT_LT(MeanDifference(best, exact), MeanDifference(byDefault, exact));
  EXPECT_LT(MeanDifference(byDefault, exact), 2);
  EXPECT_GT(MeanDifference(worst, exact), 3 * MeanDifference(byDefault, exact));
  EXPECT_GT(ReadFileBytes("best.JPEG").size(), ReadFileBytes("default.jpg").size());
  EXPECT_GT(ReadFileBytes("default.jpg").size(), ReadFileBytes("worst.jpeg").size());
}

// JPEG holds at most 65,500 pixels a side: the message says so on the roads that make the
// panorama whole and in bands, while the same size as PNG is written.
TEST(OutputFormatsTest, JpegSizeLimitIsNamed) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 4);
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    const char* size;
  };
  const std::vector<Row> rows = {
      {"panorama", {"--size", "65501x2", "-o", "wide.jpg", "cube.bmp"}, "65501 x 2"},
      {"panorama made in bands",
       {"--filter", "bilinear", "--size", "2x65536", "-o", "tall.jpg", "cube.bmp"},
       "2 x 65536"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunConvert(row.arguments, out, err), kExitConversionFailed);
    EXPECT_TRUE(
        err.str().starts_with("cubesphere-convert: Out of system resources: a JPEG file "
                              "holds at most 65500 pixels on a side, not " +
                              std::string(row.size)))
        << err.str();
  }
  EXPECT_EQ(Convert({"--size", "65501x2", "-o", "wide.png", "cube.bmp"}), kExitSuccess);
}

// The ends of the PNG levels write the pixels of the default level, panoramas and cube
// pictures alike, in files of other sizes.
TEST(OutputFormatsTest, PngAtEveryLevelHoldsThePixels) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 64);
  for (const bool toCube : {false, true}) {
    SCOPED_TRACE(toCube ? "cube picture" : "panorama");
    const std::vector<std::string> input = toCube
                                               ? std::vector<std::string>{"--to-cube", "pano.png"}
                                               : std::vector<std::string>{"cube.bmp"};
    if (toCube) {
      // The way back needs a panorama to read, so one of 256 x 128 is made from the cube picture
      // first.
      ASSERT_EQ(Convert({"--size", "256x128", "-o", "pano.png", "cube.bmp"}), kExitSuccess);
    }
    std::vector<std::string> byDefault = {"-o", "default.png"};
    // The input follows the options, so the same tail serves the default run and the runs at a
    // level.
    byDefault.insert(byDefault.end(), input.begin(), input.end());
    ASSERT_EQ(Convert(byDefault), kExitSuccess);
    const DecodedPicture expected = DecodePicture("default.png");
    ASSERT_FALSE(expected.Empty());
    for (const char* level : {"1", "12"}) {
      SCOPED_TRACE(level);
      std::vector<std::string> arguments = {"--png-level", level, "-o", "level.png"};
      arguments.insert(arguments.end(), input.begin(), input.end());
      ASSERT_EQ(Convert(arguments), kExitSuccess);
      const DecodedPicture written = DecodePicture("level.png");
      EXPECT_EQ(written.width, expected.width);
      EXPECT_EQ(written.height, expected.height);
      // PNG is lossless, so the pixels must be equal and not merely close.
      EXPECT_EQ(written.rgb, expected.rgb);
      // Equal sizes would suggest that the level was ignored. The test asks only for a difference,
      // as the two ends may move the size in opposite directions.
      EXPECT_NE(ReadFileBytes("level.png").size(), ReadFileBytes("default.png").size());
    }
  }
}

// A panorama from small faces, whose freed memory pays for no compressor, is still compressed
// on every thread given, as many as the compressors' own memory pays for at the level asked.
TEST(OutputFormatsTest, SmallFacesPngPanoramaCompressesOnEveryThreadGiven) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 16);
  struct Row {
    const char* name;
    int threads;
    int level;
  };
  const Row rows[] = {
      {"more threads than the compressors' memory pays for", 32, 10},
      {"fewer threads than it pays for", 6, 10},
      {"a lower level's smaller compressors", 20, 1},
  };
  std::vector<std::size_t> told;
  WatchPngCompressors([&](std::size_t compressors) { told.push_back(compressors); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    told.clear();
    // 4096 x 2048 is 25 pieces, each one job: the pieces are not what limits the threads.
    ASSERT_EQ(
        Convert({"--threads", std::to_string(row.threads), "--png-level", std::to_string(row.level),
                 "--filter", "bilinear", "--size", "4096x2048", "-o", "pano.png", "cube.bmp"}),
        kExitSuccess);
    const std::size_t paidFor =
        kCompressorFloorBytes / (PngCompressorBytes(row.level) + 3 * kPngPieceBytes);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), std::min<std::size_t>(static_cast<std::size_t>(row.threads), paidFor));
  }
  WatchPngCompressors({});
  EXPECT_FALSE(DecodePicture("pano.png").Empty());
}

// The GPano properties as exiftool reads them from a file, by name.
std::map<std::string, std::string> PanoramaProperties(const std::string& fileName) {
  const std::string command = "exiftool -s -XMP-GPano:all '" + fileName + "'";
  // pclose is the deleter, so the pipe is closed and the child waited for on every return; a null
  // pipe is not passed to it.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::map<std::string, std::string> properties;
  if (!pipe) return properties;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
    const std::string text(line.data());
    // The line is split at its first separator, so a value may hold colons itself. A line without
    // one is skipped.
    const std::size_t colon = text.find(" : ");
    if (colon == std::string::npos) continue;
    std::string name = text.substr(0, colon);
    // exiftool pads the names to a column, as in "ProjectionType      : equirectangular". If
    // nothing but spaces were found, npos + 1 wraps to 0 and the whole name is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    std::string value = text.substr(colon + 3);
    value.erase(value.find_last_not_of("\r\n") + 1);
    properties[name] = value;
  }
  return properties;
}

TEST(OutputFormatsTest, WholeSpherePanoramasCarryTheirMetadata) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 32);
  // The whole sphere is its own crop: the cropped area has the full 600 x 300 pixels and starts at
  // 0, 0.
  const std::map<std::string, std::string> expected = {
      {"ProjectionType", "equirectangular"},  {"UsePanoramaViewer", "True"},
      {"FullPanoWidthPixels", "600"},         {"FullPanoHeightPixels", "300"},
      {"CroppedAreaImageWidthPixels", "600"}, {"CroppedAreaImageHeightPixels", "300"},
      {"CroppedAreaLeftPixels", "0"},         {"CroppedAreaTopPixels", "0"},
      {"StitchingSoftware", "cubesphere"},
  };
  for (const char* output : {"pano.png", "pano.jpg"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(Convert({"--size", "600x300", "-o", output, "cube.bmp"}), kExitSuccess);
    // The whole maps are compared, so a property too many fails as well as a missing or wrong one.
    EXPECT_EQ(PanoramaProperties(output), expected);
    const DecodedPicture written = DecodePicture(output);
    EXPECT_FALSE(written.Empty());
    EXPECT_EQ(written.width, 600);
    EXPECT_EQ(written.height, 300);
  }
  // Any other shape is no whole sphere at one scale, and says nothing.
  for (const char* output : {"strip.png", "strip.jpg"}) {
    SCOPED_TRACE(output);
    // Without a size the panorama is 512 x 128, four times as wide as high, where a whole sphere
    // is twice as wide as high.
    ASSERT_EQ(Convert({"-o", output, "cube.bmp"}), kExitSuccess);
    EXPECT_TRUE(PanoramaProperties(output).empty());
    const DecodedPicture written = DecodePicture(output);
    EXPECT_FALSE(written.Empty());
    EXPECT_EQ(written.width, 512);
    EXPECT_EQ(written.height, 128);
  }
}

}  // namespace
