// The deep road: pictures of 16 bits, of float light, with alpha, projected in their own depth
// and written in the output's; --linear; --depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "DeepRoad.h"
#include "DeepSceneFixtures.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepConvert.h"
#include "pictures/DeepFormats.h"
#include "pictures/FileWriter.h"
#include "pictures/Picture.h"
#include "pictures/Stream.h"
#include "projection/CubeLayout.h"

namespace {

// Holds the converter's deep pictures against scenes whose colour is known in every direction.
// RenderDeepCube paints a scene into a cube picture, DeepPanoramaOf converts it in memory, and
// PanoramaDirection gives the direction at which the scene is evaluated again for comparison. Two
// tests look only at the choice of sample kinds and convert no pixels. From the checkerboard test
// on, the whole converter runs on files in a temporary folder, so each input has to be written
// before the run that names it. Tolerances follow from the filter's blending and the rounding of
// the written depth.
constexpr double kDegree = std::numbers::pi / 180;

// A cube picture of the layout, each face pixel the scene at its centre, in `kind`'s samples;
// the unused cells 0.
TDeepPicture RenderDeepCube(const DeepScene& scene, const TCubeLayout& layout, int faceSize,
                            const TSampleKind& kind) {
  TDeepPicture cube(layout.columns * faceSize, layout.rows * faceSize, kind.channels, kind.depth,
                    kind.transfer);
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    for (int y = 0; y < faceSize; ++y) {
      for (int x = 0; x < faceSize; ++x) {
        const TCellPoint at = PicturePosition(layout, face, faceSize, {x, y});
        // Pixel centres are mapped to the face's span of -1 to 1: with 96 pixels, x = 0 gives 2 *
        // 0.5 / 96 - 1 = -0.9896 and x = 95 gives 0.9896, so no centre lies on a face's edge. The
        // direction depends on the face alone; the layout decides only where the pixel is stored.
        const TDirection direction = UnitDirection(
            DirectionOfFace(face, 2 * (x + 0.5) / faceSize - 1, 2 * (y + 0.5) / faceSize - 1));
        // The scene's numbers are stored as they come, so a scene has to speak in the units of the
        // kind: 0 to 65535 for 16 bits, light for float.
        SetDeepPixel(cube, static_cast<int>(at.x), static_cast<int>(at.y), scene(direction));
      }
    }
  }
  return cube;
}

TConvertOptions PanoramaOptions(TSampleFilter filter, int width, int height) {
  TConvertOptions options;
  options.filter = filter;
  options.width = width;
  options.height = height;
  // No layout is named, so the same options serve the hcross and the 3x2 cubes of the tests below.
  options.autoLayout = true;
  return options;
}

// The cube is taken by value and moved into the vector, which an initializer list would have
// copied. The rows are made in `output` and gathered in a picture of the same kind, so both calls
// must be given the same one.
TDeepPicture DeepPanoramaOf(const TConvertOptions& options, TDeepPicture cube,
                            const TSampleKind& output) {
  std::vector<TDeepPicture> pictures;
  pictures.push_back(std::move(cube));
  const auto rows = DeepSphereRows(options, std::move(pictures), {"cube"}, output);
  return AllRows(*rows, output, 3);
}

TDirection PanoramaDirection(int column, int row, int width, int height) {
  return UnitDirection(DirectionOfPanoramaPoint({column + 0.5, row + 0.5}, width, height));
}

