#include "projection/Panorama.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(PanoramaGeometryTest, DirectionsLieWhereTheColumnsAndRowsSay) {
  constexpr int width = 400;
  constexpr int height = 100;
  struct Case {
    const char* name;
    TDirection direction;
    double x;
    double y;
  };
  // Longitude spreads over the width and latitude over the height: +90 degrees gives (90 / 360 +
  // 0.5) x 400 = 300. In the last case the horizontal length equals the height, the square root of
  // 2, so the latitude is 45 degrees and y is (0.5 - 45 / 180) x 100 = 25.
  const Case cases[] = {
      {"front is the centre", {0, 0, 1}, 200, 50},
      {"right is at +90 degrees", {1, 0, 0}, 300, 50},
      {"left is at -90 degrees", {-1, 0, 0}, 100, 50},
      {"back is at the right end", {0, 0, -1}, 400, 50},
      {"up is the top edge", {0, 1, 0}, 200, 0},
      {"down is the bottom edge", {0, -1, 0}, 200, 100},
      {"45 degrees up to the right", {1, std::sqrt(2.0), 1}, 250, 25},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TPanoramaPoint point = PanoramaPointOfDirection(row.direction, width, height);
    EXPECT_NEAR(point.x, row.x, 1e-9);
    EXPECT_NEAR(point.y, row.y, 1e-9);
  }
  // The samples keep off the left and right ends, which are one direction, and off the poles,
  // where a direction has no single column.
  for (const double x : {0.5, 17.25, 399.5}) {
    for (const double y : {0.5, 33.0, 99.5}) {
      const TPanoramaPoint back =
          PanoramaPointOfDirection(DirectionOfPanoramaPoint({x, y}, width, height), width, height);
      EXPECT_NEAR(back.x, x, 1e-9);
      EXPECT_NEAR(back.y, y, 1e-9);
    }
  }
}

TEST(PanoramaGeometryTest, BilinearTapsWrapInLongitudeAndCrossThePoles) {
  constexpr int width = 8;
  constexpr int height = 4;
  struct Case {
    const char* name;
    TPanoramaPoint point;
    // The expected weight of each pixel, row by row.
    double weights[height][width];
  };
  // At y 0.25 the taps are row 0 with weight 0.75 and the row above with 0.25; that row is row 0
  // again, half the width further on, so column 1 becomes 5. At x 6.0 columns 5 and 6 share
  // equally, and across the lower pole they become 1 and 2.
  const Case cases[] = {
      {"a pixel centre is that pixel", {2.5, 1.5}, {{0}, {0, 0, 1}}},
      {"between the last and the first column",
       {0.0, 2.5},
       {{0}, {0}, {0.5, 0, 0, 0, 0, 0, 0, 0.5}}},
      {"above the first row's centre the row continues across the pole",
       {1.5, 0.25},
       {{0, 0.75, 0, 0, 0, 0.25}}},
      {"below the last row's centre likewise",
       {6.0, 3.75},
       {{0}, {0}, {0}, {0, 0.125, 0.125, 0, 0, 0.375, 0.375}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    double weights[height][width] = {};
    double total = 0;
    for (const TPanoramaTap& tap : BilinearPanoramaTaps(row.point, width, height)) {
      ASSERT_GE(tap.column, 0);
      ASSERT_LT(tap.column, width);
      ASSERT_GE(tap.row, 0);
      ASSERT_LT(tap.row, height);
      // Weights are added up because several taps may name the same pixel.
      weights[tap.row][tap.column] += tap.weight;
      total += tap.weight;
    }
    EXPECT_DOUBLE_EQ(total, 1);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        EXPECT_NEAR(weights[y][x], row.weights[y][x], 1e-12) << "pixel " << x << ", " << y;
      }
    }
  }
}

