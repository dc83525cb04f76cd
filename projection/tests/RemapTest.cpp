// The remap tables against scenes rendered directly into each geometry: panoramas, cube
// pictures in their layouts (of fractional cells too, as subsampled chroma has them) and the
// equi-angular cube map, whose geometry is written here again from its description, face by
// face in the cube map's own terms, independently of projection/src/Eac.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "PlaneGeometries.h"
#include "SceneFixtures.h"
#include "projection/Eac.h"
#include "projection/LayoutPictures.h"
#include "projection/Remap.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A plane of three interleaved channels (the scene's red, green and blue).
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> samples;
};

Plane Render(const Scene& scene, int width, int height, const Geometry& geometry,
             TPlaneSiting siting = {}) {
  Plane plane{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 0)};
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::optional<TDirection> direction =
          geometry(column + 0.5 + siting.x, row + 0.5 + siting.y);
      if (!direction) continue;
      const SceneColour colour = scene(UnitDirection(*direction));
      std::uint8_t* pixel = &plane.samples[(std::size_t(row) * width + column) * 3];
      pixel[0] = SceneChannel(colour.red);
      pixel[1] = SceneChannel(colour.green);
      pixel[2] = SceneChannel(colour.blue);
    }
  }
  return plane;
}

Plane Remapped(const Plane& source, const TSourcePlane& from, const TTargetPlane& to,
               TSampleFilter filter, int threads = 4, std::uint8_t blank = 0) {
  const TRemapTable table(from, to, filter, TRotation{}, threads);
  Plane made{to.Width(), to.Height(), std::vector<std::uint8_t>(table.Samples() * 3)};
  table.Apply(source.samples, made.samples, 0, table.Samples(), 3, blank);
  return made;
}

double PeakSignalToNoise(const Plane& a, const Plane& b) {
  double squares = 0;
  for (std::size_t index = 0; index < a.samples.size(); ++index) {
    const double difference = double(a.samples[index]) - double(b.samples[index]);
    squares += difference * difference;
  }
  const double mean = squares / double(a.samples.size());
  return mean == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The library's EAC: every pixel's direction on the described geometry, in its cell, and back.
TEST(EacGeometryTest, DirectionsAsDescribedAndBack) {
  for (const auto& [width, height] : {std::pair{1152, 768}, std::pair{96, 64}, std::pair{47, 30}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Geometry described = EacGeometry(width, height);
    double worstDirection = 0;
    double worstPosition = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const double x = column + 0.5;
        const double y = row + 0.5;
        const TEacCell cell = EacCellAt(x, y, width, height);
        const TDirection direction = EacDirection(cell, x, y, width, height);
        const TDirection expected = UnitDirection(*described(x, y));
        worstDirection =
            std::max({worstDirection, std::abs(direction.x - expected.x),
                      std::abs(direction.y - expected.y), std::abs(direction.z - expected.z)});
        // Inside the cells, the position comes back (the pad shows what the cells show).
        const double across = 3 * (x - 2) / (width - 4);
        const double inRow = y < height / 2.0 ? y : y - height / 2.0;
        const double down = (inRow - 2) / (height / 2.0 - 4);
        if (across <= 0 || across >= 3 || down <= 0 || down >= 1) continue;
        const TEacPoint back = EacPointOfDirection(direction, width, height);
        EXPECT_EQ(back.cell, cell) << column << ", " << row;
        worstPosition = std::max({worstPosition, std::abs(back.x - x), std::abs(back.y - y)});
      }
    }
    EXPECT_LT(worstDirection, 1e-12);
    EXPECT_LT(worstPosition, 1e-9);
  }
}

// Within a cell, the pixels of its middle row see equal angles: the map is equi-angular.
TEST(EacGeometryTest, EqualAnglesAcrossACell) {
  constexpr int kWidth = 3 * 128 + 4;
  constexpr int kHeight = 2 * 128 + 8;
  const double y = 2 + 64;
  std::vector<double> angles;
  for (int column = 2 + 128; column < 2 + 256 - 1; ++column) {
    const TDirection a = EacDirection({1, 0}, column + 0.5, y, kWidth, kHeight);
    const TDirection b = EacDirection({1, 0}, column + 1.5, y, kWidth, kHeight);
    angles.push_back(std::acos(std::clamp(Dot(a, b), -1.0, 1.0)));
  }
  const auto [least, most] = std::minmax_element(angles.begin(), angles.end());
  EXPECT_NEAR(*least, kPi / 2 / 128, 1e-6);
  EXPECT_NEAR(*most, kPi / 2 / 128, 1e-6);
}

