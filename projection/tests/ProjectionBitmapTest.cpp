/*
 * Checks what projecting a cube picture into a sphere bitmap writes, and what it leaves alone.
 * Pictures are filled with a pattern so that a wrong source or a stray write shows as a wrong
 * colour, and the expected colours come from the projection map, the trace or a plain
 * pixel-by-pixel projection. Pixels that no face takes keep their former colour, so what a sphere
 * holds beforehand is part of each expectation.
 */
#include "projection/Projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ProjectionTraces.h"
#include "ReferenceProjection.h"
#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"

namespace {

// A colour that differs from its neighbours and is never black.
TColor PatternColour(int x, int y, int seed) {
  // Setting the lowest bit of each byte keeps every channel above zero, and the mask clears the
  // top byte. Pixel 0, 0 with seed 1 gives 15485863 = 0xEC4BA7, which becomes 0xED4BA7. The seed
  // sets two pictures of the same size apart.
  const auto value = static_cast<std::uint32_t>(x * 7919 + y * 104729 + seed * 15485863);
  return static_cast<TColor>((value & 0x00FFFFFF) | 0x00010101);
}

std::unique_ptr<TBitmap> MakeCube(int width, int height, int seed) {
  auto cube = MakeWhiteBitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) cube->SetPixels(x, y, PatternColour(x, y, seed));
  }
  return cube;
}

// Copies the bytes out, so that the result still holds the earlier state after the bitmap is
// written to.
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

// The sphere bitmap keeps its full size in each case and just the sizes passed to the projection
// are degenerate. It starts with a pattern, so that even writing black or white would be noticed.
TEST(ProjectionBitmapTest, FaceSizeZeroOrEmptySphereWritesNothing) {
  const std::vector<NothingWrittenCase> cases = {
      {"face size 0", 0, kWidth, kHeight},
      {"negative face size", -3, kWidth, kHeight},
      {"width 0", 128, 0, kHeight},
      {"negative height", 128, kWidth, -1},
  };
  // 640 x 256 is exactly five by two cells of 128, the size that most of these tests use.
  const auto cube = MakeCube(640, 256, 1);
  for (const NothingWrittenCase& test : cases) {
    SCOPED_TRACE(test.name);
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
      // No check for a missing source is needed, since at face size 128 every pixel of this sphere
      // is taken.
      const TSourcePosition source = map.At(column, row);
      ASSERT_EQ(sphere->Pixels(column, row), cube->Pixels(source.x, source.y))
          << column << "," << row;
    }
  }
}

TEST(ProjectionBitmapTest, LastRowOfPictureTwoFacesPlusOneHighIsNeverRead) {
  auto cube = MakeCube(640, 257, 1);
  auto other = MakeCube(640, 257, 1);
  for (int x = 0; x < 640; ++x) {
    cube->SetPixels(x, 256, 0x000000FF);
    other->SetPixels(x, 256, 0x00FF0000);
  }
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  const auto otherSphere = MakeWhiteBitmap(kWidth, kHeight);
  // Halving 257 rounds down to 128, so the two rows of cells end at row 255 and row 256, the only
  // one in which the pictures differ, belongs to no face.
  ProjectCubeToSphere(*cube, *sphere, 257 / 2, kWidth, kHeight);
  ProjectCubeToSphere(*other, *otherSphere, 257 / 2, kWidth, kHeight);
  EXPECT_EQ(StoreOf(*sphere), StoreOf(*otherSphere));
}

TEST(ProjectionBitmapTest, PictureFourFacesWideGivesBlackWhereTopFaceIsLast) {
  const auto cube = MakeCube(512, 256, 1);
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(*cube, *sphere, 128, kWidth, kHeight);
  const Trace trace = TunedTrace(128);
  int black = 0;
  for (int column = 0; column < kWidth; ++column) {
    for (int row = 0; row < kHeight; ++row) {
      // The trace tells which face wrote last; taking the back of the list relies on every pixel
      // having a take at this size.
      const TFaceTake& last = trace.At(column, row).back();
      // The top face's cell starts at 4 x 128 = 512, just past the last column of the picture, so
      // its pixels read black.
      const TColor expected =
          last.face == TCubeFace::Top ? clBlack : cube->Pixels(last.source.x, last.source.y);
      ASSERT_EQ(sphere->Pixels(column, row), expected) << column << "," << row;
      black += expected == clBlack ? 1 : 0;
    }
  }
  // The pattern has no black, so this counts the top face's pixels alone, the same 17610 as in the
  // coverage test for face size 128.
  EXPECT_EQ(black, 17610);
}

