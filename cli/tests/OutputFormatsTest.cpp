#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"

namespace {

// A cube picture of smooth colours, as photographs have, so that JPEG errors stay small.
void WriteSmoothCubePicture(const std::string& fileName, int faceSize) {
  TBitmap cube;
  cube.NewStore(5 * faceSize, 2 * faceSize, 24, {}, {});
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) {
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
  EXPECT_EQ(err.str(), "");
  return exitCode;
}

// The mean difference of the channels between two pictures of one size (the panorama has
// sharp edges where faces meet, which JPEG blurs, so no bound holds for every pixel).
double MeanDifference(const QImage& a, const QImage& b) {
  double total = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q));
    }
  }
  return total / (3.0 * a.width() * a.height());
}

TEST(OutputFormatsTest, JpegOutputAtItsQuality) {
  TempFolder folder;
  WriteSmoothCubePicture("cube.bmp", 64);
  ASSERT_EQ(Convert({"-o", "exact.bmp", "cube.bmp"}), kExitSuccess);
  ASSERT_EQ(Convert({"-o", "default.jpg", "cube.bmp"}), kExitSuccess);
  ASSERT_EQ(Convert({"--quality", "100", "-o", "best.JPEG", "cube.bmp"}), kExitSuccess);
  ASSERT_EQ(Convert({"--quality=5", "-o", "worst.jpeg", "cube.bmp"}), kExitSuccess);
  const QImage exact("exact.bmp");
  const QImage best("best.JPEG", "JPEG");
  const QImage byDefault("default.jpg");
  const QImage worst("worst.jpeg", "JPEG");
  for (const QImage* picture : {&best, &byDefault, &worst}) {
    ASSERT_EQ(picture->size(), QSize(512, 128));
  }
  EXPECT_LT(MeanDifference(best, exact), MeanDifference(byDefault, exact));
  EXPECT_LT(MeanDifference(byDefault, exact), 2);
  EXPECT_GT(MeanDifference(worst, exact), 3 * MeanDifference(byDefault, exact));
  EXPECT_GT(ReadFileBytes("best.JPEG").size(), ReadFileBytes("default.jpg").size());
  EXPECT_GT(ReadFileBytes("default.jpg").size(), ReadFileBytes("worst.jpeg").size());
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
      ASSERT_EQ(Convert({"--size", "256x128", "-o", "pano.png", "cube.bmp"}), kExitSuccess);
    }
    std::vector<std::string> byDefault = {"-o", "default.png"};
    byDefault.insert(byDefault.end(), input.begin(), input.end());
    ASSERT_EQ(Convert(byDefault), kExitSuccess);
    const QImage expected("default.png");
    ASSERT_FALSE(expected.isNull());
    for (const char* level : {"1", "12"}) {
      SCOPED_TRACE(level);
      std::vector<std::string> arguments = {"--png-level", level, "-o", "level.png"};
      arguments.insert(arguments.end(), input.begin(), input.end());
      ASSERT_EQ(Convert(arguments), kExitSuccess);
      const QImage written("level.png", "PNG");
      EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
                expected.convertToFormat(QImage::Format_RGB32));
      EXPECT_NE(ReadFileBytes("level.png").size(), ReadFileBytes("default.png").size());
    }
  }
}

// The GPano properties as exiftool reads them from a file, by name.
std::map<std::string, std::string> PanoramaProperties(const std::string& fileName) {
  const std::string command = "exiftool -s -XMP-GPano:all '" + fileName + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::map<std::string, std::string> properties;
  if (!pipe) return properties;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
    const std::string text(line.data());
    const std::size_t colon = text.find(" : ");
    if (colon == std::string::npos) continue;
    std::string name = text.substr(0, colon);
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
    EXPECT_EQ(PanoramaProperties(output), expected);
    EXPECT_EQ(QImage(output).size(), QSize(600, 300));
  }
  // Any other shape is no whole sphere at one scale, and says nothing.
  for (const char* output : {"strip.png", "strip.jpg"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(Convert({"-o", output, "cube.bmp"}), kExitSuccess);
    EXPECT_TRUE(PanoramaProperties(output).empty());
    EXPECT_EQ(QImage(output).size(), QSize(512, 128));
  }
}

}  // namespace