struct RoundCase {
  const char* name;
  TSampleFilter filter;
  double least;  // dB against the scene rendered directly
};

const RoundCase kFilters[] = {
    {"nearest", TSampleFilter::Nearest, 30},
    {"bilinear", TSampleFilter::Bilinear, 40},
    {"area", TSampleFilter::Area, 40},
};

// A panorama into an equi-angular cube map and one into a panorama: each as the scene rendered
// directly in the made geometry, with every filter. A face turned the wrong way, or the pad
// left out, falls far below.
TEST(RemapSceneTest, EacBothWaysAsTheSceneRenderedDirectly) {
  constexpr int kPanoramaWidth = 1024;
  constexpr int kPanoramaHeight = 512;
  constexpr int kEacWidth = 3 * 192;
  constexpr int kEacHeight = 2 * 192;
  const Plane panorama = Render(SmoothScene, kPanoramaWidth, kPanoramaHeight,
                                PanoramaGeometry(kPanoramaWidth, kPanoramaHeight));
  const Plane eac = Render(SmoothScene, kEacWidth, kEacHeight, EacGeometry(kEacWidth, kEacHeight));
  const auto panoramaSource = PanoramaSource(kPanoramaWidth, kPanoramaHeight);
  const auto panoramaTarget = PanoramaTarget(kPanoramaWidth, kPanoramaHeight);
  const auto eacSource = EacSource(kEacWidth, kEacHeight);
  const auto eacTarget = EacTarget(kEacWidth, kEacHeight);
  for (const RoundCase& row : kFilters) {
    SCOPED_TRACE(row.name);
    EXPECT_GT(PeakSignalToNoise(Remapped(panorama, *panoramaSource, *eacTarget, row.filter), eac),
              row.least);
    EXPECT_GT(PeakSignalToNoise(Remapped(eac, *eacSource, *panoramaTarget, row.filter), panorama),
              row.least);
  }
  // The axes scene shows a cell turned the wrong way or in the wrong place at once.
  const Plane axes = Render(AxesScene, kPanoramaWidth, kPanoramaHeight,
                            PanoramaGeometry(kPanoramaWidth, kPanoramaHeight));
  EXPECT_GT(PeakSignalToNoise(
                Remapped(axes, *panoramaSource, *eacTarget, TSampleFilter::Bilinear),
                Render(AxesScene, kEacWidth, kEacHeight, EacGeometry(kEacWidth, kEacHeight))),
            45);
}

struct LayoutCase {
  const char* layout;
  int faceSize;
  // The cells of a subsampled plane: the luma's face size over 2^shift.
  int shiftX;
  int shiftY;
};

// Cube pictures in layouts, their faces turned as each layout holds them, with cells of whole
// pixels and of fractions of pixels (a chroma plane of 4:2:0 or 4:2:2 faces of an odd size),
// both ways, against the scene rendered directly.
TEST(RemapSceneTest, LayoutsBothWaysAsTheSceneRenderedDirectly) {
  const LayoutCase cases[] = {
      {"hcross", 96, 0, 0}, {"5x2", 80, 0, 0},    {"3x2", 97, 1, 1},
      {"6x1", 64, 1, 0},    {"vcross", 65, 1, 1},
  };
  constexpr int kPanoramaWidth = 512;
  constexpr int kPanoramaHeight = 256;
  const Plane panorama = Render(AxesScene, kPanoramaWidth, kPanoramaHeight,
                                PanoramaGeometry(kPanoramaWidth, kPanoramaHeight));
  const auto panoramaSource = PanoramaSource(kPanoramaWidth, kPanoramaHeight);
  const auto panoramaTarget = PanoramaTarget(kPanoramaWidth, kPanoramaHeight);
  for (const LayoutCase& row : cases) {
    SCOPED_TRACE(row.layout);
    const TCubeLayout layout = *LayoutNamed(row.layout);
    const double cellWidth = double(row.faceSize) / (1 << row.shiftX);
    const double cellHeight = double(row.faceSize) / (1 << row.shiftY);
    const int width = int(std::ceil(layout.columns * cellWidth));
    const int height = int(std::ceil(layout.rows * cellHeight));
    const Geometry geometry = LayoutGeometry(layout, cellWidth, cellHeight);
    const Plane cube = Render(AxesScene, width, height, geometry);
    const auto source = LayoutSource(layout, cellWidth, cellHeight, width, height);
    const auto target = LayoutTarget(layout, cellWidth, cellHeight, width, height);
    EXPECT_GT(PeakSignalToNoise(Remapped(cube, *source, *panoramaTarget, TSampleFilter::Bilinear),
                                panorama),
              40);
    // Cells that no face uses are blank, as the directly rendered picture leaves them.
    EXPECT_GT(PeakSignalToNoise(
                  Remapped(panorama, *panoramaSource, *target, TSampleFilter::Bilinear), cube),
              40);
  }
}

