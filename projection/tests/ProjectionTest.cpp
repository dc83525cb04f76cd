/*
 * Checks the projection from cube to sphere in two stages. The arithmetic comes first: the takes
 * of each pixel are recorded in a Trace, from the tuned evaluation or from a reference one
 * templated on its floating type, and compared with known values, with each other and with
 * TProjectionMap, which answers with the source of a pixel's last take. Then patterned pictures
 * are projected, and the sphere's pixels or raw bytes are compared with the map, with a plain
 * projection or with a copy taken beforehand. Counts such as the 34 untaken pixels at face size 64
 * appear in both stages and must change together.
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

#include "ReferenceProjection.h"
#include "WhiteBitmap.h"

namespace {

// The 512 columns make a full turn and the 128 rows run from pole to pole, so pi/4 is 64 columns
// of longitude or 32 rows of latitude. Column 256 is longitude 0 and row 64 the horizon, and the
// known pixels below depend on that.
constexpr int kWidth = 512;
constexpr int kHeight = 128;

using Takes = std::vector<TFaceTake>;

// Every take of every pixel, indexed by column * height + row.
struct Trace {
  int width = 0;
  int height = 0;
  std::vector<Takes> takes;

  const Takes& At(int column, int row) const {
    return takes[static_cast<std::size_t>(column) * static_cast<std::size_t>(height) +
                 static_cast<std::size_t>(row)];
  }
  // Later takes overwrite earlier ones, so the last one decides the pixel's colour. A pixel
  // without takes gives a default TSourcePosition, which is also what the map is expected to
  // answer there.
  TSourcePosition LastSource(int column, int row) const {
    const Takes& pixel = At(column, row);
    return pixel.empty() ? TSourcePosition{} : pixel.back().source;
  }
};

template <typename Evaluate>
Trace Record(int width, int height, Evaluate&& evaluate) {
  Trace trace{
      width, height,
      std::vector<Takes>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  int lastColumn = 0;
  // Row -1 lies before the first pixel, so a take at column 0, row 0 passes the order check. The
  // check allows an equal row because one pixel can be taken by several faces in turn.
  int lastRow = -1;
  evaluate([&](int column, int row, const TFaceTake& take) {
    // The takes arrive in the pixel loop's order: column by column, top row first.
    EXPECT_TRUE(column > lastColumn || (column == lastColumn && row >= lastRow))
        << column << "," << row;
    lastColumn = column;
    lastRow = row;
    trace
        .takes[static_cast<std::size_t>(column) * static_cast<std::size_t>(height) +
               static_cast<std::size_t>(row)]
        .push_back(take);
  });
  return trace;
}

Trace TunedTrace(int faceSize, int width = kWidth, int height = kHeight) {
  return Record(width, height,
                [&](auto&& visitor) { ForEachTake(faceSize, width, height, visitor); });
}

// Extended is the floating type the reference computes in. The tests take long double as the truth
// and use double only to show where the lower precision decides differently.
template <typename Extended>
Trace ReferenceTrace(int faceSize, int width = kWidth, int height = kHeight) {
  return Record(width, height, [&](auto&& visitor) {
    ForEachTakeReference<Extended>(faceSize, width, height, visitor);
  });
}

std::string Describe(const Takes& takes) {
  std::string text;
  for (const TFaceTake& take : takes) {
    text += "face " + std::to_string(static_cast<int>(take.face)) + " u " + std::to_string(take.u) +
            " v " + std::to_string(take.v) + " at (" + std::to_string(take.source.x) + "," +
            std::to_string(take.source.y) + "); ";
  }
  return text.empty() ? "no face" : text;
}

// --- The arithmetic -------------------------------------------------------------------------

struct PixelCase {
  const char* name;
  int faceSize;
  int column;
  int row;
  Takes takes;
};

TEST(ProjectionArithmeticTest, KnownPixelsTakeTheirSourcePositions) {
  using enum TCubeFace;
  // A source is the face's cell corner plus (u, v). At size 128 the right face starts at (0, 0),
  // the back at (128, 0), the left at (256, 0), the bottom at (256, 128), the front at (384, 128)
  // and the top at (512, 128). So the front's (64, 63) is found at (448, 191).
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
  // Several cases share a face size, so the trace and map of each size are built once and looked
  // up afterwards.
  std::map<int, Trace> traces;
  // Held by pointer, so that operator[] can create an empty entry without needing a default
  // constructor for the map.
  std::map<int, std::unique_ptr<TProjectionMap>> maps;
  for (const PixelCase& pixel : cases) {
    SCOPED_TRACE(pixel.name);
    if (!traces.contains(pixel.faceSize)) {
      traces[pixel.faceSize] = TunedTrace(pixel.faceSize);
      maps[pixel.faceSize] = std::make_unique<TProjectionMap>(pixel.faceSize, kWidth, kHeight);
    }
    const Takes& takes = traces[pixel.faceSize].At(pixel.column, pixel.row);
    EXPECT_EQ(takes, pixel.takes) << Describe(takes);
    // The map must agree with the last listed take: at longitude pi/4 the front face takes the
    // pixel first and the right face after it, so the expected source is (0, 63) and not (448,
    // 255).
    const TSourcePosition last =
        pixel.takes.empty() ? TSourcePosition{} : pixel.takes.back().source;
    EXPECT_EQ(maps[pixel.faceSize]->At(pixel.column, pixel.row), last);
  }
}

// A pixel counts once in lastWriter, under the face that took it last, or else once in untaken.
// The sum of both is therefore the number of pixels in the sphere.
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
      ++coverage.lastWriter[static_cast<std::size_t>(takes.back().face)];
      if (takes.size() == 2) ++coverage.takenTwice;
      // Three takes or more count here and not in takenTwice, so the two counts never overlap.
      if (takes.size() >= 3) ++coverage.takenThrice;
    }
  }
  return coverage;
}

TEST(ProjectionArithmeticTest, CoverageAtFaceSize128) {
  const Coverage coverage = CoverageOf(TunedTrace(128));
  // The six counts add up to 65536, which is 512 * 128, in agreement with no pixel being untaken.
  // The first, 17610, is the top face's, and the test with a picture four faces wide expects the
  // same number of black pixels.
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

TEST(ProjectionArithmeticTest, CoverageAtFaceSize64LeavesThinSeamArcUntaken) {
  const Coverage coverage = CoverageOf(TunedTrace(64));
  EXPECT_EQ(coverage.untaken, 34);
  for (const auto& [column, row] : coverage.untakenPixels) {
    // The arc lies under the right face, between its edges at columns 320 and 448, and reaches
    // down to row 96, which is latitude -pi/4. Its middle is not part of it: column 384 in row 96
    // is taken by the right face.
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

// Evaluates the same reference in two precisions and counts the pixels whose final source differs.
// The counts need a long double wider than double: with equal formats both traces would be the
// same and the expected 449 and 532 could not be reached.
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

// Shared by the map test and the trace test, and built on the first call. The list mixes tiny, odd
// and large face sizes with sphere pictures that are not twice as wide as high, or whose sides are
// odd, so that shortcuts relying on symmetry or powers of two would show.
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
    ASSERT_EQ(map.Width(), size.width);
    ASSERT_EQ(map.Height(), size.height);
    int mismatches = 0;
    for (int column = 0; column < size.width; ++column) {
      for (int row = 0; row < size.height; ++row) {
        // The counter goes up only for a differing pixel, because && skips its right side
        // otherwise. Counting goes on after the fifth report, so the final check still shows the
        // full number without flooding the log.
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

TEST(ProjectionArithmeticTest, TunedTraceEqualsReferenceEvaluation) {
  for (const SizeCase& size : SizeCases()) {
    SCOPED_TRACE(size.name);
    const Trace reference = ReferenceTrace<long double>(size.faceSize, size.width, size.height);
    const Trace tuned = TunedTrace(size.faceSize, size.width, size.height);
    int mismatches = 0;
    for (int column = 0; column < size.width; ++column) {
      for (int row = 0; row < size.height; ++row) {
        // Compares whole lists of takes, with face, u, v and order, so it also notices a
        // difference in an early take that a later one hides from the map.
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

// --- Applying the projection to bitmaps -----------------------------------------------------

// A colour that differs from its neighbours and is never black.
TColor PatternColour(int x, int y, int seed) {
  // The sum stays below 50 million at the picture sizes and seeds used here, well within int, so
  // nothing overflows before the conversion.
  const auto value = static_cast<std::uint32_t>(x * 7919 + y * 104729 + seed * 15485863);
  // Setting the lowest bit of each channel keeps all three above zero. For x 1, y 0 and seed 1 the
  // sum is 0xEC6A96 and the colour 0xED6B97. Tests can therefore read black as a sign that no
  // picture pixel was there.
  return static_cast<TColor>((value & 0x00FFFFFF) | 0x00010101);
}

std::unique_ptr<TBitmap> MakeCube(int width, int height, int seed) {
  auto cube = MakeWhiteBitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) cube->SetPixels(x, y, PatternColour(x, y, seed));
  }
  return cube;
}

// Returns a copy of the bytes, so a snapshot taken before a projection stays as it was while the
// bitmap changes.
std::vector<std::uint8_t> StoreOf(const TBitmap& bitmap) {
  const auto store = bitmap.Store();
  return {store.begin(), store.end()};
}

struct NothingWrittenCase {
  const char* name;
  int faceSize;
  int width;
  int height;
};

TEST(ProjectionBitmapTest, FaceSizeZeroOrEmptySphereWritesNothing) {
  const std::vector<NothingWrittenCase> cases = {
      {"face size 0", 0, kWidth, kHeight},
      {"negative face size", -3, kWidth, kHeight},
      {"width 0", 128, 0, kHeight},
      {"negative height", 128, kWidth, -1},
  };
  const auto cube = MakeCube(640, 256, 1);
  for (const NothingWrittenCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The sphere has another seed than the cube, so colours copied by mistake would change its
    // bytes.
    const auto sphere = MakeCube(kWidth, kHeight, 2);
    const std::vector<std::uint8_t> before = StoreOf(*sphere);
    ProjectCubeToSphere(*cube, *sphere, test.faceSize, test.width, test.height);
    EXPECT_EQ(StoreOf(*sphere), before);
  }
}

TEST(ProjectionBitmapTest, SpherePixelsTakeTheColourAtTheirSource) {
  const auto cube = MakeCube(640, 256, 1);
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(*cube, *sphere, 128, kWidth, kHeight);
  const TProjectionMap map(128, kWidth, kHeight);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      // At face size 128 no pixel is untaken, so each source here is a real position in the cube
      // picture.
      const TSourcePosition source = map.At(column, row);
      ASSERT_EQ(sphere->Pixels(column, row), cube->Pixels(source.x, source.y))
          << column << "," << row;
    }
  }
}

TEST(ProjectionBitmapTest, LastRowOfPictureTwoFacesPlusOneHighIsNeverRead) {
  auto cube = MakeCube(640, 257, 1);
  auto other = MakeCube(640, 257, 1);
  // The two pictures are alike except in row 256. Reading a single pixel of that row would make
  // the spheres differ.
  for (int x = 0; x < 640; ++x) {
    cube->SetPixels(x, 256, 0x000000FF);
    other->SetPixels(x, 256, 0x00FF0000);
  }
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  const auto otherSphere = MakeWhiteBitmap(kWidth, kHeight);
  // Integer division gives face size 128, whose two rows of faces end at row 255.
  ProjectCubeToSphere(*cube, *sphere, 257 / 2, kWidth, kHeight);
  ProjectCubeToSphere(*other, *otherSphere, 257 / 2, kWidth, kHeight);
  EXPECT_EQ(StoreOf(*sphere), StoreOf(*otherSphere));
}

TEST(ProjectionBitmapTest, PictureFourFacesWideGivesBlackWhereTopFaceIsLast) {
  // The top face's cell starts at x = 4 * 128 = 512, just beyond this picture's last column, while
  // the other five cells lie within it.
  const auto cube = MakeCube(512, 256, 1);
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(*cube, *sphere, 128, kWidth, kHeight);
  const Trace trace = TunedTrace(128);
  int black = 0;
  for (int column = 0; column < kWidth; ++column) {
    for (int row = 0; row < kHeight; ++row) {
      // Calling back() needs a take in each pixel, which holds at size 128 but would not at 64.
      const TFaceTake& last = trace.At(column, row).back();
      const TColor expected =
          last.face == TCubeFace::Top ? clBlack : cube->Pixels(last.source.x, last.source.y);
      ASSERT_EQ(sphere->Pixels(column, row), expected) << column << "," << row;
      // The pattern is never black, so this counts exactly the pixels where the top face came
      // last.
      black += expected == clBlack ? 1 : 0;
    }
  }
  EXPECT_EQ(black, 17610);
}

TEST(ProjectionBitmapTest, SecondProjectionKeepsFirstColoursWhereNoFaceTakes) {
  const auto firstCube = MakeCube(640, 256, 1);
  const auto secondCube = MakeCube(320, 128, 2);
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(*firstCube, *sphere, 128, kWidth, kHeight);
  const auto afterFirst = MakeWhiteBitmap(kWidth, kHeight);
  // Taken between the two projections, since the second one changes the sphere in place.
  afterFirst->Assign(sphere.get());
  ProjectCubeToSphere(*secondCube, *sphere, 64, kWidth, kHeight);

  const TProjectionMap second(64, kWidth, kHeight);
  int kept = 0;
  for (int column = 0; column < kWidth; ++column) {
    for (int row = 0; row < kHeight; ++row) {
      const TSourcePosition source = second.At(column, row);
      // Where no face of the second cube takes a pixel, the colour from the first projection has
      // to survive. That happens in the 34 pixels of the seam arc at face size 64.
      const TColor expected = source.HasSource() ? secondCube->Pixels(source.x, source.y)
                                                 : afterFirst->Pixels(column, row);
      ASSERT_EQ(sphere->Pixels(column, row), expected) << column << "," << row;
      kept += source.HasSource() ? 0 : 1;
    }
  }
  EXPECT_EQ(kept, 34);
}

TEST(ProjectionBitmapTest, ProjectionIntoSharedSphereLeavesItsCopyUnchanged) {
  const auto cube = MakeCube(640, 256, 1);
  const auto sphere = MakeCube(kWidth, kHeight, 2);
  const auto copy = MakeWhiteBitmap(0, 0);
  // After Assign both bitmaps may use one store. The projection has to give the sphere a store of
  // its own before it writes, or the copy would change with it.
  copy->Assign(sphere.get());
  const std::vector<std::uint8_t> before = StoreOf(*copy);
  ProjectCubeToSphere(*cube, *sphere, 128, kWidth, kHeight);
  EXPECT_FALSE(sphere->SharesStoreWith(*copy));
  EXPECT_EQ(StoreOf(*copy), before);
  // Without this check the test would also pass if the projection wrote nothing.
  EXPECT_NE(StoreOf(*sphere), before);
}

TEST(ProjectionBitmapTest, PaletteSourceGivesPaletteColours) {
  constexpr int kFaceSize = 16;
  std::vector<TColor> palette(256);
  for (std::size_t index = 0; index < palette.size(); ++index) {
    // Index 255 gives 0x010100FD, which spills into the fourth byte, so the expected colour below
    // is masked to 0x000100FD. Lower indices stay within 24 bits.
    palette[index] = static_cast<TColor>(index * 0x010203);
  }
  // The cast wraps modulo 256: the last pixel, at x 79 and y 31, gives 392 and so index 136.
  // Filling the picture and working out the expected colours share this formula and must go on
  // doing so.
  const auto indexAt = [](int x, int y) { return static_cast<std::uint8_t>(x * 3 + y * 5); };
  TBitmap cube;
  cube.NewStore(5 * kFaceSize, 2 * kFaceSize, 8, {}, palette);
  for (int y = 0; y < cube.Height(); ++y) {
    std::uint8_t* indices = cube.MutableScanLine(y);
    for (int x = 0; x < cube.Width(); ++x) indices[x] = indexAt(x, y);
  }
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(cube, *sphere, kFaceSize, kWidth, kHeight);
  const TProjectionMap map(kFaceSize, kWidth, kHeight);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      const TSourcePosition source = map.At(column, row);
      const TColor expected =
          source.HasSource() ? palette[indexAt(source.x, source.y)] & 0x00FFFFFF : clWhite;
      ASSERT_EQ(sphere->Pixels(column, row), expected) << column << "," << row;
    }
  }
}

// A cube picture of the given depth holding the pattern (as near as its format allows).
std::unique_ptr<TBitmap> MakeCubeOfDepth(int width, int height, int bitsPerPixel,
                                         const TBitFields& bitFields) {
  auto cube = std::make_unique<TBitmap>();
  std::vector<TColor> palette;
  // Depths up to 8 bits need a full palette, 2 entries for 1 bit and 256 for 8. For greater depths
  // it stays empty.
  if (bitsPerPixel <= 8) {
    for (int index = 0; index < (1 << bitsPerPixel); ++index) {
      palette.push_back(PatternColour(index, 0, 3));
    }
  }
  cube->NewStore(width, height, bitsPerPixel, bitFields, palette);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) cube->SetPixels(x, y, PatternColour(x, y, 1));
  }
  return cube;
}

struct ApplyCase {
  const char* name;
  int bitsPerPixel;
  TBitFields bitFields;
  int cubeWidth;
  int sphereWidth;
  int sphereHeight;
  int sphereBitsPerPixel;
};

TEST(ProjectionBitmapTest, TunedProjectionEqualsPlainPixelByPixelProjection) {
  constexpr int kFaceSize = 64;
  // Five faces of 64 need a width of 320. At 250 the front face's cell, columns 192 to 255, is cut
  // and the top's is missing; at 300 only the top's is cut. The sphere bitmaps of 300 x 100 and
  // 600 x 200 do not match the 512 x 128 that is projected.
  const std::vector<ApplyCase> cases = {
      {"24-bit cube", 24, {}, 320, kWidth, kHeight, 24},
      {"24-bit cube narrower than five faces", 24, {}, 250, kWidth, kHeight, 24},
      {"1-bit cube", 1, {}, 320, kWidth, kHeight, 24},
      {"4-bit cube", 4, {}, 320, kWidth, kHeight, 24},
      {"8-bit cube", 8, {}, 300, kWidth, kHeight, 24},
      {"16-bit 5-6-5 cube", 16, {0xF800, 0x07E0, 0x001F}, 320, kWidth, kHeight, 24},
      {"32-bit cube", 32, {}, 320, kWidth, kHeight, 24},
      {"sphere bitmap smaller than the sphere picture", 24, {}, 320, 300, 100, 24},
      {"sphere bitmap larger than the sphere picture", 24, {}, 320, 600, 200, 24},
      {"8-bit sphere bitmap", 24, {}, 320, kWidth, kHeight, 8},
  };
  for (const ApplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto cube =
        MakeCubeOfDepth(test.cubeWidth, 2 * kFaceSize, test.bitsPerPixel, test.bitFields);
    // Both targets start with the same pattern, so pixels that neither projection writes stay
    // equal and the whole stores can be compared.
    const auto tuned =
        MakeCubeOfDepth(test.sphereWidth, test.sphereHeight, test.sphereBitsPerPixel, {});
    const auto plain =
        MakeCubeOfDepth(test.sphereWidth, test.sphereHeight, test.sphereBitsPerPixel, {});
    ProjectCubeToSphere(*cube, *tuned, kFaceSize, kWidth, kHeight);
    ProjectCubeToSpherePlain(*cube, *plain, kFaceSize, kWidth, kHeight);
    EXPECT_EQ(StoreOf(*tuned), StoreOf(*plain));
  }
}

TEST(ProjectionBitmapTest, ProjectionOntoItselfEqualsPlainProjection) {
  const auto tuned = MakeCube(kWidth, kHeight, 1);
  const auto plain = MakeCube(kWidth, kHeight, 1);
  // The faces fill the first 250 columns and 100 rows of the very bitmap being written. The result
  // then depends on whether a source pixel is read before or after it is overwritten, and the
  // tuned projection must match the plain one in that too.
  ProjectCubeToSphere(*tuned, *tuned, 50, kWidth, kHeight);
  ProjectCubeToSpherePlain(*plain, *plain, 50, kWidth, kHeight);
  EXPECT_EQ(StoreOf(*tuned), StoreOf(*plain));
}

}  // namespace
