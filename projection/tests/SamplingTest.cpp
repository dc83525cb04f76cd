#include "projection/Sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "SceneFixtures.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180;

double AngleBetween(const TDirection& a, const TDirection& b) {
  const TDirection u = UnitDirection(a);
  const TDirection v = UnitDirection(b);
  // Rounding can push the dot product of two nearly equal unit vectors slightly above 1, where
  // acos gives NaN and the comparison in the test would fail. Clamping prevents that.
  return std::acos(std::clamp(u.x * v.x + u.y * v.y + u.z * v.z, -1.0, 1.0));
}

TDirection CentreOf(TCubeFace face, int x, int y, int p) {
  // Maps pixel centres to the face's range of -1 to 1: with p 2, pixel 0 lies at -0.5. Pixel -1
  // gives -1.5, a point on the extended plane of the face, which the edge test needs for its
  // outside pixels.
  return DirectionOfFace(face, 2 * (x + 0.5) / p - 1, 2 * (y + 0.5) / p - 1);
}

TEST(FilterNames, EachNameGivesItsFilterAndOthersNone) {
  for (const TSampleFilter filter :
       {TSampleFilter::Nearest, TSampleFilter::Bilinear, TSampleFilter::Area}) {
    EXPECT_EQ(FilterNamed(FilterName(filter)), filter);
  }
  // Names are matched with their case, so a capital letter is enough to give no filter.
  EXPECT_EQ(FilterNamed("Nearest"), std::nullopt);
  EXPECT_EQ(FilterNamed(""), std::nullopt);
  EXPECT_EQ(FilterNamed("cubic"), std::nullopt);
}

TEST(PanoramaGeometry, PixelCentresLieHalfAPixelIn) {
  // Column 0 of 4 has its centre an eighth of the way round: 360 / 8 - 180 = -135 degrees.
  // Latitudes run downward from 90, so row 0 of 2 lies at 45.
  EXPECT_DOUBLE_EQ(PanoramaLongitude(0, 4), -135 * kDegree);
  EXPECT_DOUBLE_EQ(PanoramaLongitude(3, 4), 135 * kDegree);
  EXPECT_DOUBLE_EQ(PanoramaLongitude(1, 2), 90 * kDegree);
  EXPECT_DOUBLE_EQ(PanoramaLatitude(0, 2), 45 * kDegree);
  EXPECT_DOUBLE_EQ(PanoramaLatitude(1, 2), -45 * kDegree);
  EXPECT_DOUBLE_EQ(PanoramaLatitude(0, 1), 0);
}

TEST(PanoramaGeometry, LongitudesAndLatitudesLookAtTheirFaces) {
  struct Case {
    const char* name;
    double longitude;
    double latitude;
    TCubeFace face;
  };
  const Case cases[] = {
      {"front", 0, 0, TCubeFace::Front}, {"right", 90, 0, TCubeFace::Right},
      {"back", 180, 0, TCubeFace::Back}, {"left", -90, 0, TCubeFace::Left},
      {"top", 10, 80, TCubeFace::Top},   {"bottom", -30, -80, TCubeFace::Bottom},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const double longitude = row.longitude * kDegree;
    const double latitude = row.latitude * kDegree;
    const TFacePoint point =
        FacePointOfDirection(DirectionOfAngles(std::sin(longitude), std::cos(longitude),
                                               std::sin(latitude), std::cos(latitude)),
                             64);
    EXPECT_EQ(point.face, row.face);
  }
  // The middle of the front face is the middle of its picture.
  const TFacePoint front = FacePointOfDirection({0, 0, 1}, 64);
  EXPECT_DOUBLE_EQ(front.x, 32);
  EXPECT_DOUBLE_EQ(front.y, 32);
}

