#include "projection/CubeLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <string>

#include "projection/Projection.h"

namespace {

// A point across a cell or face of side 1 (0 to 1, left to right and top to bottom), turned
// by quarter turns clockwise as a cell holds its face: what TurnIntoCell does to pixel centres.
struct CellCoordinates {
  double x = 0;
  double y = 0;
};

CellCoordinates TurnedCoordinates(CellCoordinates face, int turns) {
  CellCoordinates point = face;
  for (int turn = 0; turn < ((turns % 4) + 4) % 4; ++turn) point = {1 - point.y, point.x};
  return point;
}

TEST(CubeLayoutTest, TurnsAreQuarterTurnsClockwiseAndUndoEachOther) {
  constexpr std::int64_t p = 5;
  // A clockwise turn takes the top-left pixel to the top-right corner.
  EXPECT_EQ(TurnIntoCell(TCellPoint{0, 0}, p, 1), (TCellPoint{4, 0}));
  EXPECT_EQ(TurnIntoCell(TCellPoint{0, 0}, p, 2), (TCellPoint{4, 4}));
  EXPECT_EQ(TurnIntoCell(TCellPoint{0, 0}, p, -1), (TCellPoint{0, 4}));
  for (int turns = -5; turns <= 5; ++turns) {
    for (std::int64_t y = 0; y < p; ++y) {
      for (std::int64_t x = 0; x < p; ++x) {
        const TCellPoint cell = TurnIntoCell(TCellPoint{x, y}, p, turns);
        EXPECT_EQ(TurnOutOfCell(cell, p, turns), (TCellPoint{x, y}));
        const CellCoordinates turned =
            TurnedCoordinates(CellCoordinates{(x + 0.5) / p, (y + 0.5) / p}, turns);
        EXPECT_DOUBLE_EQ(turned.x, (cell.x + 0.5) / p);
        EXPECT_DOUBLE_EQ(turned.y, (cell.y + 0.5) / p);
      }
    }
  }
}

// A cell mirrored and turned holds, pixel for pixel, the picture its cell held mirrored left to
// right and then turned: checked against moving the pixels themselves, for every kind of cell.
TEST(CubeLayoutTest, MirroredAndTurnedCellsMoveThePixelsSo) {
  constexpr std::int64_t p = 4;
  const auto mirrorPixel = [](TCellPoint point) { return TCellPoint{p - 1 - point.x, point.y}; };
  for (const bool mirrored : {false, true}) {
    for (int turns = 0; turns < 4; ++turns) {
      const TLayoutCell cell{0, 0, turns, mirrored};
      for (const bool mirror : {false, true}) {
        for (int more = -1; more < 4; ++more) {
          SCOPED_TRACE(std::to_string(turns) + (mirrored ? " mirrored" : "") + ", then" +
                       (mirror ? " mirrored" : "") + " turned " + std::to_string(more));
          const TLayoutCell moved = MirroredAndTurned(cell, mirror, more);
          for (std::int64_t y = 0; y < p; ++y) {
            for (std::int64_t x = 0; x < p; ++x) {
              TCellPoint expected = IntoCell(cell, {x, y}, p);
              if (mirror) expected = mirrorPixel(expected);
              expected = TurnIntoCell(expected, p, more);
              EXPECT_EQ(IntoCell(moved, {x, y}, p), expected);
              EXPECT_EQ(OutOfCell(moved, expected, p), (TCellPoint{x, y}));
            }
          }
        }
      }
    }
  }
  // No mirror and whole turns give the cell back, so a layout turned by four quarters is its
  // own again.
  EXPECT_EQ(MirroredAndTurned(TLayoutCell{1, 2, 1}, false, 4), (TLayoutCell{1, 2, 1}));
}

TEST(CubeLayoutTest, EveryLayoutPutsEachFaceInItsOwnCell) {
  for (const TCubeLayout& layout : CubeLayouts()) {
    SCOPED_TRACE(std::string(layout.name));
    EXPECT_EQ(LayoutNamed(layout.name)->name, layout.name);
    if (layout.SeparateFiles()) continue;
    std::set<std::pair<int, int>> cells;
    for (const TCubeFace face : kFacesInNameOrder) {
      const TLayoutCell& cell = layout.Cell(face);
      EXPECT_LT(cell.column, layout.columns);
      EXPECT_LT(cell.row, layout.rows);
      cells.insert({cell.column, cell.row});
    }
    EXPECT_EQ(cells.size(), 6u);
  }
  EXPECT_FALSE(LayoutNamed("4x4").has_value());
}

TEST(CubeLayoutTest, DirectionsAndFacePositionsAreInverse) {
  for (const TCubeFace face : kFacesInNameOrder) {
    SCOPED_TRACE(std::string(FaceName(face)));
    for (const double s : {-0.9, -0.3, 0.0, 0.5, 0.95}) {
      for (const double t : {-0.8, 0.0, 0.25, 0.9}) {
        const TFaceHit hit = FaceOfDirection(DirectionOfFace(face, s, t));
        EXPECT_EQ(hit.face, face);
        EXPECT_NEAR(hit.s, s, 1e-12);
        EXPECT_NEAR(hit.t, t, 1e-12);
      }
    }
  }
}

// The window program's projection reads, for each sphere pixel, the 5x2 cell that holds the face
// picture pixel the pixel's direction meets, up to its own rounding and its 0.99 factor (at most
// two pixels at this size). A face turned or mirrored the wrong way would be off by up to the
// whole face.
TEST(CubeLayoutTest, TheWindowLayoutIsWhatTheProjectionReads) {
  constexpr int faceSize = 200;
  constexpr int width = 512;
  constexpr int height = 256;
  const TCubeLayout& layout = WindowLayout();
  const TProjectionMap map(faceSize, width, height);
  int compared = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const TSourcePosition source = map.At(column, row);
      if (!source.HasSource()) continue;
      const long double pi = std::numbers::pi_v<long double>;
      const double lon = static_cast<double>((column / double(width) - 0.5) * 2 * pi);
      const double lat = static_cast<double>(-(row / double(height) - 0.5) * pi);
      const TFaceHit hit = FaceOfDirection(
          {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)});
      // Pixels near an edge may be read from the neighbouring face.
      if (std::abs(hit.s) > 0.95 || std::abs(hit.t) > 0.95) continue;
      const auto x = static_cast<std::int64_t>((hit.s + 1) / 2 * faceSize);
      const auto y = static_cast<std::int64_t>((hit.t + 1) / 2 * faceSize);
      const TCellPoint expected = PicturePosition(layout, hit.face, faceSize, {x, y});
      ASSERT_LE(std::abs(expected.x - source.x), 2) << column << "," << row;
      ASSERT_LE(std::abs(expected.y - source.y), 2) << column << "," << row;
      ++compared;
    }
  }
  EXPECT_GT(compared, width * height / 2);
}

}  // namespace
