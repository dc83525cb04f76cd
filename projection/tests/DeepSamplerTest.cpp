// The sampler and the way back on faces of every stored type: 16-bit and float samples, alpha.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "DeepSceneFixtures.h"
#include "SamplerFixtures.h"
#include "pictures/DeepConvert.h"
#include "pictures/DeepPicture.h"
#include "projection/CubeFaces.h"
#include "projection/SphereSampler.h"
#include "projection/SphereToCube.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180;

const TCubeLayout& FacesLayout() {
  static const TCubeLayout layout = *LayoutNamed("faces");
  return layout;
}

// Six face pictures of a scene, in TCubeFace order.
struct DeepFaces {
  std::array<TDeepPicture, kCubeFaceCount> pictures;

  std::array<const TDeepPicture*, kCubeFaceCount> Pointers() const {
    std::array<const TDeepPicture*, kCubeFaceCount> pointers{};
    for (std::size_t index = 0; index < pointers.size(); ++index)
      pointers[index] = &pictures[index];
    return pointers;
  }
};

DeepFaces RenderDeepFaces(const DeepScene& scene, int faceSize, int channels, TSampleDepth depth,
                          int samples = 1) {
  DeepFaces faces;
  for (int index = 0; index < kCubeFaceCount; ++index) {
    faces.pictures[static_cast<std::size_t>(index)] =
        RenderDeepFace(scene, static_cast<TCubeFace>(index), faceSize, channels, depth, samples);
  }
  return faces;
}

// The panorama of faces of samples T with C channels, on a few threads.
template <class T, int C>
TDeepPicture ProjectDeep(const DeepFaces& rendered, TSampleFilter filter, int width, int height,
                         const TRotation& turn = {}) {
  const int faceSize = rendered.pictures.front().Width();
  const TCubeFacesOf<T, C> faces(rendered.Pointers(), faceSize, FacesLayout());
  const TSphereSamplerOf<T, C> sampler(faces, filter, WholePanorama(width, height), turn,
                                       TNearestGeometry::Exact);
  TDeepPicture sphere(width, height, C, rendered.pictures.front().Depth());
  ProjectInBands(sampler, sphere, 3);
  return sphere;
}

// The angle between two unit directions.
double AngleBetween(const TDirection& a, const TDirection& b) {
  return std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
}

struct Size {
  int width;
  int height;
};