// The area filter's samples across a face pixel follow the pixel's extent in the panorama
// along s and t: here measured by differences of the pixel's corners' panorama points, on
// every face, turned and not. Near the poles, where a face pixel spans many columns, it takes
// many samples along the face's rows; at the pole itself, as many as it may.
TEST(FootprintGridTest, SamplesFollowTheFacePixelsExtentInThePanorama) {
  constexpr int p = 64;
  constexpr int width = 1024;
  constexpr int height = 512;
  for (const TSphereTurn turn : {TSphereTurn{}, TSphereTurn{30, 20, 10}}) {
    const TRotation rotation = RotationOfTurn(turn);
    for (const TCubeFace face : kFacesInNameOrder) {
      for (const int x : {0, 9, 31, 50, 63}) {
        for (const int y : {0, 17, 32, 63}) {
          SCOPED_TRACE(std::string(FaceName(face)) + " " + std::to_string(x) + ", " +
                       std::to_string(y) + (turn.IsNone() ? "" : ", turned"));
          const auto pointAt = [&](double across, double down) {
            return PanoramaPointOfDirection(
                rotation(DirectionOfFace(face, FacePlaneOfPixels(across, p),
                                         FacePlaneOfPixels(down, p))),
                width, height);
          };
          // Half a pixel either side of the centre, columns taken the short way round.
          const auto extent = [&](TPanoramaPoint from, TPanoramaPoint to) {
            const double across = std::remainder(to.x - from.x, width);
            return std::hypot(across, to.y - from.y);
          };
          const double alongS =
              extent(pointAt(x + 0.4995, y + 0.5), pointAt(x + 0.5005, y + 0.5)) / 0.001;
          const double alongT =
              extent(pointAt(x + 0.5, y + 0.4995), pointAt(x + 0.5, y + 0.5005)) / 0.001;
          const TFootprintGrid grid = FootprintGrid(face, p, x, y, width, height, rotation);
          EXPECT_EQ(grid.alongS, std::min(AreaSampleCount(alongS), kMaxFootprintSamples));
          EXPECT_EQ(grid.alongT, std::min(AreaSampleCount(alongT), kMaxFootprintSamples));
        }
      }
    }
  }
  // The pole lies at the corner of the top face's four middle pixels, and at the centre of a
  // face of one pixel.
  EXPECT_GT(FootprintGrid(TCubeFace::Top, p, 31, 31, width, height).alongS, 100);
  EXPECT_EQ(FootprintGrid(TCubeFace::Top, 1, 0, 0, width, height).alongS, kMaxFootprintSamples);
}

TEST(FacePanoramaPoints, AreEachPixelCentresPointBitForBit) {
  // Odd face sizes put a pixel centre on the face's middle lines, where s or t is 0.
  struct Case {
    const char* name;
    int faceSize;
    int width;
    int height;
    TSphereTurn turn;
  };
  const Case cases[] = {
      {"one pixel", 1, 8, 4, {}},
      {"odd", 7, 40, 20, {}},
      {"even", 64, 256, 128, {}},
      {"not twice as wide", 33, 100, 90, {}},
      {"turned", 31, 128, 64, {30, 20, 10}},
      {"a quarter turn", 16, 64, 32, {90, 0, 0}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TRotation turn = RotationOfTurn(row.turn);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      SCOPED_TRACE(FaceName(face));
      const TFacePanoramaPoints points(face, row.faceSize, row.width, row.height, turn);
      std::vector<TPanoramaPoint> made(static_cast<std::size_t>(row.faceSize));
      for (int y = 0; y < row.faceSize; ++y) {
        points.Row(y, made.data());
        for (int x = 0; x < row.faceSize; ++x) {
          const TPanoramaPoint expected =
              PanoramaPointOfDirection(turn(DirectionOfFace(face, FacePixelCentre(x, row.faceSize),
                                                            FacePixelCentre(y, row.faceSize))),
                                       row.width, row.height);
          const TPanoramaPoint& point = made[static_cast<std::size_t>(x)];
          ASSERT_EQ(std::bit_cast<std::uint64_t>(point.x), std::bit_cast<std::uint64_t>(expected.x))
              << x << ", " << y;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(point.y), std::bit_cast<std::uint64_t>(expected.y))
              << x << ", " << y;
        }
      }
    }
  }
}

}  // namespace
