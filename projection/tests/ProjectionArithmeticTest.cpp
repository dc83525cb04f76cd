/*
 * Checks the arithmetic that gives each sphere pixel its source in the cube picture. A trace lists
 * for each pixel the faces that take it, in order, and the projection map holds just the position
 * of the last one. Hand-picked pixels and coverage counts pin the results down, and a plain
 * reference evaluation in extended precision is compared with both the tuned trace and the map
 * over many sizes.
 */
#include "projection/Projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProjectionTraces.h"
#include "ReferenceProjection.h"

namespace {

// One sphere pixel with its expected takes in order; an empty list means that no face takes it.
struct PixelCase {
  const char* name;
  int faceSize;
  int column;
  int row;
  Takes takes;
};

TEST(ProjectionArithmeticTest, KnownPixelsTakeTheirSourcePositions) {
  using enum TCubeFace;
  // A take names the face, the position within its cell and the position in the picture. The front
  // face's cell starts at 3 x 128 = 384 across and 128 down, so 64, 63 within it is picture pixel
  // 448, 191.
  const std::vector<PixelCase> cases = {
      {"horizon at longitude 0", 128, 256, 64, {{Front, 64, 63, {448, 191}}}},
      {"row 0 at column 0", 128, 0, 0, {{Top, 64, 64, {576, 192}}}},
      {"row 0 at column 256", 128, 256, 0, {{Top, 64, 64, {576, 192}}}},
      {"right face centre", 128, 384, 64, {{Right, 64, 63, {64, 63}}}},
      {"left face centre", 128, 128, 64, {{Left, 64, 63, {320, 63}}}},
      {"back face centre", 128, 0, 64, {{Back, 64, 63, {192, 63}}}},
      {"last column on the horizon", 128, 511, 64, {{Back, 63, 63, {191, 63}}}},
      {"last row", 128, 256, 127, {{Bottom, 66, 64, {322, 192}}}},
      {"latitude exactly pi/4", 128, 256, 32, {{Top, 0, 64, {512, 192}}}},
      {"latitude exactly -pi/4", 128, 256, 96, {{Front, 0, 63, {384, 191}}}},
      {"longitude exactly pi/4",
       128,
       320,
       64,
       {{Front, 64, 127, {448, 255}}, {Right, 0, 63, {0, 63}}}},
      {"longitude exactly -pi/4", 128, 192, 64, {{Front, 64, 0, {448, 128}}}},
      {"right face refused at its far edge", 128, 448, 64, {{Back, 0, 63, {128, 63}}}},
      {"right face below the seam", 64, 384, 96, {{Right, 32, 63, {32, 63}}}},
      {"untaken seam pixel 370", 64, 370, 96, {}},
      {"untaken seam pixel 376", 64, 376, 96, {}},
      {"tie on the front face at 100", 100, 256, 64, {{Front, 50, 49, {350, 149}}}},
      {"tie on the back face at 100", 100, 0, 64, {{Back, 50, 49, {150, 49}}}},
      {"odd face size 127 in row 1", 127, 0, 1, {{Top, 65, 63, {573, 190}}}},
  };
  std::map<int, Trace> traces;
  std::map<int, std::unique_ptr<TProjectionMap>> maps;
  for (const PixelCase& pixel : cases) {
    SCOPED_TRACE(pixel.name);
    // A trace and a map cover the whole sphere, so they are made once for each face size and
    // shared by its cases.
    if (!traces.contains(pixel.faceSize)) {
      traces[pixel.faceSize] = TunedTrace(pixel.faceSize);
      maps[pixel.faceSize] = std::make_unique<TProjectionMap>(pixel.faceSize, kWidth, kHeight);
    }
    const Takes& takes = traces[pixel.faceSize].At(pixel.column, pixel.row);
    EXPECT_EQ(takes, pixel.takes) << Describe(takes);
    // The last take wins: at longitude pi/4 the front face takes the pixel first and the right
    // face then replaces it, so the map must give {0, 63}. With no take the map must equal a
    // default position.
    const TSourcePosition last =
        pixel.takes.empty() ? TSourcePosition{} : pixel.takes.back().source;
    EXPECT_EQ(maps[pixel.faceSize]->At(pixel.column, pixel.row), last);
  }
}

// Tallies over a whole trace. The lastWriter counts and untaken together make up all its pixels,
// since each pixel is counted in just one of them.
struct Coverage {
  std::array<int, kCubeFaceCount> lastWriter{};
  int untaken = 0;
  int takenTwice = 0;
  int takenThrice = 0;
  std::vector<std::pair<int, int>> untakenPixels;
};

Coverage CoverageOf(const Trace& trace) {
  Coverage coverage;
  for (int column = 0; column < trace.width; ++column) {
    for (int row = 0; row < trace.height; ++row) {
      const Takes& takes = trace.At(column, row);
      if (takes.empty()) {
        ++coverage.untaken;
        coverage.untakenPixels.emplace_back(column, row);
        continue;
      }
      // The face's enum value is the index, so the order of the expected counts follows the order
      // of the enum.
      ++coverage.lastWriter[static_cast<std::size_t>(takes.back().face)];
      if (takes.size() == 2) ++coverage.takenTwice;
      if (takes.size() >= 3) ++coverage.takenThrice;
    }
  }
  return coverage;
}

TEST(ProjectionArithmeticTest, CoverageAtFaceSize128) {
  const Coverage coverage = CoverageOf(TunedTrace(128));
  // The six counts add up to 65536 = 512 x 128, which agrees with no pixel being untaken.
  EXPECT_EQ(coverage.lastWriter,
            (std::array<int, kCubeFaceCount>{17610, 17096, 7664, 7722, 7722, 7722}));
  EXPECT_EQ(coverage.untaken, 0);
  EXPECT_EQ(coverage.takenTwice, 526);
  EXPECT_EQ(coverage.takenThrice, 0);
}

TEST(ProjectionArithmeticTest, CoverageAtFaceSize256) {
  const Coverage coverage = CoverageOf(TunedTrace(256));
  EXPECT_EQ(coverage.untaken, 0);
  EXPECT_EQ(coverage.takenTwice, 384);
}

// With faces this small, some pixels along a seam are refused by the faces on both sides. They
// keep whatever the sphere held before, so their number and place are pinned here.
TEST(ProjectionArithmeticTest, CoverageAtFaceSize64LeavesThinSeamArcUntaken) {
  const Coverage coverage = CoverageOf(TunedTrace(64));
  EXPECT_EQ(coverage.untaken, 34);
  for (const auto& [column, row] : coverage.untakenPixels) {
    // The box holds the two untaken pixels of the known cases, columns 370 and 376 in row 96.
    EXPECT_TRUE(column >= 323 && column <= 445 && row >= 90 && row <= 96) << column << "," << row;
  }
}

struct TieCase {
  const char* name;
  int faceSize;
  int differingPixels;
  // Where the differences lie: the listed rows and columns.
  std::vector<int> rows;
  std::vector<int> columns;
};

// Runs the same reference code in long double and in double and counts the pixels whose last
// source differs. This needs a long double wider than double: where both have the same format
// nothing would differ, and the expected counts would not be met.
TEST(ProjectionArithmeticTest, ExactTiesAreDecidedInExtendedPrecision) {
  const std::vector<TieCase> cases = {
      {"face size 100", 100, 449, {64}, {256}},
      {"face size 127", 127, 532, {0}, {0, 128, 384}},
  };
  for (const TieCase& tie : cases) {
    SCOPED_TRACE(tie.name);
    const Trace extended = ReferenceTrace<long double>(tie.faceSize);
    const Trace doubles = ReferenceTrace<double>(tie.faceSize);
    int differing = 0;
    for (int column = 0; column < kWidth; ++column) {
      for (int row = 0; row < kHeight; ++row) {
        if (extended.LastSource(column, row) == doubles.LastSource(column, row)) continue;
        ++differing;
        // Lying on one listed line is enough; for face size 100 that is row 64 or column 256, the
        // lines through the sphere's middle.
        const bool onListedLine = std::ranges::find(tie.rows, row) != tie.rows.end() ||
                                  std::ranges::find(tie.columns, column) != tie.columns.end();
        EXPECT_TRUE(onListedLine) << column << "," << row;
      }
    }
    EXPECT_EQ(differing, tie.differingPixels);
  }
}

struct SizeCase {
  const char* name;
  int faceSize;
  int width;
  int height;
};

// Sizes shared by the two comparisons below: single-pixel faces, odd and even sizes, faces much
// larger than the sphere, and spheres whose sides are not powers of two or not in the ratio 4 to
// 1. The list is built at the first call and then kept, so the reference stays valid.
const std::vector<SizeCase>& SizeCases() {
  static const std::vector<SizeCase> cases = {
      {"p 1", 1, kWidth, kHeight},         {"p 2", 2, kWidth, kHeight},
      {"p 63", 63, kWidth, kHeight},       {"p 64", 64, kWidth, kHeight},
      {"p 100", 100, kWidth, kHeight},     {"p 127", 127, kWidth, kHeight},
      {"p 128", 128, kWidth, kHeight},     {"p 256", 256, kWidth, kHeight},
      {"p 1000", 1000, kWidth, kHeight},   {"p 2048", 2048, kWidth, kHeight},
      {"p 100 on 360 x 90", 100, 360, 90}, {"p 77 on 1001 x 333", 77, 1001, 333},
      {"p 5 on 7 x 3", 5, 7, 3},
  };
  return cases;
}

TEST(ProjectionArithmeticTest, TunedMapEqualsReferenceEvaluation) {
  for (const SizeCase& size : SizeCases()) {
    SCOPED_TRACE(size.name);
    const Trace reference = ReferenceTrace<long double>(size.faceSize, size.width, size.height);
    const TProjectionMap map(size.faceSize, size.width, size.height);
    // The sizes are asserted first, because the loops below index the map by them.
    ASSERT_EQ(map.Width(), size.width);
    ASSERT_EQ(map.Height(), size.height);
    int mismatches = 0;
    for (int column = 0; column < size.width; ++column) {
      for (int row = 0; row < size.height; ++row) {
        // The count rises just for pixels that differ, and the first five are described; the check
        // after the loops still sees the full number.
        if (map.At(column, row) != reference.LastSource(column, row) && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel " << column << "," << row << ": map (" << map.At(column, row).x
                        << "," << map.At(column, row).y << "), reference "
                        << Describe(reference.At(column, row));
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Stricter than the comparison of the map: the whole list of takes must agree, including the order
// and the takes that a later face replaces, which a map cannot show.
TEST(ProjectionArithmeticTest, TunedTraceEqualsReferenceEvaluation) {
  for (const SizeCase& size : SizeCases()) {
    SCOPED_TRACE(size.name);
    const Trace reference = ReferenceTrace<long double>(size.faceSize, size.width, size.height);
    const Trace tuned = TunedTrace(size.faceSize, size.width, size.height);
    int mismatches = 0;
    for (int column = 0; column < size.width; ++column) {
      for (int row = 0; row < size.height; ++row) {
        if (tuned.At(column, row) != reference.At(column, row) && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel " << column << "," << row << ": tuned "
                        << Describe(tuned.At(column, row)) << " reference "
                        << Describe(reference.At(column, row));
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