// The sRGB curve written out here, independently of the library's.
double Encoded(double linear) {
  // Light above 1 is cut before the curve, so the sun comes out as exactly 1. Half the light gives
  // 1.055 * 0.749 - 0.055 = 0.735, which is 188 in 8 bits.
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Some 37 degrees above the horizon, so the circle left out around the sun and the band left out
// along the horizon stay apart.
const TDirection kSun = UnitDirection({-0.4, 0.6, 0.7});

// A disc of 3 degrees radius in a sky that grows brighter upwards and is even below the horizon,
// with a bend at y = 0. The clamp matters at the sun's very centre: rounding can lift the dot
// product just over 1, where acos gives NaN, the comparison fails and the sky's colour would be
// returned.
DeepSample SkyAndSun(const TDirection& unit) {
  if (std::acos(std::clamp(Dot(unit, kSun), -1.0, 1.0)) < 3 * kDegree) {
    return {20000, 18000, 15000, 1};
  }
  return {0.2 + 0.3 * std::max(unit.y, 0.0), 0.3 + 0.3 * std::max(unit.y, 0.0), 0.6, 1};
}

// One scene goes to three output kinds, and a single loop compares them, so that a fault in the
// projection shows in all three and a fault in the encoding only in the integers.
TEST(DeepRoad, FloatLightIsKeptInFloatAndEncodedOnceForIntegers) {
  // Faces of linear light with a sun far brighter than 1, in a horizontal cross: written as
  // float the sky is the scene's and the sun keeps its light; written as 8 and 16 bits the sky
  // is the scene's light sRGB-encoded and the sun clamped to white.
  constexpr int kWidth = 240;
  constexpr int kHeight = 120;
  const TSampleKind linear{TSampleDepth::Float, TTransfer::Linear, 3};
  const TConvertOptions options = PanoramaOptions(TSampleFilter::Bilinear, kWidth, kHeight);
  const TDeepPicture asFloat = DeepPanoramaOf(
      options, RenderDeepCube(SkyAndSun, *LayoutNamed("hcross"), 96, linear), linear);
  const TDeepPicture asSixteen =
      DeepPanoramaOf(options, RenderDeepCube(SkyAndSun, *LayoutNamed("hcross"), 96, linear),
                     {TSampleDepth::Bits16, TTransfer::Srgb, 3});
  const TDeepPicture asEight =
      DeepPanoramaOf(options, RenderDeepCube(SkyAndSun, *LayoutNamed("hcross"), 96, linear),
                     {TSampleDepth::Bits8, TTransfer::Srgb, 3});
  double brightest = 0;
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const TDirection direction = PanoramaDirection(x, y, kWidth, kHeight);
      brightest = std::max(brightest, DeepSampleAt(asFloat, x, y, 0));
      const double toSun = std::acos(std::clamp(Dot(direction, kSun), -1.0, 1.0));
      // One degree inside the disc's edge. Even a pixel blended with sky is white here, as a
      // thousandth of the sun's weakest channel is already 15 times full light.
      if (toSun < 2 * kDegree) {
        // The sun's middle: white once clamped.
        for (int channel = 0; channel < 3; ++channel) {
          if (DeepSampleAt(asEight, x, y, channel) != 255) ++wrong;
          if (DeepSampleAt(asSixteen, x, y, channel) != 65535) ++wrong;
        }
      }
      // Away from the sun and from the horizon, where the sky bends.
      if (toSun < 8 * kDegree || std::abs(direction.y) < 0.05) continue;
      const DeepSample sky = SkyAndSun(direction);
      for (int channel = 0; channel < 3; ++channel) {
        const double light = sky[static_cast<std::size_t>(channel)];
        if (std::abs(DeepSampleAt(asFloat, x, y, channel) / light - 1) > 0.01) ++wrong;
        // 300 of 65535 is a little over one 8-bit step of 257. The 8-bit check allows 1.5 levels,
        // half a level of which is rounding.
        if (std::abs(DeepSampleAt(asSixteen, x, y, channel) - Encoded(light) * 65535) > 300) {
          ++wrong;
        }
        if (std::abs(DeepSampleAt(asEight, x, y, channel) - Encoded(light) * 255) > 1.5) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The sun's red is 20000; light cut at 1 anywhere on the way, or thinned out by the filter,
  // would fall short of this.
  EXPECT_GT(brightest, 15000);
}

TEST(DeepRoad, SixteenBitsAreFilteredWithoutRoundingToEight) {
  // A smooth 16-bit 3x2 picture into 16 bits: the panorama's samples are the scene's within a
  // small part of an 8-bit step; into 8 bits the same, rounded once.
  const DeepScene scene = [](const TDirection& unit) -> DeepSample {
    // Sample values, not light. They stay between 1768 and 63768, so nothing is clipped and every
    // error measured comes from filtering and rounding.
    return {32768 + 30000 * std::sin(1.3 * unit.x), 32768 + 31000 * unit.y,
            32768 + 29000 * std::cos(unit.z + 0.4 * unit.x), 0};
  };
  constexpr int kWidth = 200;
  constexpr int kHeight = 100;
  const TSampleKind sixteen{TSampleDepth::Bits16, TTransfer::Srgb, 3};
  const TConvertOptions options = PanoramaOptions(TSampleFilter::Bilinear, kWidth, kHeight);
  const TDeepPicture deep =
      DeepPanoramaOf(options, RenderDeepCube(scene, *LayoutNamed("3x2"), 80, sixteen), sixteen);
  const TDeepPicture eight =
      DeepPanoramaOf(options, RenderDeepCube(scene, *LayoutNamed("3x2"), 80, sixteen),
                     {TSampleDepth::Bits8, TTransfer::Srgb, 3});
  double errors = 0;
  int notWidened = 0;
  int wrongEight = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const DeepSample want = scene(PanoramaDirection(x, y, kWidth, kHeight));
      for (int channel = 0; channel < 3; ++channel) {
        const double value = DeepSampleAt(deep, x, y, channel);
        errors += std::abs(value - want[static_cast<std::size_t>(channel)]);
        // An 8-bit value v widened to 16 bits is v * 257, as 255 * 257 = 65535. Samples that had
        // passed through 8 bits would all be multiples of 257; true 16-bit ones are so about once
        // in 257 times, which the limit of 95 percent leaves room for.
        if (std::fmod(value, 257) != 0) ++notWidened;
        // The nearest 8-bit level: 30000 / 257 = 116.7 becomes 117.
        if (DeepSampleAt(eight, x, y, channel) != std::floor(value / 257 + 0.5)) ++wrongEight;
      }
    }
  }
  const double samples = 3.0 * kWidth * kHeight;
  // A sixteenth of an 8-bit step, about 16. Rounding to 8 bits on the way would alone cost a
  // quarter of a step on average, about 64.
  EXPECT_LT(errors / samples, 257.0 / 16);
  EXPECT_GT(notWidened / samples, 0.95);
  // Rounded from the 16-bit value, which may itself lie half a step away.
  EXPECT_LT(wrongEight / samples, 0.01);
}

