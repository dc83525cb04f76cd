// A turned sphere (yaw, pitch, roll as ffmpeg's v360 takes them) and panoramas that cover part
// of the sphere, in both directions, against scenes sampled at turned directions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "SamplerFixtures.h"
#include "SceneFixtures.h"
#include "projection/CubeMap.h"
#include "projection/Panorama.h"
#include "projection/SphereSampler.h"
#include "projection/SphereToCube.h"

namespace {

void ExpectNear(const TDirection& got, const TDirection& expected) {
  EXPECT_NEAR(got.x, expected.x, 1e-12);
  EXPECT_NEAR(got.y, expected.y, 1e-12);
  EXPECT_NEAR(got.z, expected.z, 1e-12);
}

// What a turned picture shows straight ahead and straight up, which fixes each angle's sense
// (measured against v360: the panoramas agree to 55 dB).
TEST(SphereTurn, EachAngleTurnsAboutItsAxisInV360sSense) {
  struct Row {
    const char* name;
    TSphereTurn turn;
    TDirection ahead;
    TDirection up;
  };
  const Row rows[] = {
      {"yaw 90: ahead shows the right", {90, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {"pitch 90: ahead shows the top", {0, 90, 0}, {0, 1, 0}, {0, 0, -1}},
      {"roll 90: up shows the right", {0, 0, 90}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRotation rotation = RotationOfTurn(row.turn);
    ExpectNear(rotation({0, 0, 1}), row.ahead);
    ExpectNear(rotation({0, 1, 0}), row.up);
  }
}

TEST(SphereTurn, YawThenPitchThenRoll) {
  const TSphereTurn turn{40, -25, 70};
  const TRotation all = RotationOfTurn(turn);
  const TRotation yaw = RotationOfTurn({turn.yaw, 0, 0});
  const TRotation pitch = RotationOfTurn({0, turn.pitch, 0});
  const TRotation roll = RotationOfTurn({0, 0, turn.roll});
  for (const TDirection direction : {TDirection{0.3, -0.5, 0.8}, TDirection{-1, 0.2, 0.1}}) {
    ExpectNear(all(direction), yaw(pitch(roll(direction))));
  }
  EXPECT_TRUE(RotationOfTurn({}).none);
}

const TSphereTurn kTurn{30, 20, 10};

// The scene as a picture made with kTurn shows it: at each direction, the scene at that
// direction turned.
Scene TurnedScene(const Scene& scene, const TSphereTurn& turn) {
  const TRotation rotation = RotationOfTurn(turn);
  return [scene, rotation](const TDirection& unit) { return scene(rotation(unit)); };
}

TEST(SphereTurn, TheTurnedPanoramaIsTheSceneAtTurnedDirections) {
  const RenderedCube cube = Render(WindowLayout(), 128, PainterOf(kSmoothScene, 128));
  const Scene turned = TurnedScene(kSmoothScene, kTurn);
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    auto sphere = MakeWhiteBitmap(512, 256);
    ProjectInBands(TSphereSampler(*cube.faces, filter, WholePanorama(512, 256),
                                  RotationOfTurn(kTurn), TNearestGeometry::Exact),
                   *sphere, 4);
    EXPECT_GT(Psnr(*sphere, turned), filter == TSampleFilter::Nearest ? 33 : 40);
    // Unturned, the same sampler gives another picture.
    EXPECT_LT(Psnr(*sphere, kSmoothScene), 25);
  }
}

double FacesPsnr(const TFacePictures& faces, const Scene& scene) {
  double worst = 1e9;
  for (const TCubeFace face : kFacesInNameOrder) {
    const TBitmap& picture = faces[static_cast<std::size_t>(face)];
    TBitmap direct;
    RenderSceneFace(scene, face, picture.Width(), direct);
    worst = std::min(worst, PeakSignalToNoise(picture, direct));
  }
  return worst;
}

TEST(SphereTurn, TheTurnedFacesAreTheSceneAtTurnedDirections) {
  TBitmap panorama;
  RenderScenePanorama(kSmoothScene, 1024, 512, panorama);
  const Scene turned = TurnedScene(kSmoothScene, kTurn);
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    TFacePictures faces;
    ProjectSphereToFaces(panorama, 96, filter, faces, 2, {}, RotationOfTurn(kTurn));
    EXPECT_GT(FacesPsnr(faces, turned), 40);
    EXPECT_LT(FacesPsnr(faces, kSmoothScene), 25);
  }
}

struct AreaRow {
  const char* name;
  TPanoramaArea area;
  int width;
  int height;
};

// A band around the horizon, a cap from the top down, and a part across longitude 180 degrees,
// of a whole of 256 x 128.
const AreaRow kAreas[] = {
    {"a band", {64, 40, 256, 128}, 128, 48},
    {"the top", {0, 0, 256, 128}, 256, 30},
    {"across 180 degrees", {200, 20, 256, 128}, 100, 90},
};

// Pixel (column, row) of the part is pixel (left + column, top + row) of the whole, columns
// taken around the sphere.
std::uint32_t WholeColumn(const TPanoramaArea& area, int column) {
  return static_cast<std::uint32_t>((area.left + column) % area.fullWidth);
}

TEST(PanoramaArea, APanoramaOfAPartIsThatPartOfTheWholePanorama) {
  const RenderedCube cube = Render(WindowLayout(), 48, PainterOf(kSmoothScene, 48));
  for (const TSphereTurn turn : {TSphereTurn{}, kTurn}) {
    for (const TSampleFilter filter : kFilters) {
      auto whole = MakeWhiteBitmap(256, 128);
      ProjectInBands(TSphereSampler(*cube.faces, filter, WholePanorama(256, 128),
                                    RotationOfTurn(turn), TNearestGeometry::Exact),
                     *whole, 2);
      for (const AreaRow& row : kAreas) {
        SCOPED_TRACE(std::string(FilterName(filter)) + ", " + row.name +
                     (turn.IsNone() ? "" : ", turned"));
        auto part = MakeWhiteBitmap(row.width, row.height);
        ProjectInBands(TSphereSampler(*cube.faces, filter, {row.width, row.height, row.area},
                                      RotationOfTurn(turn), TNearestGeometry::Exact),
                       *part, 2);
        int differing = 0;
        for (int y = 0; y < row.height; ++y) {
          for (int x = 0; x < row.width; ++x) {
            const std::uint8_t* got = part->ScanLine(y) + 3 * x;
            const std::uint8_t* expected =
                whole->ScanLine(row.area.top + y) + 3 * WholeColumn(row.area, x);
            differing += !std::equal(got, got + 3, expected);
          }
        }
        EXPECT_EQ(differing, 0);
      }
    }
  }
}

// The faces made from a part of a panorama are those of the whole where the part covers what a
// face pixel reads, and black where it covers none of it.
TEST(PanoramaArea, FacesOfAPartAreTheWholePanoramasWhereItCoversThem) {
  TBitmap whole;
  RenderScenePanorama(kSmoothScene, 256, 128, whole);
  constexpr int p = 40;
  for (const TSampleFilter filter : kFilters) {
    TFacePictures wholeFaces;
    ProjectSphereToFaces(whole, p, filter, wholeFaces, 2);
    for (const AreaRow& row : kAreas) {
      SCOPED_TRACE(std::string(FilterName(filter)) + ", " + row.name);
      TBitmap part;
      part.NewStore(row.width, row.height, 24, {}, {});
      for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
          part.SetPixels(
              x, y, whole.Pixels(static_cast<int>(WholeColumn(row.area, x)), row.area.top + y));
        }
      }
      TFacePictures faces;
      ProjectSphereToFaces(part, p, filter, faces, 2, row.area);
      int inside = 0;
      int outside = 0;
      for (const TCubeFace face : kFacesInNameOrder) {
        const TBitmap& got = faces[static_cast<std::size_t>(face)];
        const TBitmap& expected = wholeFaces[static_cast<std::size_t>(face)];
        for (int y = 0; y < p; ++y) {
          for (int x = 0; x < p; ++x) {
            // Where the face pixel's centre looks, in the part's pixels, and how far it lies
            // within the part (negative: outside it); a face pixel reads about a panorama
            // pixel around it, two with the bilinear taps.
            const TPanoramaPoint point = PanoramaPointOfDirection(
                DirectionOfFace(face, FacePixelCentre(x, p), FacePixelCentre(y, p)), 256, 128);
            const double column = std::fmod(point.x - row.area.left + 256, 256.0);
            const double acrossColumns = column < row.width
                                             ? std::min(column, row.width - column)
                                             : -std::min(column - row.width, 256 - column);
            const double within = std::min(
                {acrossColumns, point.y - row.area.top, row.area.top + row.height - point.y});
            if (within > 3) {
              ++inside;
              EXPECT_EQ(got.Pixels(x, y), expected.Pixels(x, y)) << x << ", " << y;
            } else if (within < -3) {
              ++outside;
              EXPECT_EQ(got.Pixels(x, y), clBlack) << x << ", " << y;
            }
          }
        }
      }
      EXPECT_GT(inside, 100);
      EXPECT_GT(outside, 100);
    }
  }
}

}  // namespace