TEST(DeepSampler, EveryStoredTypeGivesTheSamplesOfTheBitmapFaces) {
  // One 8-bit scene read as bitmap faces, and as deep faces of every stored type holding the
  // same values: 8 bits give the very bytes, 16 bits and float the same values within their
  // rounding, alpha that is opaque everywhere the same colours.
  constexpr int kFaceSize = 48;
  const RenderedCube bitmap = Render(FacesLayout(), kFaceSize, PainterOf(kSmoothScene, kFaceSize));
  DeepFaces eight;
  DeepFaces eightAlpha;
  DeepFaces sixteen;
  DeepFaces floats;
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const TBitmap& picture = *bitmap.pictures[static_cast<std::size_t>(index)];
    auto& e = eight.pictures[static_cast<std::size_t>(index)];
    auto& a = eightAlpha.pictures[static_cast<std::size_t>(index)];
    auto& s = sixteen.pictures[static_cast<std::size_t>(index)];
    auto& f = floats.pictures[static_cast<std::size_t>(index)];
    e = TDeepPicture(kFaceSize, kFaceSize, 3, TSampleDepth::Bits8);
    a = TDeepPicture(kFaceSize, kFaceSize, 4, TSampleDepth::Bits8);
    s = TDeepPicture(kFaceSize, kFaceSize, 3, TSampleDepth::Bits16);
    f = TDeepPicture(kFaceSize, kFaceSize, 3, TSampleDepth::Float, TTransfer::Linear);
    for (int y = 0; y < kFaceSize; ++y) {
      for (int x = 0; x < kFaceSize; ++x) {
        const SceneColour colour = PixelOf(picture, x, y);
        const DeepSample rgb = {colour.red, colour.green, colour.blue, 255};
        SetDeepPixel(e, x, y, rgb);
        SetDeepPixel(a, x, y, rgb);
        SetDeepPixel(s, x, y, {rgb[0] * 257, rgb[1] * 257, rgb[2] * 257, 0});
        SetDeepPixel(f, x, y, {rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, 0});
      }
    }
  }
  const TRotation turn = RotationOfTurn({20, 10, 5});
  for (const TSampleFilter filter : kFilters) {
    // The smallest panorama reads the area filter's faces made smaller.
    for (const Size size : {Size{160, 80}, Size{24, 12}}) {
      SCOPED_TRACE(std::string(FilterName(filter)) + " " + std::to_string(size.width));
      const TSphereSampler sampler(*bitmap.faces, filter, WholePanorama(size.width, size.height),
                                   turn, TNearestGeometry::Exact);
      auto expected = MakeWhiteBitmap(size.width, size.height);
      ProjectInBands(sampler, *expected, 2);
      const TDeepPicture asEight =
          ProjectDeep<std::uint8_t, 3>(eight, filter, size.width, size.height, turn);
      const TDeepPicture asAlpha =
          ProjectDeep<std::uint8_t, 4>(eightAlpha, filter, size.width, size.height, turn);
      const TDeepPicture asSixteen =
          ProjectDeep<std::uint16_t, 3>(sixteen, filter, size.width, size.height, turn);
      const TDeepPicture asFloat =
          ProjectDeep<float, 3>(floats, filter, size.width, size.height, turn);
      // Faces made smaller are rounded to their type at each step.
      const double rounding = size.width < 100 && filter == TSampleFilter::Area ? 2 : 0.51;
      int mismatches = 0;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          const SceneColour colour = PixelOf(*expected, x, y);
          const std::array<double, 3> want = {colour.red, colour.green, colour.blue};
          const DeepSample e = DeepPixelAt(asEight, x, y);
          const DeepSample a = DeepPixelAt(asAlpha, x, y);
          const DeepSample s = DeepPixelAt(asSixteen, x, y);
          const DeepSample f = DeepPixelAt(asFloat, x, y);
          for (std::size_t channel = 0; channel < 3; ++channel) {
            const bool wrong = e[channel] != want[channel] ||
                               std::abs(a[channel] - want[channel]) > 1 || a[3] != 255 ||
                               std::abs(s[channel] / 257 - want[channel]) > rounding ||
                               std::abs(f[channel] * 255 - want[channel]) > rounding;
            if (wrong && ++mismatches < 5) {
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << channel << ": bitmap "
                            << want[channel] << ", 8-bit " << e[channel] << ", with alpha "
                            << a[channel] << "/" << a[3] << ", 16-bit " << s[channel] << ", float "
                            << f[channel];
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// A sky of linear light, brighter upward, and a sun of 2 degrees 4000 times as bright.
const TDirection kSun = UnitDirection({0.3, 0.5, 0.8});
constexpr double kSunRadius = 2 * kDegree;
constexpr double kSunLight = 4000;

DeepSample SkyLight(const TDirection& unit) {
  return {0.25 + 0.1 * unit.y, 0.45 + 0.15 * unit.y, 0.8 + 0.1 * unit.y + 0.05 * unit.x, 1};
}

DeepSample SunScene(const TDirection& unit) {
  if (AngleBetween(unit, kSun) < kSunRadius) return {kSunLight, kSunLight, kSunLight * 0.9, 1};
  return SkyLight(unit);
}

// The sun's light: channel 0 above the sky's, summed within `radius` of the sun over the
// panorama's pixels by their solid angles.
double PanoramaLightNearSun(const TDeepPicture& panorama, double radius) {
  double light = 0;
  for (int row = 0; row < panorama.Height(); ++row) {
    const double solidAngle = PanoramaPixelSolidAngle(row, panorama.Height(), panorama.Width());
    for (int column = 0; column < panorama.Width(); ++column) {
      const TDirection direction =
          DirectionOfPanoramaPixel(column, row, panorama.Width(), panorama.Height());
      if (AngleBetween(direction, kSun) < radius) {
        light += (DeepSampleAt(panorama, column, row, 0) - SkyLight(direction)[0]) * solidAngle;
      }
    }
  }
  return light;
}

double FacesLightNearSun(const DeepFaces& faces, double radius) {
  double light = 0;
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const TDeepPicture& picture = faces.pictures[static_cast<std::size_t>(index)];
    const int p = picture.Width();
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) {
        const TDirection direction = UnitDirection(DirectionOfFace(
            static_cast<TCubeFace>(index), 2 * (x + 0.5) / p - 1, 2 * (y + 0.5) / p - 1));
        if (AngleBetween(direction, kSun) < radius) {
          light += (DeepSampleAt(picture, x, y, 0) - SkyLight(direction)[0]) *
                   FacePixelSolidAngle(x, y, p);
        }
      }
    }
  }
  return light;
}

TEST(DeepSampler, FloatSunSceneKeepsTheSkyAndTheSunsLight) {
  // Faces of linear light, each pixel the mean of the scene over it; the panorama against the
  // scene rendered directly: the sky within 1 %, the sun as bright as thousands, and with area
  // the sun's light (its brightness times the part of the sphere it covers) kept.
  constexpr int kFaceSize = 192;
  const DeepFaces faces = RenderDeepFaces(SunScene, kFaceSize, 3, TSampleDepth::Float, 6);
  const double facesLight = FacesLightNearSun(faces, 20 * kDegree);
  const double sunLight = kSunLight * 2 * std::numbers::pi * (1 - std::cos(kSunRadius));
  ASSERT_NEAR(facesLight, sunLight, 0.02 * sunLight);
  struct Case {
    TSampleFilter filter;
    Size size;
  };
  for (const Case& row :
       {Case{TSampleFilter::Bilinear, {768, 384}}, Case{TSampleFilter::Area, {768, 384}},
        Case{TSampleFilter::Area, {256, 128}}, Case{TSampleFilter::Area, {96, 48}}}) {
    SCOPED_TRACE(std::string(FilterName(row.filter)) + " " + std::to_string(row.size.width));
    const TDeepPicture panorama =
        ProjectDeep<float, 3>(faces, row.filter, row.size.width, row.size.height);
    double worstSky = 0;
    double brightest = 0;
    for (int y = 0; y < row.size.height; ++y) {
      for (int x = 0; x < row.size.width; ++x) {
        const TDirection direction =
            DirectionOfPanoramaPixel(x, y, row.size.width, row.size.height);
        brightest = std::max(brightest, DeepSampleAt(panorama, x, y, 0));
        // Sky whose footprint holds no sun: a panorama pixel spans up to 4 degrees here.
        if (AngleBetween(direction, kSun) < kSunRadius + 12 * kDegree) continue;
        const DeepSample sky = SkyLight(direction);
        for (int channel = 0; channel < 3; ++channel) {
          worstSky = std::max(worstSky, std::abs(DeepSampleAt(panorama, x, y, channel) /
                                                     sky[static_cast<std::size_t>(channel)] -
                                                 1));
        }
      }
    }
    EXPECT_LT(worstSky, 0.01);
    if (row.size.width >= 256) {
      EXPECT_GT(brightest, 0.5 * kSunLight);
    }
    if (row.filter == TSampleFilter::Area && row.size.width >= 256) {
      // Where the sun spans pixels of the panorama.
      EXPECT_NEAR(PanoramaLightNearSun(panorama, 20 * kDegree), facesLight, 0.05 * facesLight);
    }
  }
}

TEST(DeepSampler, SixteenBitPanoramaHoldsMoreThanEightBits) {
  // A smooth 16-bit scene: the panorama keeps its values to a fraction of an 8-bit step, and
  // its samples are not 8-bit values widened.
  const DeepScene scene = [](const TDirection& unit) -> DeepSample {
    return {32768 + 30000 * std::sin(1.1 * unit.x + 0.3), 32768 + 30000 * unit.y,
            32768 + 28000 * std::cos(0.9 * unit.z - 0.5 * unit.x), 65535};
  };
  constexpr int kWidth = 256;
  constexpr int kHeight = 128;
  const DeepFaces faces = RenderDeepFaces(scene, 96, 3, TSampleDepth::Bits16);
  for (const TSampleFilter filter : {TSampleFilter::Bilinear, TSampleFilter::Area}) {
    SCOPED_TRACE(FilterName(filter));
    const TDeepPicture panorama = ProjectDeep<std::uint16_t, 3>(faces, filter, kWidth, kHeight);
    double errors = 0;
    int widened = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const DeepSample want = scene(DirectionOfPanoramaPixel(x, y, kWidth, kHeight));
        for (int channel = 0; channel < 3; ++channel) {
          const double value = DeepSampleAt(panorama, x, y, channel);
          errors += std::abs(value - want[static_cast<std::size_t>(channel)]);
          if (std::fmod(value, 257) == 0) ++widened;
        }
      }
    }
    const double samples = 3.0 * kWidth * kHeight;
    // An 8-bit step is 257; 8-bit samples would be off by 64 on average.
    EXPECT_LT(errors / samples, 257.0 / 16);
    EXPECT_LT(widened / samples, 0.02);
  }
}

