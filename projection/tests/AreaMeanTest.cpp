// The area filter against its yardstick (AreaReference.h) in both directions: each output pixel
// is the mean over its footprint of the source read bilinearly, weighted by solid angle, at
// footprints of a fraction of a source pixel to hundreds of them, turned and in part.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "AreaReference.h"
#include "DeepSceneFixtures.h"
#include "SamplerFixtures.h"
#include "SceneFixtures.h"
#include "projection/CubeLayout.h"
#include "projection/SphereSampler.h"
#include "projection/SphereToCube.h"

namespace {

// Peak signal-to-noise ratio that the filter's pictures reach against the yardstick at the
// least, on scenes with detail down to the source's pixels: rounding to 8 bits alone gives
// some 59 dB, and a mean over twice the footprint (a tent) some 30.
constexpr double kLeastPsnr = 45;

// The painted faces' samples (blue, green, red, as a bitmap holds them) for the yardstick.
ReferenceFaces ReferenceFacesOfPainter(const FacePainter& paint, int p) {
  return ReferenceFacesOf(p, 3, [&](TCubeFace face, int x, int y, double* values) {
    std::uint8_t bgr[3];
    SetScenePixel(bgr, paint(face, x, y));
    for (int channel = 0; channel < 3; ++channel) values[channel] = bgr[channel];
  });
}

std::vector<double> ValuesOf(const TBitmap& picture) {
  std::vector<double> values;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    values.insert(values.end(), row, row + 3 * picture.Width());
  }
  return values;
}

const TSphereTurn kTurn{30, 20, 10};

TEST(AreaMean, EachPanoramaPixelIsTheMeanOverItsFootprint) {
  struct Case {
    const char* name;
    int p;
    TPanoramaFrame frame;
    TSphereTurn turn;
    // The yardstick's samples a pixel, along longitude and latitude.
    int alongLongitude;
    int alongLatitude;
  };
  const Case cases[] = {
      {"faces of 512 into 128 x 32: some 12 x 25 face pixels a panorama pixel",
       512,
       WholePanorama(128, 32),
       {},
       32,
       64},
      {"faces of 256 into 1024 x 512: about a face pixel", 256, WholePanorama(1024, 512), {}, 8, 8},
      {"faces of 64 into 1024 x 512: a quarter of a face pixel",
       64,
       WholePanorama(1024, 512),
       {},
       4,
       4},
      {"faces of 256 into 8 x 4: a hundred face pixels and more",
       256,
       WholePanorama(8, 4),
       {},
       256,
       256},
      {"turned, faces of 128 into 256 x 128", 128, WholePanorama(256, 128), kTurn, 16, 16},
      {"a part across 180 degrees, faces of 128 into 100 x 90 of 256 x 128",
       128,
       {100, 90, {200, 20, 256, 128}},
       {},
       16,
       16},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const FacePainter paint = PainterOf(DetailedScene(row.p), row.p);
    const RenderedCube cube = Render(WindowLayout(), row.p, paint);
    auto sphere = MakeWhiteBitmap(row.frame.width, row.frame.height);
    const TRotation turn = RotationOfTurn(row.turn);
    ProjectInBands(
        TSphereSampler(*cube.faces, TSampleFilter::Area, row.frame, turn, TNearestGeometry::Exact),
        *sphere, 4);
    const ReferencePanorama expected =
        ReferenceAreaPanorama(ReferenceFacesOfPainter(paint, row.p), row.frame, turn,
                              row.alongLongitude, row.alongLatitude);
    EXPECT_GT(PsnrAgainst(expected.pixels, ValuesOf(*sphere)), kLeastPsnr);
  }
}