TEST(ProjectionBitmapTest, SecondProjectionKeepsFirstColoursWhereNoFaceTakes) {
  const auto firstCube = MakeCube(640, 256, 1);
  const auto secondCube = MakeCube(320, 128, 2);
  const auto sphere = MakeWhiteBitmap(kWidth, kHeight);
  ProjectCubeToSphere(*firstCube, *sphere, 128, kWidth, kHeight);
  const auto afterFirst = MakeWhiteBitmap(kWidth, kHeight);
  // The copy has to hold the first colours while the sphere is written again; the next test checks
  // that it does.
  afterFirst->Assign(sphere.get());
  ProjectCubeToSphere(*secondCube, *sphere, 64, kWidth, kHeight);

  const TProjectionMap second(64, kWidth, kHeight);
  int kept = 0;
  for (int column = 0; column < kWidth; ++column) {
    for (int row = 0; row < kHeight; ++row) {
      const TSourcePosition source = second.At(column, row);
      const TColor expected = source.HasSource() ? secondCube->Pixels(source.x, source.y)
                                                 : afterFirst->Pixels(column, row);
      ASSERT_EQ(sphere->Pixels(column, row), expected) << column << "," << row;
      kept += source.HasSource() ? 0 : 1;
    }
  }
  // These are the 34 pixels that the coverage test finds untaken at face size 64.
  EXPECT_EQ(kept, 34);
}

TEST(ProjectionBitmapTest, ProjectionIntoSharedSphereLeavesItsCopyUnchanged) {
  const auto cube = MakeCube(640, 256, 1);
  const auto sphere = MakeCube(kWidth, kHeight, 2);
  const auto copy = MakeWhiteBitmap(0, 0);
  copy->Assign(sphere.get());
  const std::vector<std::uint8_t> before = StoreOf(*copy);
  ProjectCubeToSphere(*cube, *sphere, 128, kWidth, kHeight);
  // Writing must give the sphere a store of its own, or the copy would change with it.
  EXPECT_FALSE(sphere->SharesStoreWith(*copy));
  EXPECT_EQ(StoreOf(*copy), before);
  // Guards against a projection that writes nothing, which would pass the check above.
  EXPECT_NE(StoreOf(*sphere), before);
}

TEST(ProjectionBitmapTest, PaletteSourceGivesPaletteColours) {
  constexpr int kFaceSize = 16;
  std::vector<TColor> palette(256);
  for (std::size_t index = 0; index < palette.size(); ++index) {
    palette[index] = static_cast<TColor>(index * 0x010203);
  }
  // The index wraps at 256: pixel 79, 31 gives 237 + 155 = 392, stored as 136.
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
      // Entry 255 is 255 x 0x010203 = 0x010100FD, so the mask drops the top byte, which lies
      // outside the three colour channels. Pixels without a source stay white, as the sphere was
      // made.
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
  // Up to 8 bits a pixel is an index, so a palette with an entry for each value is needed, 16 of
  // them at 4 bits; deeper pictures leave it empty.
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

// One pairing of cube and sphere formats. The sphere sizes are those of the bitmap and may differ
// from the kWidth x kHeight passed to the projection.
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
  // Five faces of 64 need 320 columns. At 250 the top face's cell, starting at 256, lies wholly
  // beyond the picture and the front face's loses its last 6 columns; at 300 the top face's keeps
  // 44 of its 64.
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
    // Both spheres start with the same pattern, so the bytes that neither projection writes
    // compare equal and a write by just one of them shows.
    const auto tuned =
        MakeCubeOfDepth(test.sphereWidth, test.sphereHeight, test.sphereBitsPerPixel, {});
    const auto plain =
        MakeCubeOfDepth(test.sphereWidth, test.sphereHeight, test.sphereBitsPerPixel, {});
    ProjectCubeToSphere(*cube, *tuned, kFaceSize, kWidth, kHeight);
    ProjectCubeToSpherePlain(*cube, *plain, kFaceSize, kWidth, kHeight);
    EXPECT_EQ(StoreOf(*tuned), StoreOf(*plain));
  }
}

// The cube is its own sphere, and its cells fill the left 250 columns of the first 100 rows. A
// pixel written early may be the source of a later one, so the result depends on the order of
// reads and writes, and the tuned projection must match the plain one in that too.
TEST(ProjectionBitmapTest, ProjectionOntoItselfEqualsPlainProjection) {
  const auto tuned = MakeCube(kWidth, kHeight, 1);
  const auto plain = MakeCube(kWidth, kHeight, 1);
  ProjectCubeToSphere(*tuned, *tuned, 50, kWidth, kHeight);
  ProjectCubeToSpherePlain(*plain, *plain, 50, kWidth, kHeight);
  EXPECT_EQ(StoreOf(*tuned), StoreOf(*plain));
}

}  // namespace