// Opaque red where x < 0.2, elsewhere transparent over `hidden`, a colour that must never show.
DeepScene RedEdgeScene(double full, const DeepSample& hidden) {
  return [full, hidden](const TDirection& unit) -> DeepSample {
    if (unit.x < 0.2) return {full, 0, 0, full};
    return hidden;
  };
}

TEST(DeepSampler, AlphaEdgesShowNoFringeOfTheHiddenColour) {
  struct Case {
    std::string name;
    TSampleDepth depth;
    double full;
  };
  for (const Case& kind :
       {Case{"8-bit", TSampleDepth::Bits8, 255}, Case{"16-bit", TSampleDepth::Bits16, 65535},
        Case{"float", TSampleDepth::Float, 1}}) {
    // Transparent black gives the dark fringe of filters that ignore alpha; transparent green
    // shows any colour from under the transparency.
    for (const DeepSample& hidden : {DeepSample{0, 0, 0, 0}, DeepSample{0, kind.full, 0, 0}}) {
      const DeepFaces faces = RenderDeepFaces(RedEdgeScene(kind.full, hidden), 64, 4, kind.depth);
      for (const TSampleFilter filter : {TSampleFilter::Bilinear, TSampleFilter::Area}) {
        for (const Size size : {Size{200, 100}, Size{32, 16}}) {
          SCOPED_TRACE(kind.name + " " + std::string(FilterName(filter)) + " " +
                       std::to_string(size.width) +
                       (hidden[1] > 0 ? " over green" : " over black"));
          TDeepPicture panorama;
          switch (kind.depth) {
            case TSampleDepth::Bits8:
              panorama = ProjectDeep<std::uint8_t, 4>(faces, filter, size.width, size.height);
              break;
            case TSampleDepth::Bits16:
              panorama = ProjectDeep<std::uint16_t, 4>(faces, filter, size.width, size.height);
              break;
            default:
              panorama = ProjectDeep<float, 4>(faces, filter, size.width, size.height);
          }
          int edge = 0;
          int fringes = 0;
          const double step = kind.full == 1 ? 1e-5 : 1;
          for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
              const DeepSample pixel = DeepPixelAt(panorama, x, y);
              if (pixel[3] > 0 && pixel[3] < kind.full) ++edge;
              if (pixel[3] == 0) continue;
              if (pixel[0] < kind.full - step || pixel[1] > step || pixel[2] > step) {
                if (++fringes < 4) {
                  ADD_FAILURE() << "pixel " << x << "," << y << ": " << pixel[0] << " " << pixel[1]
                                << " " << pixel[2] << " alpha " << pixel[3];
                }
              }
            }
          }
          EXPECT_GT(edge, 0) << "the edge is not soft";
          EXPECT_EQ(fringes, 0);
        }
      }
    }
  }
}