TEST(AreaMean, EachFacePixelIsTheMeanOverItsFootprint) {
  struct Case {
    const char* name;
    int width;
    int height;
    TPanoramaArea area;
    int p;
    TSphereTurn turn;
    // The yardstick's samples a face pixel, along each side.
    int samples;
  };
  const Case cases[] = {
      {"1024 x 512 into faces of 64: some 5 x 5 panorama pixels a face pixel",
       1024,
       512,
       {},
       64,
       {},
       16},
      {"512 x 256 into faces of 128: about a panorama pixel", 512, 256, {}, 128, {}, 8},
      {"256 x 128 into faces of 256: a quarter of a panorama pixel", 256, 128, {}, 256, {}, 16},
      {"turned, 512 x 256 into faces of 96", 512, 256, {}, 96, kTurn, 8},
      {"a part across 180 degrees, 200 x 180 of 512 x 256 into faces of 64",
       200,
       180,
       {400, 40, 512, 256},
       64,
       {},
       8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TPanoramaFrame frame{row.width, row.height, row.area};
    // Two cells of detail to a panorama pixel.
    const Scene scene = DetailedScene(frame.FullWidth() / std::numbers::pi);
    TBitmap whole;
    RenderScenePanorama(scene, frame.FullWidth(), frame.FullHeight(), whole);
    TBitmap panorama;
    panorama.NewStore(row.width, row.height, 24, {}, {});
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) {
        panorama.SetPixels(x, y,
                           whole.Pixels((row.area.left + x) % frame.FullWidth(), row.area.top + y));
      }
    }
    const TRotation turn = RotationOfTurn(row.turn);
    TFacePictures faces;
    ProjectSphereToFaces(panorama, row.p, TSampleFilter::Area, faces, 4, row.area, turn);
    const ReferencePanorama source =
        ReferencePanoramaOf(row.width, row.height, 3, [&](int x, int y, double* values) {
          const std::uint8_t* pixel = panorama.ScanLine(y) + 3 * x;
          for (int channel = 0; channel < 3; ++channel) values[channel] = pixel[channel];
        });
    const ReferenceFaces expected = ReferenceAreaFaces(source, row.area, row.p, turn, row.samples);
    for (const TCubeFace face : kFacesInNameOrder) {
      SCOPED_TRACE(FaceName(face));
      EXPECT_GT(PsnrAgainst(expected.pixels[static_cast<std::size_t>(face)],
                            ValuesOf(faces[static_cast<std::size_t>(face)])),
                kLeastPsnr);
    }
  }
}

// Deep pictures: 16 bits with alpha, float light with and without it, both ways, through the
// one code of every kind of faces. With alpha the filter weights colour by alpha, so its means
// are those of alpha x colour and of alpha.
struct DeepKind {
  const char* name;
  TSampleDepth depth;
  int channels;
  double full;
};

const DeepKind kDeepKinds[] = {
    {"16 bits with alpha", TSampleDepth::Bits16, 4, 65535},
    {"float", TSampleDepth::Float, 3, 1},
    {"float with alpha", TSampleDepth::Float, 4, 1},
};

// The detailed scene at a deep kind's scale, alpha from nearly clear to opaque.
DeepScene DeepDetailedScene(double cells, double full) {
  const Scene scene = DetailedScene(cells);
  return [scene, full](const TDirection& unit) {
    const SceneColour colour = scene(unit);
    const double alpha = 0.55 + 0.45 * std::sin(9 * unit.x + 7 * unit.y - 5 * unit.z);
    const auto scaled = [full](double value) { return std::clamp(value, 0.0, 255.0) / 255 * full; };
    return DeepSample{scaled(colour.red), scaled(colour.green), scaled(colour.blue), alpha * full};
  };
}

// A deep pixel's samples as the filter averages them: colour times alpha (over the full value)
// and alpha.
void AveragedValues(const DeepSample& pixel, int channels, double full, double* values) {
  const double cover = channels == 4 ? pixel[3] / full : 1;
  for (int channel = 0; channel < 3; ++channel) {
    values[channel] = pixel[static_cast<std::size_t>(channel)] * cover;
  }
  if (channels == 4) values[3] = pixel[3];
}