TEST(DeepRoad, AlphaIsKeptAndWhatThePanoramaLeavesOutIsTransparent) {
  // An upper half panorama with alpha, back to faces: the bottom face is transparent, the top
  // opaque, and colour where alpha falls is the scene's, not darkened.
  constexpr int kWidth = 256;
  // 256 x 64 pixels, the upper half of a panorama of 256 x 128. The area given to DeepCubeFaces
  // below says so: the picture starts at 0, 0 of that whole.
  TDeepPicture upper(kWidth, kWidth / 4, 4, TSampleDepth::Bits16);
  for (int y = 0; y < kWidth / 4; ++y) {
    for (int x = 0; x < kWidth; ++x) SetDeepPixel(upper, x, y, {60000, 30000, 1000, 65535});
  }
  TConvertOptions options;
  options.toCube = true;
  // Odd on purpose of the check for edges: row 16 of the front face has its centre at 2 * 16.5 /
  // 33 - 1 = 0, right on the horizon where the picture ends, so its pixels blend opaque with
  // nothing. With 32 rows no centre would lie there.
  options.faceSize = 33;
  for (const TSampleFilter filter : {TSampleFilter::Bilinear, TSampleFilter::Area}) {
    SCOPED_TRACE(FilterName(filter));
    options.filter = filter;
    // Converting `upper` to its own kind gives each filter a picture to hand over, while `upper`
    // stays for the next one.
    const TDeepFacePictures faces =
        DeepCubeFaces(options, ConvertedPicture(upper, KindOf(upper), 1),
                      {0, 0, kWidth, kWidth / 2}, {TSampleDepth::Bits8, TTransfer::Srgb, 4}, 2);
    const TDeepPicture& top = faces[static_cast<std::size_t>(TCubeFace::Top)];
    const TDeepPicture& bottom = faces[static_cast<std::size_t>(TCubeFace::Bottom)];
    const TDeepPicture& front = faces[static_cast<std::size_t>(TCubeFace::Front)];
    ASSERT_EQ(top.Channels(), 4);
    int wrong = 0;
    int edge = 0;
    for (int y = 0; y < 33; ++y) {
      for (int x = 0; x < 33; ++x) {
        // 60000, 30000 and 1000 divided by 257 are 233.5, 116.7 and 3.9, rounded to 233, 117 and
        // 4.
        if (DeepPixelAt(top, x, y) != DeepSample{233, 117, 4, 255}) ++wrong;
        if (DeepSampleAt(bottom, x, y, 3) != 0) ++wrong;
        const DeepSample side = DeepPixelAt(front, x, y);
        if (side[3] > 0 && side[3] < 255) ++edge;
        // A half transparent pixel must still hold 233, not about 117 as it would if the emptiness
        // beside it were mixed in as black. Where alpha is 0 the colour is not looked at.
        if (side[3] > 0 && (side[0] != 233 || side[1] != 117 || side[2] != 4)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    // Without partly transparent pixels the colour check above would pass having tested nothing
    // but opaque ones.
    EXPECT_GT(edge, 0);
  }
}

TEST(DeepRoad, OutputsAreAsDeepAsTheyHold) {
  struct Case {
    std::string name;
    std::string output;
    TSampleKind input;
    TSampleKind written;
  };
  // Outputs for which the plan names no deep writer: whatever comes in, 8-bit sRGB colour of three
  // channels has to go out.
  const Case cases[] = {
      {"float into BMP: 8 bits, sRGB",
       "out.bmp",
       {TSampleDepth::Float, TTransfer::Linear, 3},
       {TSampleDepth::Bits8, TTransfer::Srgb, 3}},
      {"16 bits with alpha into JPEG: 8 bits, no alpha",
       "out.jpg",
       {TSampleDepth::Bits16, TTransfer::Srgb, 4},
       {TSampleDepth::Bits8, TTransfer::Srgb, 3}},
      {"gray into BMP: colour",
       "out.bmp",
       {TSampleDepth::Bits8, TTransfer::Srgb, 1},
       {TSampleDepth::Bits8, TTransfer::Srgb, 3}},
  };
  const TConvertOptions options;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TDeepOutput plan =
        PlanDeepOutput(options, row.output, KindOfOutput(row.output), row.input);
    EXPECT_EQ(plan.writer, nullptr);
    EXPECT_EQ(plan.samples, row.written);
  }
  // Every format of the table that writes: each depth it holds is written as it is, with the
  // curve of its kind; any other as one it holds.
  for (const TDeepFormat& format : DeepFormats()) {
    if (format.write == nullptr) continue;
    const std::string output = "out." + std::string(format.extensions.front());
    const TOutputKind kind = KindOfOutput(output);
    for (const TSampleDepth depth :
         {TSampleDepth::Bits8, TSampleDepth::Bits16, TSampleDepth::Half, TSampleDepth::Float}) {
      SCOPED_TRACE(output + " from " + std::string(DepthName(depth)));
      // Four channels go in each time, so that the check of the channels below can tell a format
      // that keeps alpha from one that drops it.
      const TSampleKind input{depth, IsFloatDepth(depth) ? TTransfer::Linear : TTransfer::Srgb, 4};
      const TDeepOutput plan = PlanDeepOutput(options, output, kind, input);
      const std::vector<TSampleDepth> held = HeldDepths(kind, plan.writer);
      EXPECT_NE(std::find(held.begin(), held.end(), plan.samples.depth), held.end());
      const bool holds =
          std::find(format.depths.begin(), format.depths.end(), depth) != format.depths.end();
      // Only a depth the format holds has to come out unchanged; for the others it is enough that
      // the plan picks a depth from those held.
      if (holds) {
        EXPECT_EQ(plan.samples.depth, depth);
      }
      EXPECT_EQ(plan.samples.transfer,
                IsFloatDepth(plan.samples.depth) ? TTransfer::Linear : TTransfer::Srgb);
      EXPECT_EQ(plan.samples.channels, format.holdsAlpha && plan.writer != nullptr ? 4 : 3);
    }
  }
}

TEST(DeepRoad, WorkingKindFollowsTheDeepestInput) {
  struct Case {
    std::string name;
    bool linear;
    std::vector<TSampleKind> inputs;
    TSampleKind working;
  };
  const TSampleKind rgb8{TSampleDepth::Bits8, TTransfer::Srgb, 3};
  const TSampleKind grayAlpha8{TSampleDepth::Bits8, TTransfer::Srgb, 2};
  const TSampleKind rgb16{TSampleDepth::Bits16, TTransfer::Srgb, 3};
  const TSampleKind half{TSampleDepth::Half, TTransfer::Linear, 3};
  // Gray always widens to colour, and one input with alpha is enough to give the result alpha. One
  // float input, or --linear, moves everything to linear float; half is a depth for files, not for
  // working in.
  const Case cases[] = {
      {"8 bits stay 8", false, {rgb8}, rgb8},
      {"gray and alpha is colour and alpha",
       false,
       {grayAlpha8},
       {TSampleDepth::Bits8, TTransfer::Srgb, 4}},
      {"16 bits stay 16", false, {rgb8, rgb16, rgb8}, rgb16},
      {"half works in float", false, {half}, {TSampleDepth::Float, TTransfer::Linear, 3}},
      {"--linear works in linear float",
       true,
       {rgb16},
       {TSampleDepth::Float, TTransfer::Linear, 3}},
      {"integers beside floats work in linear float",
       false,
       {rgb8, half, grayAlpha8},
       {TSampleDepth::Float, TTransfer::Linear, 4}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TConvertOptions options;
    options.linear = row.linear;
    EXPECT_EQ(WorkingKind(options, row.inputs), row.working);
  }
}

// A 6x1 cube picture of 8-bit gray: a checkerboard of single black and white pixels.
void WriteCheckerboard(const std::string& name, int width, int height) {
  TBitmap picture;
  picture.NewStore(width, height, 24, {}, {});
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.MutableScanLine(y);
    // x counts bytes, so x / 3 is the pixel and its three channels get the same value: in row 0
    // bytes 0 to 2 are 255 and bytes 3 to 5 are 0. The next row starts with black.
    for (int x = 0; x < width * 3; ++x) row[x] = (x / 3 + y) % 2 == 0 ? 255 : 0;
  }
  picture.SaveToFile(name);
}

TEST(DeepRoad, LinearFilteringGivesACheckerboardItsTrueBrightness) {
  // Black and white pixels in equal parts are half the light: sRGB 188 with --linear, 128 (the
  // mean of the encoded values) without; both ways.
  TempFolder folder;
  WriteCheckerboard("cube.bmp", 6 * 128, 128);
  // Sized so that an output pixel covers many checks: a quarter turn is 256 columns here, spread
  // over the 16 pixels of a face, and the cube's 128 spread over 16 columns of the 64 wide
  // panorama.
  WriteCheckerboard("panorama.bmp", 1024, 512);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int level;
    // Each pixel is the mean over its footprint: where that holds many pixels, within a level or
    // a few of the half (the checks cut by its edges). The way back samples each face pixel's
    // footprint at points.
    int tolerance;
  };
  const Case cases[] = {
      {"panorama, linear",
       {"--filter", "area", "--size", "64x32", "--linear", "cube.bmp", "-o", "out.bmp"},
       188,
       4},
      {"panorama", {"--filter", "area", "--size", "64x32", "cube.bmp", "-o", "out.bmp"}, 128, 4},
      {"faces, linear",
       {"--to-cube", "--filter", "area", "--face-size", "16", "--linear", "panorama.bmp", "-o",
        "out.bmp"},
       188,
       3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = RunConverter(row.arguments);
    ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
    const DecodedPicture picture = DecodePicture("out.bmp");
    ASSERT_FALSE(picture.Empty());
    int off = 0;
    // Read from the first argument, so --to-cube has to stay first in its case.
    const bool cube = row.arguments.front() == "--to-cube";
    for (int y = 0; y < picture.height; ++y) {
      // The panorama's three rows nearest each pole hold narrow wedges of a few checks, and
      // their means lie further from the half (some 20 levels at the poles).
      if (!cube && (y < 3 || y >= picture.height - 3)) continue;
      for (int x = 0; x < picture.width; ++x) {
        // The cube picture's unused cells are black.
        if (cube && (picture.Colour(x, y) == 0)) continue;
        for (int channel = 0; channel < 3; ++channel) {
          const int value =
              picture.rgb[static_cast<std::size_t>((y * picture.width + x) * 3 + channel)];
          if (std::abs(value - row.level) > row.tolerance) ++off;
        }
      }
    }
    EXPECT_EQ(off, 0);
  }
}

TEST(DeepRoad, DepthEightOfEightBitPicturesGivesTheirBytes) {
  TempFolder folder;
  for (const std::string filter : {"nearest", "bilinear", "area"}) {
    SCOPED_TRACE(filter);
    ASSERT_EQ(
        RunConverter({"--filter", filter, CUBESPHERE_SAMPLE_CUBE, "-o", "plain.png"}).exitCode,
        kExitSuccess);
    ASSERT_EQ(RunConverter(
                  {"--filter", filter, "--depth", "8", CUBESPHERE_SAMPLE_CUBE, "-o", "eight.png"})
                  .exitCode,
              kExitSuccess);
    // Whole files are compared, so asking for the depth the picture already has may change neither
    // the samples nor how they are encoded.
    EXPECT_EQ(ReadFileBytes("plain.png"), ReadFileBytes("eight.png"));
  }
  const Outcome refused = RunConverter({"--depth", "16", CUBESPHERE_SAMPLE_CUBE, "-o", "out.jpg"});
  EXPECT_EQ(refused.exitCode, kExitUsage);
  EXPECT_NE(refused.err.find("--depth 16: output 'out.jpg' holds 8 only"), std::string::npos)
      << refused.err;
}

}  // namespace

namespace {

void WriteGrayFace(const std::string& name, int size, std::uint8_t level) {
  TBitmap picture;
  picture.NewStore(size, size, 24, {}, {});
  for (int y = 0; y < size; ++y) std::fill_n(picture.MutableScanLine(y), size * 3, level);
  picture.SaveToFile(name);
}

TEST(DeepRoad, FaceFilesOfOtherSizesAreFittedOrRefusedAsOnTheOtherRoads) {
  TempFolder folder;
  // The top face alone is 48 pixels wide, the others 32. All are one even gray, so fitting must
  // not change the level, whatever the resampling.
  for (const TCubeFace face : kFacesInNameOrder) {
    WriteGrayFace("f_" + std::string(FaceName(face)) + ".bmp", face == TCubeFace::Top ? 48 : 32,
                  100);
  }
  const std::vector<std::string> common = {"--layout", "faces",  "--linear", "--filter",
                                           "area",     "--size", "64x32",    "f_{face}.bmp",
                                           "-o",       "out.bmp"};
  const Outcome refused = RunConverter(common);
  EXPECT_EQ(refused.exitCode, kExitConversionFailed);
  EXPECT_NE(refused.err.find("(--fit resamples the faces to one size)"), std::string::npos)
      << refused.err;
  std::vector<std::string> fitted = common;
  fitted.push_back("--fit");
  const Outcome outcome = RunConverter(fitted);
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  const DecodedPicture picture = DecodePicture("out.bmp");
  ASSERT_EQ(picture.width, 64);
  // The width is asserted first because all_of is true of an empty picture. One level is allowed
  // for the way into linear light and back.
  EXPECT_TRUE(std::all_of(picture.rgb.begin(), picture.rgb.end(),
                          [](std::uint8_t value) { return std::abs(value - 100) <= 1; }));
}

TEST(DeepRoad, TellsTheLayoutItReadAsTheOtherRoadsDo) {
  TempFolder folder;
  WriteCheckerboard("cube.bmp", 6 * 16, 16);
  // 50 x 16 is neither 6:1 nor any other layout's shape. Only the message is checked for it, not
  // the exit code.
  WriteCheckerboard("odd.bmp", 50, 16);
  const Outcome verbose = RunConverter({"--linear", "--verbose", "cube.bmp", "-o", "out.bmp"});
  ASSERT_EQ(verbose.exitCode, kExitSuccess) << verbose.err;
  EXPECT_NE(verbose.err.find("read in the layout 6x1"), std::string::npos) << verbose.err;
  const Outcome shapeless = RunConverter({"--linear", "odd.bmp", "-o", "out.bmp"});
  EXPECT_NE(shapeless.err.find("none of the layouts' shapes"), std::string::npos) << shapeless.err;
}

}  // namespace

namespace {

// An uncompressed 24-bit TGA file of a bitmap (bottom row first, as BMP).
void WriteTga(const std::string& name, const TBitmap& picture) {
  // A TGA header is 18 bytes: type 2 is uncompressed true colour, and width and height are stored
  // low byte first. For the 384 columns written below, byte 12 is 128 and byte 13 is 1. The last
  // byte stays 0, which puts the origin at the bottom left, hence the rows from the bottom up.
  std::vector<std::uint8_t> file(18, 0);
  file[2] = 2;
  file[12] = static_cast<std::uint8_t>(picture.Width());
  file[13] = static_cast<std::uint8_t>(picture.Width() >> 8);
  file[14] = static_cast<std::uint8_t>(picture.Height());
  file[15] = static_cast<std::uint8_t>(picture.Height() >> 8);
  file[16] = 24;
  for (int y = picture.Height() - 1; y >= 0; --y) {
    const std::uint8_t* row = picture.ScanLine(y);
    file.insert(file.end(), row, row + picture.Width() * 3);
  }
  WriteFileBytes(name, file);
}

TEST(DeepRoad, AnEightBitPictureReadByADeepFormatGivesTheBytesOfItsBitmap) {
  if (DeepFormatOfExtension("tga") == nullptr) GTEST_SKIP() << "no TGA reader";
  TempFolder folder;
  TBitmap panorama;
  RenderScenePanorama(SmoothScene, 400, 200, panorama);
  panorama.SaveToFile("pano.bmp");
  ASSERT_EQ(RunConverter(
                {"--to-cube", "--layout", "6x1", "--face-size", "64", "pano.bmp", "-o", "cube.bmp"})
                .exitCode,
            kExitSuccess);
  TPicture read;
  read.LoadFromFile("cube.bmp");
  TBitmap cube;
  // WriteTga copies three bytes a pixel, so the bitmap has to be in 24 bits.
  cube.SetPixelFormat(TPixelFormat::pf24bit);
  cube.Assign(read.Graphic());
  WriteTga("cube.tga", cube);
  for (const std::string filter : {"bilinear", "area"}) {
    SCOPED_TRACE(filter);
    ASSERT_EQ(
        RunConverter({"--filter", filter, "--size", "300x150", "cube.bmp", "-o", "a.bmp"}).exitCode,
        kExitSuccess);
    const Outcome deep =
        RunConverter({"--filter", filter, "--size", "300x150", "cube.tga", "-o", "b.bmp"});
    ASSERT_EQ(deep.exitCode, kExitSuccess) << deep.err;
    // The same pixels reach the converter as BMP and as TGA; equal bytes mean that both roads
    // filter and round alike.
    EXPECT_EQ(ReadFileBytes("a.bmp"), ReadFileBytes("b.bmp"));
  }
}

TEST(DeepRoad, RadianceLightGoesThroughTheConverterKept) {
  const TDeepFormat* hdr = DeepFormatNamed("hdr");
  if (hdr == nullptr || hdr->write == nullptr || hdr->read == nullptr) GTEST_SKIP() << "no HDR";
  TempFolder folder;
  const TSampleKind linear{TSampleDepth::Float, TTransfer::Linear, 3};
  const TDeepPicture cube = RenderDeepCube(SkyAndSun, *LayoutNamed("6x1"), 64, linear);
  // The input is written by the format itself, not by the converter, so that only one conversion
  // lies between the scene and the picture checked.
  ReplaceFileContentAsMade("cube.hdr", [&](const TByteSink& sink) { hdr->write(cube, {}, sink); });
  const Outcome outcome =
      RunConverter({"--filter", "bilinear", "--size", "200x100", "cube.hdr", "-o", "pano.hdr"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  TFileStream file("pano.hdr");
  const TDeepPicture panorama = hdr->read(file);
  ASSERT_EQ(panorama.Width(), 200);
  double brightest = 0;
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const TDirection direction = PanoramaDirection(x, y, 200, 100);
      brightest = std::max(brightest, DeepSampleAt(panorama, x, y, 0));
      if (std::acos(std::clamp(Dot(direction, kSun), -1.0, 1.0)) < 10 * kDegree ||
          std::abs(direction.y) < 0.05) {
        continue;
      }
      // RGBE keeps 8 bits of each channel's mantissa.
      if (std::abs(DeepSampleAt(panorama, x, y, 2) / SkyAndSun(direction)[2] - 1) > 0.02) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(brightest, 10000);
  const Outcome refused = RunConverter({"--depth", "16", "cube.hdr", "-o", "out.hdr"});
  EXPECT_EQ(refused.exitCode, kExitUsage);
}

}  // namespace