TEST(DeepSampler, FacesMadeSmallerWeightColourByAlpha) {
  // A face of 2 x 2 pixels made smaller by 2: one opaque red pixel and three transparent ones
  // of other colours give red, a quarter covered.
  TDeepPicture face(2, 2, 4, TSampleDepth::Bits16);
  SetDeepPixel(face, 0, 0, {65535, 0, 0, 65535});
  SetDeepPixel(face, 1, 0, {0, 65535, 0, 0});
  SetDeepPixel(face, 0, 1, {0, 0, 65535, 0});
  SetDeepPixel(face, 1, 1, {65535, 65535, 65535, 0});
  std::array<const TDeepPicture*, kCubeFaceCount> pictures{};
  pictures.fill(&face);
  const TCubeFacesOf<std::uint16_t, 4> faces(pictures, 2, FacesLayout());
  const TCubeFacesOf<std::uint16_t, 4> smaller(faces, 2);
  ASSERT_EQ(smaller.FaceSize(), 1);
  const std::uint16_t* pixel = smaller.View(TCubeFace::Front).Pixel(0, 0);
  EXPECT_EQ(pixel[0], 65535);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0);
  EXPECT_EQ(pixel[3], 16384);
}

// A scene of sRGB levels in a picture's scale, with alpha that falls to 0 toward the bottom.
DeepScene LevelsScene(double full) {
  return [full](const TDirection& unit) -> DeepSample {
    return {full * (0.5 + 0.5 * unit.x), full * (0.5 + 0.5 * std::sin(7 * unit.y)),
            full * (0.5 + 0.5 * unit.z * unit.x), full * std::clamp(0.3 + unit.y, 0.0, 1.0)};
  };
}