std::vector<double> AveragedValuesOf(const TDeepPicture& picture) {
  const double full = FullValue(picture.Depth());
  std::vector<double> values(static_cast<std::size_t>(picture.Width()) *
                             static_cast<std::size_t>(picture.Height()) *
                             static_cast<std::size_t>(picture.Channels()));
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      AveragedValues(DeepPixelAt(picture, x, y), picture.Channels(), full,
                     values.data() + (static_cast<std::size_t>(y) * picture.Width() + x) *
                                         static_cast<std::size_t>(picture.Channels()));
    }
  }
  return values;
}

template <class T, int C>
TDeepPicture DeepAreaPanorama(const std::array<TDeepPicture, kCubeFaceCount>& pictures, int width,
                              int height) {
  std::array<const TDeepPicture*, kCubeFaceCount> pointers{};
  for (std::size_t index = 0; index < pointers.size(); ++index) pointers[index] = &pictures[index];
  const int p = pictures.front().Width();
  const TCubeFacesOf<T, C> faces(pointers, p, *LayoutNamed("faces"));
  const TSphereSamplerOf<T, C> sampler(faces, TSampleFilter::Area, WholePanorama(width, height), {},
                                       TNearestGeometry::Exact);
  TDeepPicture sphere(width, height, C, pictures.front().Depth());
  ProjectInBands(sampler, sphere, 3);
  return sphere;
}

TEST(AreaMean, DeepPicturesAreTheMeanOverTheFootprintBothWays) {
  for (const DeepKind& kind : kDeepKinds) {
    SCOPED_TRACE(kind.name);
    {
      SCOPED_TRACE("faces of 256 into 64 x 16");
      constexpr int p = 256;
      const DeepScene scene = DeepDetailedScene(p, kind.full);
      std::array<TDeepPicture, kCubeFaceCount> pictures;
      for (int index = 0; index < kCubeFaceCount; ++index) {
        pictures[static_cast<std::size_t>(index)] =
            RenderDeepFace(scene, static_cast<TCubeFace>(index), p, kind.channels, kind.depth);
      }
      TDeepPicture sphere;
      if (kind.depth == TSampleDepth::Bits16) {
        sphere = DeepAreaPanorama<std::uint16_t, 4>(pictures, 64, 16);
      } else if (kind.channels == 4) {
        sphere = DeepAreaPanorama<float, 4>(pictures, 64, 16);
      } else {
        sphere = DeepAreaPanorama<float, 3>(pictures, 64, 16);
      }
      const ReferenceFaces faces =
          ReferenceFacesOf(p, kind.channels, [&](TCubeFace face, int x, int y, double* values) {
            AveragedValues(DeepPixelAt(pictures[static_cast<std::size_t>(face)], x, y),
                           kind.channels, kind.full, values);
          });
      const ReferencePanorama expected = ReferenceAreaPanorama(faces, WholePanorama(64, 16));
      EXPECT_GT(PsnrAgainst(expected.pixels, AveragedValuesOf(sphere), kind.full), kLeastPsnr);
    }
    {
      SCOPED_TRACE("512 x 256 into faces of 64");
      const TDeepPicture panorama =
          RenderDeepPanorama(DeepDetailedScene(512 / std::numbers::pi, kind.full), 512, 256,
                             kind.channels, kind.depth);
      TDeepFacePictures faces;
      ProjectSphereToFaces(panorama, 64, TSampleFilter::Area, faces, 3);
      const ReferencePanorama source =
          ReferencePanoramaOf(512, 256, kind.channels, [&](int x, int y, double* values) {
            AveragedValues(DeepPixelAt(panorama, x, y), kind.channels, kind.full, values);
          });
      const ReferenceFaces expected = ReferenceAreaFaces(source, {}, 64, {}, 16);
      for (const TCubeFace face : kFacesInNameOrder) {
        SCOPED_TRACE(FaceName(face));
        EXPECT_GT(PsnrAgainst(expected.pixels[static_cast<std::size_t>(face)],
                              AveragedValuesOf(faces[static_cast<std::size_t>(face)]), kind.full),
                  kLeastPsnr);
      }
    }
  }
}

}  // namespace