// Every pixel just beyond a face's edge is found on a neighbouring face, next to the outside
// pixel's centre, and the way back across the same edge leads to the pixel one started from.
TEST(FacePixelAcrossEdges, FoldsEveryEdgeOntoItsNeighbourBothWays) {
  // Size 1 is the extreme case, in which one pixel touches all four edges of its face.
  for (const int p : {1, 2, 7, 64}) {
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      for (int along = 0; along < p; ++along) {
        // Each pair holds a pixel on an edge and the one directly beyond it, for the top, bottom,
        // left and right edge in turn.
        const TFacePixel edges[4][2] = {{{face, along, 0}, {face, along, -1}},
                                        {{face, along, p - 1}, {face, along, p}},
                                        {{face, 0, along}, {face, -1, along}},
                                        {{face, p - 1, along}, {face, p, along}}};
        for (const auto& [inside, outside] : edges) {
          SCOPED_TRACE(std::string(FaceName(face)) + " p " + std::to_string(p) + " at " +
                       std::to_string(outside.x) + "," + std::to_string(outside.y));
          const TFacePixel across = FacePixelAcrossEdges(face, outside.x, outside.y, p);
          ASSERT_NE(across.face, face);
          ASSERT_TRUE(across.x >= 0 && across.x < p && across.y >= 0 && across.y < p);
          // A face pixel spans about 2 / p radians in the middle of a face, so the limit of 1 / p
          // is half of that.
          EXPECT_LT(AngleBetween(CentreOf(across.face, across.x, across.y, p),
                                 CentreOf(face, outside.x, outside.y, p)),
                    1.0 / p);
          bool backHome = false;
          for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int x = across.x + dx;
            const int y = across.y + dy;
            // Steps that stay on the face cross no edge and prove nothing about the way back. In a
            // corner two steps leave the face, and one of them coming home is enough.
            if (x >= 0 && x < p && y >= 0 && y < p) continue;
            backHome = backHome || FacePixelAcrossEdges(across.face, x, y, p) == inside;
          }
          EXPECT_TRUE(backHome);
        }
      }
    }
  }
}

TEST(FacePixelAcrossEdges, LeavesInsidePixelsAlone) {
  EXPECT_EQ(FacePixelAcrossEdges(TCubeFace::Top, 3, 4, 8), (TFacePixel{TCubeFace::Top, 3, 4}));
  EXPECT_EQ(FacePixelAcrossEdges(TCubeFace::Left, 0, 7, 8), (TFacePixel{TCubeFace::Left, 0, 7}));
}

TEST(BilinearTaps, WeightsFollowTheDistanceToPixelCentres) {
  struct Case {
    const char* name;
    double x;
    double y;
    int firstX;
    int firstY;
    float firstWeight;
  };
  // Centres lie at half pixels, so x 3.75 is 0.25 past the centre of pixel 3. Its weight is 0.75,
  // and since y is exactly on a centre, the first tap keeps all of that. At (4.0, 3.0) the weight
  // is 0.5 * 0.5 = 0.25.
  const Case cases[] = {
      {"on a pixel centre", 3.5, 2.5, 3, 2, 1.0f},
      {"between four centres", 4.0, 3.0, 3, 2, 0.25f},
      {"a quarter past a centre", 3.75, 2.5, 3, 2, 0.75f},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto taps = BilinearTaps({TCubeFace::Back, row.x, row.y}, 8);
    EXPECT_EQ(taps[0].pixel, (TFacePixel{TCubeFace::Back, row.firstX, row.firstY}));
    EXPECT_EQ(taps[3].pixel, (TFacePixel{TCubeFace::Back, row.firstX + 1, row.firstY + 1}));
    EXPECT_FLOAT_EQ(taps[0].weight, row.firstWeight);
    float total = 0;
    for (const TBilinearTap& tap : taps) total += tap.weight;
    // Weights that did not add up to 1 would brighten or darken the sampled colour.
    EXPECT_FLOAT_EQ(total, 1.0f);
  }
}

TEST(BilinearTaps, TakeNeighboursAtAnEdgeFromTheAdjacentFace) {
  // Near the right edge of the front face the right-hand neighbours lie on the right face.
  const auto taps = BilinearTaps({TCubeFace::Front, 7.9, 4.0}, 8);
  EXPECT_EQ(taps[0].pixel.face, TCubeFace::Front);
  EXPECT_EQ(taps[1].pixel.face, TCubeFace::Right);
  EXPECT_EQ(taps[1].pixel.x, 0);
  EXPECT_EQ(taps[3].pixel.face, TCubeFace::Right);
}

TEST(AreaSampleCount, TwoAPixelAcrossLessThanOnePixelOneAPixelAndOneMoreAcrossMore) {
  struct Case {
    double extent;
    int samples;
  };
  const Case cases[] = {{0, 1},       {0.3, 1},
                        {0.5, 1},     {0.51, 2},
                        {1, 2},       {1.2, 3},
                        {2, 3},       {2.01, 4},
                        {10, 11},     {100.5, 102},
                        {4094, 4095}, {4095.5, 4096},
                        {1e9, 4096},  {std::numeric_limits<double>::infinity(), 4096}};
  for (const Case& row : cases) {
    EXPECT_EQ(AreaSampleCount(row.extent), row.samples) << row.extent;
  }
  EXPECT_EQ(AreaSampleCount(std::numeric_limits<double>::quiet_NaN()), 4096);
}