// The panorama rows of a sampler, all in one picture of its sampled type.
template <class T, int C>
std::vector<TSampledOf<T>> SampledRows(const DeepFaces& rendered, TSampleFilter filter,
                                       const TRotation& turn, Size size) {
  const TCubeFacesOf<T, C> faces(rendered.Pointers(), rendered.pictures.front().Width(),
                                 FacesLayout());
  const TSphereSamplerOf<T, C> sampler(faces, filter, WholePanorama(size.width, size.height), turn,
                                       TNearestGeometry::Exact);
  const std::size_t rowSamples = std::size_t(size.width) * C;
  std::vector<TSampledOf<T>> rows(rowSamples * std::size_t(size.height));
  for (int row = 0; row < size.height; ++row) {
    sampler.SampleRow(row, std::span(rows).subspan(std::size_t(row) * rowSamples, rowSamples));
  }
  return rows;
}

template <class TInteger, int C>
void ExpectLinearLightReadsAsLinearFloat(TSampleDepth depth, int channels, TSampleFilter filter) {
  const double full = FullValue(depth);
  const DeepFaces encoded = RenderDeepFaces(LevelsScene(full), 256, channels, depth);
  DeepFaces linear;
  for (std::size_t index = 0; index < linear.pictures.size(); ++index) {
    linear.pictures[index] = ConvertedPicture(
        encoded.pictures[index], {TSampleDepth::Float, TTransfer::Linear, channels}, 1);
  }
  const TRotation turn = RotationOfTurn({25, -10, 5});
  // The smaller panorama's area footprints read the faces made smaller.
  for (const Size size : {Size{200, 100}, Size{8, 4}}) {
    EXPECT_EQ((SampledRows<TLinearLightOf<TInteger>, C>(encoded, filter, turn, size)),
              (SampledRows<float, C>(linear, filter, turn, size)))
        << size.width;
  }
}

TEST(DeepSampler, FacesReadAsLinearLightSampleAsTheirLinearFloat) {
  // 8- and 16-bit faces read through the sRGB curve's table give, to the bit, what the same
  // faces converted to linear float give: colour decoded, alpha its fraction, never curved,
  // and the area filter's faces made smaller the means of the light.
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    ExpectLinearLightReadsAsLinearFloat<std::uint8_t, 3>(TSampleDepth::Bits8, 3, filter);
    ExpectLinearLightReadsAsLinearFloat<std::uint8_t, 4>(TSampleDepth::Bits8, 4, filter);
    ExpectLinearLightReadsAsLinearFloat<std::uint8_t, 4>(TSampleDepth::Bits8, 2, filter);
    ExpectLinearLightReadsAsLinearFloat<std::uint16_t, 3>(TSampleDepth::Bits16, 3, filter);
    ExpectLinearLightReadsAsLinearFloat<std::uint16_t, 4>(TSampleDepth::Bits16, 4, filter);
    ExpectLinearLightReadsAsLinearFloat<std::uint16_t, 3>(TSampleDepth::Bits16, 1, filter);
  }
}

