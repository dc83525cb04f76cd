// Pictures in the equi-angular cube map, both ways, against scenes rendered directly in its
// geometry, the same as a frame of a 4:4:4 stream of the same samples, and never taken from a
// picture's shape.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "PlaneGeometries.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"
#include "pictures/PngEncoder.h"

namespace {

// The scene at each pixel centre of a picture of the geometry, as a PNG file; and its samples,
// red first.
std::vector<std::uint8_t> WriteScene(const Scene& scene, int width, int height,
                                     const Geometry& geometry, const std::string& name) {
  TBitmap picture;
  picture.NewStore(width, height, 24, {}, {});
  std::vector<std::uint8_t> rgb;
  for (int row = 0; row < height; ++row) {
    std::uint8_t* pixels = picture.MutableScanLine(row);
    for (int column = 0; column < width; ++column) {
      const SceneColour colour = scene(UnitDirection(*geometry(column + 0.5, row + 0.5)));
      SetScenePixel(pixels + 3 * column, colour);
      rgb.insert(rgb.end(), {pixels[3 * column + 2], pixels[3 * column + 1], pixels[3 * column]});
    }
  }
  WriteFileBytes(name, EncodePng(picture));
  return rgb;
}

double PeakSignalToNoise(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t index = 0; index < a.size(); ++index) {
    const double difference = double(a[index]) - double(b[index]);
    squares += difference * difference;
  }
  const double mean = squares / double(a.size());
  return mean == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A panorama into an equi-angular cube map picture and one into a panorama, with every filter
// and a turn, each as the scene rendered directly in the made picture's geometry.
TEST(EacPictureTest, BothWaysAsTheSceneRenderedDirectly) {
  TempFolder folder;
  WriteScene(SmoothScene, 1024, 512, PanoramaGeometry(1024, 512), "pano.png");
  const std::vector<std::uint8_t> eac =
      WriteScene(SmoothScene, 384, 256, EacGeometry(384, 256), "eac.png");
  const std::vector<std::uint8_t> panorama =
      WriteScene(SmoothScene, 512, 256, PanoramaGeometry(512, 256), "pano-small.png");
  for (const char* filter : {"nearest", "bilinear", "area"}) {
    SCOPED_TRACE(filter);
    const double least = std::string(filter) == "nearest" ? 30 : 40;
    const Outcome toCube = RunConverter({"--to-cube", "--layout", "eac", "--face-size", "128",
                                         "--filter", filter, "-o", "made-eac.png", "pano.png"});
    ASSERT_EQ(toCube.exitCode, 0) << toCube.err;
    const DecodedPicture madeEac = DecodePicture("made-eac.png");
    ASSERT_EQ(madeEac.width, 384);
    ASSERT_EQ(madeEac.height, 256);
    EXPECT_GT(PeakSignalToNoise(madeEac.rgb, eac), least);

    const Outcome toSphere = RunConverter({"--layout", "eac", "--size", "512x256", "--filter",
                                           filter, "-o", "made-pano.png", "eac.png"});
    ASSERT_EQ(toSphere.exitCode, 0) << toSphere.err;
    EXPECT_GT(PeakSignalToNoise(DecodePicture("made-pano.png").rgb, panorama), least);
  }
  // A turned sphere: the scene turned the other way round.
  const TRotation turn = RotationOfTurn({40, 15, 5});
  const std::vector<std::uint8_t> turned =
      WriteScene([&](const TDirection& unit) { return SmoothScene(turn(unit)); }, 384, 256,
                 EacGeometry(384, 256), "turned-eac.png");
  ASSERT_EQ(RunConverter({"--to-cube", "--layout", "eac", "--face-size", "128", "--yaw", "40",
                          "--pitch", "15", "--roll", "5", "-o", "made-turned.png", "pano.png"})
                .exitCode,
            0);
  EXPECT_GT(PeakSignalToNoise(DecodePicture("made-turned.png").rgb, turned), 40);
}

// A picture and a 4:4:4 stream whose planes are the picture's channels are made alike, sample
// for sample: one map serves both.
TEST(EacPictureTest, PictureAsTheFrameOfAStream) {
  TempFolder folder;
  constexpr int kWidth = 256;
  constexpr int kHeight = 128;
  const std::vector<std::uint8_t> rgb =
      WriteScene(AxesScene, kWidth, kHeight, PanoramaGeometry(kWidth, kHeight), "pano.png");
  std::string stream = "YUV4MPEG2 W256 H128 F25:1 C444\nFRAME\n";
  for (int channel = 0; channel < 3; ++channel) {
    for (std::size_t pixel = 0; pixel < rgb.size() / 3; ++pixel) {
      stream += char(rgb[pixel * 3 + std::size_t(channel)]);
    }
  }
  WriteFileBytes("pano.y4m", std::vector<std::uint8_t>(stream.begin(), stream.end()));
  for (const char* filter : {"nearest", "bilinear", "area"}) {
    SCOPED_TRACE(filter);
    const std::vector<std::string> options = {"--to-cube", "--layout", "eac", "--face-size",
                                              "40",        "--filter", filter};
    std::vector<std::string> picture = options;
    picture.insert(picture.end(), {"-o", "eac.png", "pano.png"});
    ASSERT_EQ(RunConverter(picture).exitCode, 0);
    std::vector<std::string> frames = options;
    frames.insert(frames.end(), {"-o", "eac.y4m", "pano.y4m"});
    ASSERT_EQ(RunConverter(frames).exitCode, 0);
    const DecodedPicture made = DecodePicture("eac.png");
    const std::vector<std::uint8_t> madeStream = ReadFileBytes("eac.y4m");
    const std::size_t samples = std::size_t(made.width) * std::size_t(made.height);
    ASSERT_EQ(madeStream.size(),
              std::string("YUV4MPEG2 W120 H80 F25:1 C444\nFRAME\n").size() + 3 * samples);
    const std::size_t start = madeStream.size() - 3 * samples;
    std::size_t differing = 0;
    for (std::size_t pixel = 0; pixel < samples; ++pixel) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        if (made.rgb[pixel * 3 + channel] != madeStream[start + channel * samples + pixel]) {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0U);
  }
}

// A picture of the map's 3:2 shape is read as the layout 3x2 unless eac is named, and a part
// of a panorama makes no equi-angular map.
TEST(EacPictureTest, NamedOnlyAndOfTheWholeSphere) {
  TempFolder folder;
  WriteScene(SmoothScene, 384, 256, EacGeometry(384, 256), "eac.png");
  const Outcome byShape = RunConverter({"--verbose", "-o", "out.png", "eac.png"});
  EXPECT_EQ(byShape.exitCode, 0);
  EXPECT_NE(byShape.err.find("read in the layout 3x2"), std::string::npos) << byShape.err;
  const Outcome named = RunConverter({"--verbose", "--layout", "eac", "-o", "out.png", "eac.png"});
  EXPECT_EQ(named.exitCode, 0);
  EXPECT_NE(named.err.find("read as an equi-angular cube map (384 x 256 pixels"), std::string::npos)
      << named.err;

  WriteScene(SmoothScene, 256, 64, PanoramaGeometry(256, 64), "band.png");
  const Outcome part = RunConverter({"--to-cube", "--layout", "eac", "--pano-area", "0,32,256,128",
                                     "-o", "cube.png", "band.png"});
  EXPECT_EQ(part.exitCode, 1);
  EXPECT_NE(part.err.find("made of a panorama of the whole sphere"), std::string::npos) << part.err;
  const Outcome turned =
      RunConverter({"--layout", "eac", "--face-turn", "top=1", "-o", "out.png", "eac.png"});
  EXPECT_EQ(turned.exitCode, 2);
  EXPECT_NE(turned.err.find("has its own order and turns"), std::string::npos) << turned.err;
}

}  // namespace