// A panorama pixel's footprint on the faces, in face pixels: its steps on the face's plane,
// and the level of faces made smaller that it is read from.
TEST(FootprintExtent, TheStepsOfThePanoramaPixelInFacePixelsAndTheLevelTheyAreReadAt) {
  const int p = 1024;
  const double pixelAtCentre = 2.0 / p;
  const auto at = [&](double longitude, double latitude, double longitudeStep,
                      double latitudeStep) {
    const TDirection centre = DirectionOfLongitudeLatitude(longitude, latitude);
    const TFacePoint point = FacePointOfDirection(centre, p);
    const std::optional<TPlaneFootprint> footprint =
        PlaneFootprint(point.face, std::sin(longitude), std::cos(longitude), std::sin(latitude),
                       std::cos(latitude), longitudeStep, latitudeStep);
    EXPECT_TRUE(footprint.has_value());
    return FootprintExtent(*footprint, p);
  };
  // At the front face's centre a face pixel spans 2 / p radians both ways.
  const TFootprintExtent centre = at(0, 0, 10 * pixelAtCentre, 4 * pixelAtCentre);
  EXPECT_NEAR(centre.alongLongitude, 10, 1e-9);
  EXPECT_NEAR(centre.alongLatitude, 4, 1e-9);
  EXPECT_EQ(AreaLevel(centre), 0);
  // Up the front face's middle column, t = -tan(latitude): a span of latitude covers more of
  // the plane, a span of longitude as much as at the horizon (the face's pixels narrow as the
  // span does).
  const TFootprintExtent higher = at(0, 0.6, 10 * pixelAtCentre, 4 * pixelAtCentre);
  EXPECT_NEAR(higher.alongLongitude, 10, 1e-9);
  EXPECT_NEAR(higher.alongLatitude, 4 / (std::cos(0.6) * std::cos(0.6)), 1e-9);
  // Near a corner face pixels look smaller: the same span covers more of them.
  EXPECT_GT(at(0.7, 0.6, 10 * pixelAtCentre, 4 * pixelAtCentre).alongLongitude, 14);
  // Up to 64 face pixels the faces themselves; then faces made smaller over which it spans 32
  // to 64 pixels.
  EXPECT_EQ(AreaLevel({63.9, 3}), 0);
  EXPECT_EQ(AreaLevel({3, 64}), 1);
  EXPECT_EQ(AreaLevel({127.9, 3}), 1);
  EXPECT_EQ(AreaLevel({3, 128}), 2);
  EXPECT_EQ(AreaLevel({4096, 4096}), 7);
  EXPECT_EQ(AreaLevel({0, 0}), 0);
}

// The face is chosen by the largest axis, as FaceOfDirection chooses it, ties included.
TEST(FacePointOfDirection, AgreesWithTheFaceOfTheDirection) {
  std::vector<TDirection> directions = {{1, 1, 0}, {1, 0, 1},    {0, 1, 1},  {-1, 1, 1},
                                        {1, 1, 1}, {-1, -1, -1}, {0, 0, -1}, {0.3, -2, 0.1}};
  std::uint32_t noise = 7;
  for (int index = 0; index < 2000; ++index) {
    const auto next = [&] {
      // Unsigned arithmetic wraps by definition, and the fixed start of 7 gives the same 2000
      // directions on each run. The upper 24 bits are scaled to the range from -1 up to, but not
      // including, 1.
      noise = noise * 1103515245u + 12345u;
      return static_cast<double>(noise >> 8) / (1 << 24) * 2 - 1;
    };
    directions.push_back({next(), next(), next()});
  }
  for (const TDirection& direction : directions) {
    const TFaceHit hit = FaceOfDirection(direction);
    const TFacePoint point = FacePointOfDirection(direction, 100);
    ASSERT_EQ(point.face, hit.face) << direction.x << "," << direction.y << "," << direction.z;
    // The hit's s runs from -1 to 1 and the point from 0 to the face size, so s 0 lands on 50 of
    // 100.
    EXPECT_DOUBLE_EQ(point.x, (hit.s + 1) * 100 / 2);
    EXPECT_DOUBLE_EQ(point.y, (hit.t + 1) * 100 / 2);
  }
}

}  // namespace
