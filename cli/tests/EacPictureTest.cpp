// Pictures in the equi-angular cube map, both ways, against scenes rendered directly in its
// geometry, the same as a frame of a 4:4:4 stream of the same samples, and never taken from a
// picture's shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "DeepSceneFixtures.h"
#include "PlaneGeometries.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/FileWriter.h"
#include "pictures/PngEncoder.h"
#include "pictures/Stream.h"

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

// A deep picture of the geometry, each pixel the scene at its centre.
TDeepPicture RenderDeep(const DeepScene& scene, int width, int height, const Geometry& geometry,
                        int channels, TSampleDepth depth, TTransfer transfer) {
  TDeepPicture picture(width, height, channels, depth, transfer);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      SetDeepPixel(picture, column, row, scene(UnitDirection(*geometry(column + 0.5, row + 0.5))));
    }
  }
  return picture;
}

void WriteDeep(const TDeepPicture& picture, const char* format, const std::string& name) {
  const TDeepFormat* writer = DeepFormatNamed(format);
  ASSERT_NE(writer, nullptr);
  ReplaceFileContentAsMade(name, [&](const TByteSink& sink) { writer->write(picture, {}, sink); });
}

TDeepPicture ReadDeep(const char* format, const std::string& name) {
  TFileStream file(name);
  return DeepFormatNamed(format)->read(file);
}

const TDirection kSun = UnitDirection({-0.4, 0.6, 0.7});

// Sky of linear light, bluest in blue, and a sun thousands of times brighter.
DeepSample SkyAndSun(const TDirection& unit) {
  if (std::acos(std::clamp(Dot(unit, kSun), -1.0, 1.0)) < 0.05) return {20000, 18000, 15000, 1};
  const double up = std::max(unit.y, 0.0);
  return {0.2 + 0.1 * up, 0.3 + 0.1 * up, 0.4 + 0.5 * up, 1};
}

// Radiance light both ways through the equi-angular map: the sky the scene's light in the map's
// geometry, the sun's light kept far above 1.
TEST(EacPictureTest, DeepLightBothWays) {
  TempFolder folder;
  WriteDeep(RenderDeep(SkyAndSun, 512, 256, PanoramaGeometry(512, 256), 3, TSampleDepth::Float,
                       TTransfer::Linear),
            "hdr", "pano.hdr");
  ASSERT_EQ(RunConverter(
                {"--to-cube", "--layout", "eac", "--face-size", "96", "-o", "eac.hdr", "pano.hdr"})
                .exitCode,
            0);
  const TDeepPicture eac = ReadDeep("hdr", "eac.hdr");
  ASSERT_EQ(eac.Width(), 288);
  ASSERT_EQ(eac.Height(), 192);
  const Geometry geometry = EacGeometry(288, 192);
  double brightest = 0;
  int wrong = 0;
  for (int row = 0; row < 192; ++row) {
    for (int column = 0; column < 288; ++column) {
      const TDirection direction = UnitDirection(*geometry(column + 0.5, row + 0.5));
      brightest = std::max(brightest, DeepSampleAt(eac, column, row, 0));
      // Away from the sun and the horizon, where the sky bends.
      if (std::acos(std::clamp(Dot(direction, kSun), -1.0, 1.0)) < 0.2 ||
          std::abs(direction.y) < 0.05) {
        continue;
      }
      // RGBE keeps 8 bits of the largest channel's mantissa.
      if (std::abs(DeepSampleAt(eac, column, row, 2) / SkyAndSun(direction)[2] - 1) > 0.02) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(brightest, 5000);
  ASSERT_EQ(RunConverter({"--layout", "eac", "--filter", "area", "--size", "256x128", "-o",
                          "back.hdr", "eac.hdr"})
                .exitCode,
            0);
  // The light over the sphere, sun and all, is kept by the way back's area filter.
  const TDeepPicture back = ReadDeep("hdr", "back.hdr");
  const TDeepPicture panorama = ReadDeep("hdr", "pano.hdr");
  const auto light = [](const TDeepPicture& picture) {
    double sum = 0;
    for (int row = 0; row < picture.Height(); ++row) {
      const double band = std::cos((0.5 - (row + 0.5) / picture.Height()) * std::numbers::pi);
      for (int column = 0; column < picture.Width(); ++column) {
        sum += DeepSampleAt(picture, column, row, 0) * band;
      }
    }
    return sum / (double(picture.Width()) * picture.Height());
  };
  const double energy = light(back);
  const double expected = light(panorama);
  EXPECT_NEAR(energy / expected, 1, 0.15);
}

// A 16-bit panorama with alpha: its colour weighted by alpha, so that where it turns
// transparent the map's pixels keep the colour of what is there, with no dark fringe; and more
// than 8 bits of it.
TEST(EacPictureTest, SixteenBitsAndAlphaWithoutFringes) {
  TempFolder folder;
  // Above a tilted horizon opaque, below it transparent, and what lies there black.
  const DeepScene scene = [](const TDirection& unit) -> DeepSample {
    const double level = 0.3 + 0.4 * (1 + unit.x) / 2;
    return unit.y > 0.3 * unit.x + 0.1 * unit.z
               ? DeepSample{level * 65535, 0.5 * 65535, 0.6 * 65535, 65535}
               : DeepSample{0, 0, 0, 0};
  };
  WriteDeep(RenderDeep(scene, 512, 256, PanoramaGeometry(512, 256), 4, TSampleDepth::Bits16,
                       TTransfer::Srgb),
            "png", "pano.png");
  ASSERT_EQ(RunConverter({"--to-cube", "--layout", "eac", "--face-size", "64", "--filter",
                          "bilinear", "-o", "eac.png", "pano.png"})
                .exitCode,
            0);
  const TDeepPicture eac = ReadDeep("png", "eac.png");
  ASSERT_EQ(eac.Channels(), 4);
  ASSERT_EQ(eac.Depth(), TSampleDepth::Bits16);
  const Geometry geometry = EacGeometry(192, 128);
  int fringes = 0;
  int seen = 0;
  int edges = 0;
  int finer = 0;
  for (int row = 0; row < 128; ++row) {
    for (int column = 0; column < 192; ++column) {
      const double alpha = DeepSampleAt(eac, column, row, 3) / 65535;
      if (alpha < 0.02) continue;
      ++seen;
      if (alpha < 0.98) ++edges;
      const TDirection direction = UnitDirection(*geometry(column + 0.5, row + 0.5));
      const double expected = 0.3 + 0.4 * (1 + direction.x) / 2;
      const double red = DeepSampleAt(eac, column, row, 0) / 65535;
      if (std::abs(red - expected) > 0.01) ++fringes;
      if (std::lround(DeepSampleAt(eac, column, row, 0)) % 257 != 0) ++finer;
    }
  }
  EXPECT_GT(seen, 1000);
  EXPECT_GT(edges, 100);
  EXPECT_EQ(fringes, 0);
  EXPECT_GT(finer, seen / 2);
}

}  // namespace
