// The row kernels, several columns at once in vectors, against the one-direction arithmetic
// they stand for (FacePointOfDirection, BilinearTaps, NearestFacePixel), bit for bit, on every
// instruction set that the build made them for and this processor runs.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "projection/Panorama.h"
#include "projection/Sampling.h"

namespace {

// A row's sines and cosines of longitude and its latitude's: real angles, or values chosen to
// make ties between the axes and zeros of either sign.
struct RowCase {
  std::string name;
  std::vector<double> sines;
  std::vector<double> cosines;
  double sinLatitude = 0;
  double cosLatitude = 1;
  TRotation turn;
};

std::vector<RowCase> RowCases() {
  std::vector<RowCase> cases;
  const auto ofFrame = [&](const char* name, const TPanoramaFrame& frame, int row,
                           const TRotation& turn) {
    RowCase cut{name, {}, {}, std::sin(frame.Latitude(row)), std::cos(frame.Latitude(row)), turn};
    for (int column = 0; column < frame.width; ++column) {
      cut.sines.push_back(std::sin(frame.Longitude(column)));
      cut.cosines.push_back(std::cos(frame.Longitude(column)));
    }
    cases.push_back(cut);
  };
  const TRotation turned = RotationOfTurn({30, 20, 10});
  for (const int row : {0, 1, 37, 63, 64, 100, 127}) {
    ofFrame("512 x 128", WholePanorama(512, 128), row, {});
    ofFrame("517 x 128 turned", WholePanorama(517, 128), row, turned);
  }
  ofFrame("a part of a panorama", {301, 150, {100, 50, 1024, 512}}, 20, {});
  ofFrame("a quarter turn of yaw", WholePanorama(64, 32), 9, RotationOfTurn({90, 0, 0}));
  ofFrame("a pole straight ahead", WholePanorama(64, 32), 15, RotationOfTurn({0, 90, 0}));
  // Directions on the cube's edges and corners, where the face is chosen by a tie: (1, 1, 1)
  // and its kin with either sign, and zeros of both signs.
  RowCase ties{"ties and zeros", {}, {}, 0.5, 1.0, {}};
  for (const double sine : {0.5, -0.5, 0.0, -0.0, 0.25, 1.0}) {
    for (const double cosine : {0.5, -0.5, 0.0, -0.0, 0.25, 1.0}) {
      ties.sines.push_back(sine);
      ties.cosines.push_back(cosine);
    }
  }
  cases.push_back(ties);
  for (const double sinLatitude : {-0.5, 0.0, -0.0, 0.25}) {
    // Without the columns whose direction would be 0, which no panorama has.
    RowCase level{"ties at another latitude", {}, {}, sinLatitude, 1.0, {}};
    for (std::size_t column = 0; column < ties.sines.size(); ++column) {
      if (sinLatitude == 0 && ties.sines[column] == 0 && ties.cosines[column] == 0) continue;
      level.sines.push_back(ties.sines[column]);
      level.cosines.push_back(ties.cosines[column]);
    }
    cases.push_back(level);
  }
  // Rows of every length up to a few vectors, so that every remainder of columns is taken.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> angle(-std::numbers::pi, std::numbers::pi);
  for (std::size_t count = 0; count <= 19; ++count) {
    RowCase rest{"a row of " + std::to_string(count), {}, {}, 0.3, std::sqrt(1 - 0.09), turned};
    for (std::size_t column = 0; column < count; ++column) {
      const double longitude = angle(random);
      rest.sines.push_back(std::sin(longitude));
      rest.cosines.push_back(std::cos(longitude));
    }
    cases.push_back(rest);
  }
  return cases;
}

TRowDirections DirectionsOf(const RowCase& row) {
  return {row.sines.data(), row.cosines.data(), row.sines.size(),
          row.sinLatitude,  row.cosLatitude,    &row.turn};
}

TFacePoint ScalarFacePoint(const RowCase& row, std::size_t column, int faceSize) {
  return FacePointOfDirection(row.turn(DirectionOfAngles(row.sines[column], row.cosines[column],
                                                         row.sinLatitude, row.cosLatitude)),
                              faceSize);
}

// Each instruction set that the kernels were made for and the processor runs, in turn.
template <typename Check>
void OnEveryTarget(const Check& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
}

constexpr int kFaceSizes[] = {1, 2, 3, 7, 128, 2048};

// Calls check(row, faceSize) for every row and face size, on every instruction set.
template <typename Check>
void ForEveryRowAndFaceSize(const Check& check) {
  OnEveryTarget([&] {
    for (const RowCase& row : RowCases()) {
      SCOPED_TRACE(row.name);
      for (const int faceSize : kFaceSizes) {
        SCOPED_TRACE(faceSize);
        check(row, faceSize);
      }
    }
  });
}

TEST(RowKernels, BilinearCornersAreThoseOfEachDirectionAlone) {
  ForEveryRowAndFaceSize([](const RowCase& row, int faceSize) {
    const std::size_t count = row.sines.size();
    std::vector<std::int32_t> face(count), left(count), top(count);
    std::vector<double> x(count), y(count);
    std::vector<std::vector<float>> weights(4, std::vector<float>(count));
    std::vector<std::uint8_t> inside(count);
    BilinearCornersOfRow(
        DirectionsOf(row), faceSize,
        {face.data(), x.data(), y.data(), left.data(), top.data(), weights[0].data(),
         weights[1].data(), weights[2].data(), weights[3].data(), inside.data()});
    for (std::size_t column = 0; column < count; ++column) {
      SCOPED_TRACE(column);
      const TFacePoint point = ScalarFacePoint(row, column, faceSize);
      ASSERT_EQ(face[column], static_cast<std::int32_t>(point.face));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x[column]), std::bit_cast<std::uint64_t>(point.x));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(y[column]), std::bit_cast<std::uint64_t>(point.y));
      const std::array<TBilinearTap, 4> taps = BilinearTaps(point, faceSize);
      const double leftX = std::floor(point.x - 0.5);
      const double topY = std::floor(point.y - 0.5);
      const bool onFace = leftX >= 0 && topY >= 0 && leftX + 1 < faceSize && topY + 1 < faceSize;
      ASSERT_EQ(inside[column] != 0, onFace);
      if (!onFace) continue;
      EXPECT_EQ(left[column], taps[0].pixel.x);
      EXPECT_EQ(top[column], taps[0].pixel.y);
      for (std::size_t tap = 0; tap < 4; ++tap) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(weights[tap][column]),
                  std::bit_cast<std::uint32_t>(taps[tap].weight))
            << "tap " << tap;
      }
    }
  });
}

TEST(RowKernels, NearestPixelsAreThoseOfEachDirectionAlone) {
  ForEveryRowAndFaceSize([](const RowCase& row, int faceSize) {
    const std::size_t count = row.sines.size();
    std::vector<std::int32_t> face(count), x(count), y(count);
    NearestPixelsOfRow(DirectionsOf(row), faceSize, face.data(), x.data(), y.data());
    for (std::size_t column = 0; column < count; ++column) {
      SCOPED_TRACE(column);
      const TFacePixel pixel = NearestFacePixel(ScalarFacePoint(row, column, faceSize), faceSize);
      EXPECT_EQ(face[column], static_cast<std::int32_t>(pixel.face));
      EXPECT_EQ(x[column], pixel.x);
      EXPECT_EQ(y[column], pixel.y);
    }
  });
}

}  // namespace