TEST(DeepSampler, GrayAndOpaquePicturesAreReadAsColourAndFullAlpha) {
  TDeepPicture gray(4, 4, 1, TSampleDepth::Bits8);
  TDeepPicture grayAlpha(4, 4, 2, TSampleDepth::Bits8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      SetDeepPixel(gray, x, y, {double(10 * x + y), 0, 0, 0});
      SetDeepPixel(grayAlpha, x, y, {double(10 * x + y), double(60 * y), 0, 0});
    }
  }
  std::array<const TDeepPicture*, kCubeFaceCount> grays{};
  grays.fill(&gray);
  std::array<const TDeepPicture*, kCubeFaceCount> grayAlphas{};
  grayAlphas.fill(&grayAlpha);
  const TCubeFacesOf<std::uint8_t, 4> opaque(grays, 4, FacesLayout());
  const TCubeFacesOf<std::uint8_t, 4> covered(grayAlphas, 4, FacesLayout());
  const TCubeFacesOf<std::uint8_t, 3> colour(grayAlphas, 4, FacesLayout());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* o = opaque.View(TCubeFace::Left).Pixel(x, y);
      const std::uint8_t* a = covered.View(TCubeFace::Left).Pixel(x, y);
      const std::uint8_t* c = colour.View(TCubeFace::Left).Pixel(x, y);
      const int level = 10 * x + y;
      EXPECT_EQ((std::array<int, 4>{o[0], o[1], o[2], o[3]}),
                (std::array<int, 4>{level, level, level, 255}));
      EXPECT_EQ((std::array<int, 4>{a[0], a[1], a[2], a[3]}),
                (std::array<int, 4>{level, level, level, 60 * y}));
      EXPECT_EQ((std::array<int, 3>{c[0], c[1], c[2]}), (std::array<int, 3>{level, level, level}));
    }
  }
}

TEST(DeepSphereToFaces, EightBitPanoramaGivesTheBitmapRoadsFaces) {
  TBitmap bitmap;
  RenderScenePanorama(kSmoothScene, 120, 60, bitmap);
  TDeepPicture deep(120, 60, 3, TSampleDepth::Bits8);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 120; ++x) {
      const SceneColour colour = PixelOf(bitmap, x, y);
      SetDeepPixel(deep, x, y, {colour.red, colour.green, colour.blue, 0});
    }
  }
  const TRotation turn = RotationOfTurn({30, -20, 0});
  const TPanoramaArea area{0, 0, 120, 60};
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    TFacePictures expected;
    ProjectSphereToFaces(bitmap, 40, filter, expected, 2, area, turn);
    TDeepFacePictures faces;
    ProjectSphereToFaces(deep, 40, filter, faces, 3, area, turn);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const TBitmap& want = expected[static_cast<std::size_t>(index)];
      const TDeepPicture& got = faces[static_cast<std::size_t>(index)];
      ASSERT_EQ(got.Channels(), 3);
      int mismatches = 0;
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
          const SceneColour colour = PixelOf(want, x, y);
          const DeepSample pixel = DeepPixelAt(got, x, y);
          if (pixel[0] != colour.red || pixel[1] != colour.green || pixel[2] != colour.blue) {
            ++mismatches;
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << FaceName(static_cast<TCubeFace>(index));
    }
  }
}

TEST(DeepSphereToFaces, FloatLightIsKeptAndWhatThePanoramaLeavesOutIsTransparent) {
  // The upper half of the sphere only, of linear light with a sun: the faces keep the sun's
  // brightness, the top face is covered, the bottom one transparent, and in a cube picture the
  // cells that no face uses are transparent too.
  constexpr int kWidth = 512;
  constexpr int kHalf = 128;
  // Odd, so that a row of the side faces' pixels has its centres on the equator.
  constexpr int kFaceSize = 63;
  TDeepPicture upper(kWidth, kHalf, 4, TSampleDepth::Float, TTransfer::Linear);
  for (int y = 0; y < kHalf; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      SetDeepPixel(upper, x, y, SunScene(DirectionOfPanoramaPixel(x, y, kWidth, 2 * kHalf)));
    }
  }
  const TPanoramaArea area{0, 0, kWidth, 2 * kHalf};
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    TDeepFacePictures faces;
    ProjectSphereToFaces(upper, kFaceSize, filter, faces, 3, area);
    double brightest = 0;
    for (const TDeepPicture& face : faces) {
      for (int y = 0; y < kFaceSize; ++y) {
        for (int x = 0; x < kFaceSize; ++x)
          brightest = std::max(brightest, DeepSampleAt(face, x, y, 0));
      }
    }
    EXPECT_GT(brightest, 0.5 * kSunLight);
    const TDeepPicture& top = faces[static_cast<std::size_t>(TCubeFace::Top)];
    const TDeepPicture& bottom = faces[static_cast<std::size_t>(TCubeFace::Bottom)];
    for (int y = 0; y < kFaceSize; ++y) {
      for (int x = 0; x < kFaceSize; ++x) {
        ASSERT_NEAR(DeepSampleAt(top, x, y, 3), 1, 1e-6) << x << "," << y;
        ASSERT_EQ(DeepSampleAt(bottom, x, y, 3), 0) << x << "," << y;
      }
    }
    // Along the edge of what is covered the alpha falls and the colour stays the sky's.
    const TDeepPicture& front = faces[static_cast<std::size_t>(TCubeFace::Front)];
    int edge = 0;
    for (int y = 0; y < kFaceSize; ++y) {
      for (int x = 0; x < kFaceSize; ++x) {
        const DeepSample pixel = DeepPixelAt(front, x, y);
        if (pixel[3] == 0) continue;
        if (pixel[3] < 1) ++edge;
        const TDirection direction = UnitDirection(DirectionOfFace(
            TCubeFace::Front, 2 * (x + 0.5) / kFaceSize - 1, 2 * (y + 0.5) / kFaceSize - 1));
        if (AngleBetween(direction, kSun) < kSunRadius + 5 * kDegree) continue;
        const DeepSample sky = SkyLight(direction);
        ASSERT_NEAR(pixel[2], sky[2], 0.01 * sky[2]) << x << "," << y << " alpha " << pixel[3];
      }
    }
    if (filter != TSampleFilter::Nearest) {
      EXPECT_GT(edge, 0);
    }

    TDeepPicture cube;
    ComposeCubePicture(faces, *LayoutNamed("hcross"), cube);
    ASSERT_EQ(cube.Width(), 4 * kFaceSize);
    ASSERT_EQ(cube.Channels(), 4);
    EXPECT_EQ(DeepPixelAt(cube, 10, 10), (DeepSample{0, 0, 0, 0}));
    EXPECT_EQ(DeepPixelAt(cube, 3 * kFaceSize + 5, 2 * kFaceSize + 60), (DeepSample{0, 0, 0, 0}));
    EXPECT_EQ(DeepPixelAt(cube, kFaceSize + 5, 5), DeepPixelAt(top, 5, 5));
  }
}

}  // namespace