// A chroma plane sited on the luma's left column (4:2:0 of MPEG-2 and most video) is read and
// made where its samples are: against the scene rendered at those positions it is closer than
// the same plane read as if sited at its pixels' centres.
TEST(RemapSceneTest, ChromaReadAndMadeWhereItsSamplesAre) {
  const TPlaneSiting sited{CositedOffset(1), CositedOffset(1)};
  EXPECT_EQ(sited.x, -0.25);
  constexpr int kWidth = 3 * 40 + 4;
  constexpr int kHeight = 2 * 40 + 8;
  constexpr int kPanoramaWidth = 160;
  constexpr int kPanoramaHeight = 80;
  const Plane panorama = Render(SmoothScene, kPanoramaWidth, kPanoramaHeight,
                                PanoramaGeometry(kPanoramaWidth, kPanoramaHeight), sited);
  const Plane expected = Render(SmoothScene, kWidth, kHeight, EacGeometry(kWidth, kHeight), sited);
  const double right =
      PeakSignalToNoise(Remapped(panorama, *PanoramaSource(kPanoramaWidth, kPanoramaHeight, sited),
                                 *EacTarget(kWidth, kHeight, sited), TSampleFilter::Bilinear),
                        expected);
  const double wrong =
      PeakSignalToNoise(Remapped(panorama, *PanoramaSource(kPanoramaWidth, kPanoramaHeight),
                                 *EacTarget(kWidth, kHeight), TSampleFilter::Bilinear),
                        expected);
  EXPECT_GT(right, wrong + 3);
}

// The table is the same on any number of threads, and every pixel's weights sum to 1.
TEST(RemapTableTest, SameOnAnyThreadsAndWeightsSumToOne) {
  const auto source = LayoutSource(*LayoutNamed("hcross"), 31.5, 31.5, 126, 95);
  const auto target = EacTarget(3 * 20 + 4, 2 * 20 + 8);
  for (const RoundCase& row : kFilters) {
    SCOPED_TRACE(row.name);
    const TRemapTable one(*source, *target, row.filter, RotationOfTurn({30, 20, 10}), 1);
    const TRemapTable many(*source, *target, row.filter, RotationOfTurn({30, 20, 10}), 7);
    for (std::size_t index = 0; index < one.Samples(); ++index) {
      const std::vector<TRemapTap> taps = one.TapsOf(index);
      const std::vector<TRemapTap> again = many.TapsOf(index);
      ASSERT_EQ(taps.size(), again.size());
      double sum = 0;
      for (std::size_t tap = 0; tap < taps.size(); ++tap) {
        EXPECT_EQ(taps[tap].index, again[tap].index);
        EXPECT_EQ(taps[tap].weight, again[tap].weight);
        EXPECT_LT(taps[tap].index, 126u * 95u);
        sum += taps[tap].weight;
      }
      EXPECT_NEAR(sum, 1, 1e-5);
    }
  }
}

// A pattern finer than the made pixels: area gives its mean, where bilinear beats with it.
TEST(RemapTableTest, AreaTakesTheMeanOfAFinePattern) {
  constexpr int kWidth = 2048;
  constexpr int kHeight = 1024;
  Plane stripes{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3)};
  for (std::size_t index = 0; index < stripes.samples.size(); ++index) {
    stripes.samples[index] = (index / 3) % 2 == 0 ? 0 : 255;
  }
  const auto source = PanoramaSource(kWidth, kHeight);
  const auto target = EacTarget(3 * 32 + 4, 2 * 32 + 8);
  const auto spread = [](const Plane& plane) {
    int least = 255;
    int most = 0;
    for (const std::uint8_t sample : plane.samples) {
      least = std::min<int>(least, sample);
      most = std::max<int>(most, sample);
    }
    return most - least;
  };
  EXPECT_LE(spread(Remapped(stripes, *source, *target, TSampleFilter::Area)), 24);
  EXPECT_GE(spread(Remapped(stripes, *source, *target, TSampleFilter::Bilinear)), 128);
}

}  // namespace
