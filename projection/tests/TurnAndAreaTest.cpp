// A turned sphere (yaw, pitch, roll as ffmpeg's v360 takes them) and panoramas that cover part
// of the sphere, in both directions, against scenes sampled at turned directions.

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