namespace {

// Every face row that ProjectSphereToFaceRows makes, of `samples` a pixel, in face and row order.
std::vector<float> FaceRowsOf(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                              const TPanoramaArea& area, bool linearLight) {
  const std::size_t rowSamples = std::size_t(faceSize) * (panorama.HasAlpha() ? 4 : 3);
  std::vector<float> rows(rowSamples * std::size_t(faceSize) * kCubeFaceCount);
  ProjectSphereToFaceRows(
      panorama, faceSize, filter, kFacesInNameOrder,
      [&](TCubeFace face, int y, const void* samples) {
        const auto* from = static_cast<const float*>(samples);
        std::copy_n(from, rowSamples,
                    rows.begin() + std::ptrdiff_t((std::size_t(face) * std::size_t(faceSize) +
                                                   std::size_t(y)) *
                                                  rowSamples));
      },
      2, area, RotationOfTurn({15, 5, 0}), linearLight);
  return rows;
}

}  // namespace

TEST(DeepSphereToFaces, PanoramaReadAsLinearLightGivesItsLinearFloatsFaces) {
  // 8- and 16-bit panoramas read through the sRGB curve's table make the face rows that the
  // same panoramas converted to linear float make, to the bit; a partial one too.
  struct Case {
    const char* name;
    TSampleDepth depth;
    int channels;
    TPanoramaArea area;
  };
  const Case cases[] = {
      {"8 bits", TSampleDepth::Bits8, 3, {}},
      {"8 bits, gray and alpha, upper half", TSampleDepth::Bits8, 2, {0, 0, 160, 80}},
      {"16 bits with alpha", TSampleDepth::Bits16, 4, {}},
      {"16 bits, gray", TSampleDepth::Bits16, 1, {}},
  };
  for (const Case& row : cases) {
    const int height = row.area.IsWhole() ? 80 : 40;
    const TDeepPicture encoded =
        RenderDeepPanorama(LevelsScene(FullValue(row.depth)), 160, height, row.channels, row.depth);
    const TDeepPicture linear =
        ConvertedPicture(encoded, {TSampleDepth::Float, TTransfer::Linear, row.channels}, 1);
    for (const TSampleFilter filter : kFilters) {
      SCOPED_TRACE(std::string(row.name) + " " + std::string(FilterName(filter)));
      EXPECT_EQ(FaceRowsOf(encoded, 30, filter, row.area, true),
                FaceRowsOf(linear, 30, filter, row.area, false));
    }
  }
}
