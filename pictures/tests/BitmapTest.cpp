/*
 * Pins down how TBitmap manages its pixel store: when the store appears and goes, how rows are
 * laid out, what a resize keeps and when a shared store is separated. Several cases depend on the
 * white fill being put off until the pixels are read, so the order of their calls is part of what
 * they check. Most build a small bitmap, by setters, MakeWhiteBitmap or NewStore, change it, and
 * compare colours through Pixels or raw bytes through Store and ScanLine.
 */
#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "pictures/Errors.h"

namespace {

TEST(BitmapTest, NewBitmapIsEmptyWithoutStore) {
  TBitmap bitmap;
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_FALSE(bitmap.HasStore());
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Pixels(0, 0), clInvalid);
}

// A height alone makes no store, as the width is still 0; setting the width creates it. A row has
// 512 * 3 = 1536 bytes, already a multiple of 4.
TEST(BitmapTest, StartUpSequenceGivesWhiteSpherePicture) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetHeight(128);
  EXPECT_FALSE(bitmap.HasStore());
  bitmap.SetWidth(512);
  ASSERT_TRUE(bitmap.HasStore());
  EXPECT_EQ(bitmap.RowLength(), 1536u);
  EXPECT_EQ(bitmap.Store().size(), 1536u * 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 512; ++x) ASSERT_EQ(bitmap.Pixels(x, y), clWhite) << x << "," << y;
  }
}

// Three pixels take 9 bytes, filled up to 12. Row 1 therefore begins the block, and its pixel 2
// lies at bytes 6 to 8 in the order blue, green, red; a TColor has blue in its high byte, so
// 0x332211 is stored as 33 22 11.
TEST(BitmapTest, RowsAreFilledToFourBytesAndStoredBottomUp) {
  auto bitmapOwner = MakeWhiteBitmap(3, 2);
  TBitmap& bitmap = *bitmapOwner;
  EXPECT_EQ(bitmap.RowLength(), 12u);
  bitmap.SetPixels(0, 0, 0x00332211);
  bitmap.SetPixels(2, 1, 0x00665544);
  const auto store = bitmap.Store();
  // Row 0 of the picture is the last row of the block.
  EXPECT_EQ(store[12 + 0], 0x33);
  EXPECT_EQ(store[12 + 1], 0x22);
  EXPECT_EQ(store[12 + 2], 0x11);
  EXPECT_EQ(store[6], 0x66);
  EXPECT_EQ(store[7], 0x55);
  EXPECT_EQ(store[8], 0x44);
}

TEST(BitmapTest, ResizeKeepsTopLeftPartAndFillsWhite) {
  auto bitmapOwner = MakeWhiteBitmap(4, 4);
  TBitmap& bitmap = *bitmapOwner;
  for (int y = 0; y < 4; ++y) {
    // Each pixel gets a colour of its own, (1, 3) for instance 1 + 48 = 49, so a shifted row or
    // column would show.
    for (int x = 0; x < 4; ++x) bitmap.SetPixels(x, y, x + 16 * y);
  }
  bitmap.SetHeight(6);
  bitmap.SetWidth(2);
  ASSERT_EQ(bitmap.Width(), 2);
  ASSERT_EQ(bitmap.Height(), 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(bitmap.Pixels(x, y), y < 4 ? x + 16 * y : clWhite) << x << "," << y;
    }
  }
}

// The white fill of a new or resized store is left to a writer that takes it: its row is the
// fill's own (padding 0), and the store is not filled; a store that keeps an earlier picture,
// that another bitmap shares or that was filled already gives none.
TEST(BitmapTest, WhiteFillIsLeftToTheWriterThatTakesIt) {
  TBitmap fresh;
  fresh.SetPixelFormat(TPixelFormat::pf24bit);
  fresh.SetHeight(3);
  fresh.SetWidth(5);
  std::vector<std::uint8_t> whiteRow;
  ASSERT_TRUE(fresh.TakeWhiteFill(whiteRow));
  // Five pixels take 15 bytes and one byte of padding makes 16, so only the last byte is 0.
  std::vector<std::uint8_t> expected(16, 0xFF);
  std::fill(expected.begin() + 15, expected.end(), std::uint8_t{0});
  EXPECT_EQ(whiteRow, expected);
  // Reading through Store after the fill was taken must not bring the white back; the bytes are
  // still 0.
  EXPECT_TRUE(std::all_of(fresh.Store().begin(), fresh.Store().end(),
                          [](std::uint8_t byte) { return byte == 0; }));
  EXPECT_FALSE(fresh.TakeWhiteFill(whiteRow)) << "taken twice";

  auto keeping = MakeWhiteBitmap(4, 4);
  keeping->SetPixels(0, 0, 0x123456);
  keeping->SetWidth(6);
  EXPECT_FALSE(keeping->TakeWhiteFill(whiteRow));
  EXPECT_EQ(keeping->Pixels(0, 0), 0x123456);
  EXPECT_EQ(keeping->Pixels(5, 3), clWhite);

  TBitmap shared;
  shared.SetPixelFormat(TPixelFormat::pf24bit);
  shared.SetHeight(2);
  shared.SetWidth(2);
  TBitmap sharer;
  sharer.Assign(&shared);
  EXPECT_FALSE(shared.TakeWhiteFill(whiteRow));
  EXPECT_EQ(sharer.Pixels(1, 1), clWhite);

  TBitmap filled;
  filled.SetPixelFormat(TPixelFormat::pf24bit);
  filled.SetHeight(2);
  filled.SetWidth(2);
  // This read makes the bitmap fill its store, which leaves nothing to take.
  EXPECT_EQ(filled.Pixels(0, 0), clWhite);
  EXPECT_FALSE(filled.TakeWhiteFill(whiteRow));
}

TEST(BitmapTest, SameValueChangesNothingAndZeroDropsStore) {
  auto bitmapOwner = MakeWhiteBitmap(4, 4);
  TBitmap& bitmap = *bitmapOwner;
  bitmap.SetPixels(1, 1, 0x123456);
  // The address is compared as well as the pixel, so a store rebuilt with equal contents would not
  // pass.
  const std::uint8_t* before = bitmap.Store().data();
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  EXPECT_EQ(bitmap.Store().data(), before);
  EXPECT_EQ(bitmap.Pixels(1, 1), 0x123456);

  bitmap.SetWidth(0);
  EXPECT_FALSE(bitmap.HasStore());
  EXPECT_EQ(bitmap.Height(), 4);
  // The height of 4 outlived the dropped store, so the width alone is enough to create a new one.
  bitmap.SetWidth(2);
  // Pixels that were dropped with the store do not come back.
  EXPECT_EQ(bitmap.Pixels(1, 1), clWhite);
}

TEST(BitmapTest, ReadsAndWritesAtTheEdges) {
  auto bitmapOwner = MakeWhiteBitmap(5, 3);
  TBitmap& bitmap = *bitmapOwner;
  EXPECT_EQ(bitmap.Pixels(5, 0), clInvalid);
  EXPECT_EQ(bitmap.Pixels(0, 3), clInvalid);
  EXPECT_EQ(bitmap.Pixels(-1, 0), clInvalid);
  EXPECT_EQ(bitmap.Pixels(4, 2), clWhite);

  // The whole store is compared, because a write outside the picture could otherwise land
  // unnoticed in the padding or in a neighbouring row.
  const std::vector<std::uint8_t> before(bitmap.Store().begin(), bitmap.Store().end());
  bitmap.SetPixels(5, 0, clBlack);
  bitmap.SetPixels(0, -1, clBlack);
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap.Store().begin(), bitmap.Store().end()), before);

  // clInvalid is what a read outside the picture returns; written as a colour it is stored as
  // black.
  bitmap.SetPixels(4, 2, clInvalid);
  EXPECT_EQ(bitmap.Pixels(4, 2), clBlack);
}

// Index 200 lies past the three entries and reads as black. The colour 0x00F010 written at the end
// is not in the palette; pure green is its nearest entry.
TEST(BitmapTest, PaletteReadsGiveTheEntryColour) {
  TBitmap bitmap;
  bitmap.NewStore(3, 1, 8, {}, {0x0000FF, 0x00FF00, 0xFF0000});
  bitmap.MutableScanLine(0)[1] = 2;
  bitmap.MutableScanLine(0)[2] = 200;  // names no entry
  EXPECT_EQ(bitmap.Pixels(0, 0), 0x0000FF);
  EXPECT_EQ(bitmap.Pixels(1, 0), 0xFF0000);
  EXPECT_EQ(bitmap.Pixels(2, 0), clBlack);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  // A write takes the nearest entry.
  bitmap.SetPixels(0, 0, 0x00F010);
  EXPECT_EQ(bitmap.Pixels(0, 0), 0x00FF00);
}

// Pixel bytes are little-endian: 00 7C is 0x7C00, the five red bits. In the mid blue row, 16 of 31
// widens to 0x84. The masks are given as red, green, blue, and the fourth byte of an unmasked
// 32-bit pixel does not affect the colour.
TEST(BitmapTest, PackedFormatsReadAsOrdinaryColours) {
  struct Row {
    const char* name;
    int bitsPerPixel;
    TBitFields bitFields;
    std::vector<std::uint8_t> pixel;
    TColor expected;
  };
  const std::vector<Row> rows = {
      {"1 bit", 1, {}, {0x80}, 0xFFFFFF},
      {"4 bits high nibble", 4, {}, {0x10}, 0xFFFFFF},
      {"16 bits 5-5-5 red", 16, {}, {0x00, 0x7C}, 0x0000FF},
      {"16 bits 5-6-5 green", 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, 0x00FF00},
      {"16 bits 5-5-5 mid blue", 16, {}, {0x10, 0x00}, 0x840000},
      {"24 bits", 24, {}, {0x33, 0x22, 0x11}, 0x332211},
      {"32 bits", 32, {}, {0x33, 0x22, 0x11, 0xAA}, 0x332211},
      {"32 bits with masks", 32, {0xFF, 0xFF00, 0xFF0000}, {0x11, 0x22, 0x33, 0}, 0x332211},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    // Up to 8 bits a pixel is a palette index, so these rows get black and white as entries 0 and
    // 1; 0x80 at 1 bit and 0x10 at 4 bits both name entry 1.
    bitmap.NewStore(
        1, 1, row.bitsPerPixel, row.bitFields,
        row.bitsPerPixel <= 8 ? std::vector<TColor>{clBlack, clWhite} : std::vector<TColor>{});
    std::memcpy(bitmap.MutableScanLine(0), row.pixel.data(), row.pixel.size());
    EXPECT_EQ(bitmap.Pixels(0, 0), row.expected);
    // A write of what was read reads back the same.
    bitmap.SetPixels(0, 0, row.expected);
    EXPECT_EQ(bitmap.Pixels(0, 0), row.expected);
  }
}

// Sharing ends at the first write, whichever side makes it, and the other side keeps its pixels.
TEST(BitmapTest, AssignSharesUntilOneWrites) {
  auto originalOwner = MakeWhiteBitmap(8, 8);
  TBitmap& original = *originalOwner;
  original.SetPixels(2, 3, 0x010203);
  TBitmap copy;
  copy.Assign(&original);
  EXPECT_TRUE(copy.SharesStoreWith(original));
  EXPECT_EQ(copy.Width(), 8);
  EXPECT_EQ(copy.Pixels(2, 3), 0x010203);

  // A read does not unshare.
  EXPECT_EQ(original.Pixels(0, 0), clWhite);
  EXPECT_TRUE(copy.SharesStoreWith(original));

  original.SetPixels(2, 3, 0x0A0B0C);
  EXPECT_FALSE(copy.SharesStoreWith(original));
  EXPECT_EQ(copy.Pixels(2, 3), 0x010203);
  EXPECT_EQ(original.Pixels(2, 3), 0x0A0B0C);

  copy.SetPixels(0, 0, clBlack);
  EXPECT_EQ(original.Pixels(0, 0), clWhite);
}

TEST(BitmapTest, ResizeKeepsThePictureOfItsMomentWhenTheOtherSharerWritesLater) {
  // The resized store is filled only when it is first read: what it keeps must still be the
  // picture as it was at the resize, whatever was written into the old store since.
  auto originalOwner = MakeWhiteBitmap(4, 4);
  TBitmap& original = *originalOwner;
  original.SetPixels(1, 1, 0x00112233);
  TBitmap resized;
  resized.Assign(&original);
  // The resized bitmap is not read before the original has changed, so its kept part is still owed
  // when the writes below happen.
  resized.SetHeight(6);
  resized.SetWidth(5);
  original.SetPixels(1, 1, 0x00445566);
  original.SetHeight(2);

  EXPECT_EQ(resized.Pixels(1, 1), 0x00112233);
  EXPECT_EQ(resized.Pixels(4, 5), clWhite);
  EXPECT_EQ(resized.Pixels(3, 3), clWhite);
  EXPECT_EQ(original.Pixels(1, 1), 0x00445566);
}

// Entry 0 is black, so a new row that was merely zeroed would fail the last check; the fill has to
// use the white entry.
TEST(BitmapTest, PaletteBitmapResizesInItsOwnFormat) {
  TBitmap bitmap;
  bitmap.NewStore(2, 2, 8, {}, {0x000000, 0xFFFFFF, 0x0000FF});
  bitmap.MutableScanLine(0)[0] = 2;
  bitmap.SetHeight(3);
  EXPECT_EQ(bitmap.BitsPerPixel(), 8);
  EXPECT_EQ(bitmap.Pixels(0, 0), 0x0000FF);
  EXPECT_EQ(bitmap.Pixels(1, 2), clWhite);
}

TEST(BitmapTest, RefusedSizesKeepTheBitmap) {
  struct Row {
    const char* name;
    int width;
    int height;
  };
  // At 24 bits, 32768 pixels make a row of 98304 bytes, and 21846 such rows come to 2147549184
  // bytes, just above 2^31; 21845 rows would stay below it.
  const std::vector<Row> rows = {
      {"negative width", -1, 10},
      {"negative height", 10, -1},
      {"2 GiB store", 32768, 21846},
      {"overflowing product", 2'000'000'000, 2'000'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto bitmapOwner = MakeWhiteBitmap(4, 4);
    TBitmap& bitmap = *bitmapOwner;
    bitmap.SetPixels(1, 1, 0x445566);
    // Either setter may be the one that throws. With the negative height the width of 10 has
    // already been accepted, so the checks below look at a pixel that lies inside both sizes.
    EXPECT_THROW(
        {
          bitmap.SetWidth(row.width);
          bitmap.SetHeight(row.height);
        },
        EOutOfResources);
    EXPECT_EQ(bitmap.Pixels(1, 1), 0x445566);
    EXPECT_TRUE(bitmap.HasStore());

    TBitmap fresh;
    EXPECT_THROW(fresh.NewStore(row.width, row.height, 24, {}, {}), EOutOfResources);
    EXPECT_FALSE(fresh.HasStore());
  }
}

TEST(BitmapTest, RefusedStoreHasTheMessage) {
  TBitmap bitmap;
  try {
    // 65536 * 65536 pixels of 4 bytes are 2^34 bytes, far beyond the limit.
    bitmap.NewStore(65536, 65536, 32, {}, {});
    FAIL() << "no failure";
  } catch (const EOutOfResources& failure) {
    EXPECT_EQ(failure.Message(), "Out of system resources");
  }
}

}  // namespace

namespace {

// Whether every byte of the rows [first, end) is `value`.
bool RowsAre(const TBitmap& bitmap, int first, int end, std::uint8_t value) {
  for (int y = first; y < end; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    if (!std::all_of(row, row + bitmap.RowLength(), [&](std::uint8_t b) { return b == value; })) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Rows let go of read 0 where they fill whole pages; the others keep their pixels, and so does
// a store that another bitmap shares.
TEST(BitmapTest, DiscardedRowsGiveTheirPagesBack) {
  const int width = 4096;  // three pages a row
  auto owner = MakeWhiteBitmap(width, 100);
  TBitmap& bitmap = *owner;
  {
    // The sharer lives only in this block, so the bitmap is the sole owner again when the rows are
    // discarded below.
    TBitmap sharer;
    sharer.Assign(&bitmap);
    EXPECT_EQ(bitmap.DiscardRows(0, 50), 0u);
    EXPECT_TRUE(RowsAre(bitmap, 0, 100, 0xFF));
  }
  const std::size_t given = bitmap.DiscardRows(10, 40);
  const std::size_t rowLength = bitmap.RowLength();
  // Whole pages alone can be given back, and the rows need not begin on a page boundary. Of 30
  // rows, 368640 bytes, the test asks for more than 29 * 12288 - 4096 = 352256.
  EXPECT_GT(given, 29 * rowLength - 4096);
  EXPECT_LE(given, 30 * rowLength);
  // Rows 10 and 39 are left unchecked, as each may lie partly in a page shared with a kept row.
  EXPECT_TRUE(RowsAre(bitmap, 11, 39, 0));
  EXPECT_TRUE(RowsAre(bitmap, 0, 10, 0xFF));
  EXPECT_TRUE(RowsAre(bitmap, 40, 100, 0xFF));
  // An empty range, and one that lies wholly above the picture, give nothing back.
  EXPECT_EQ(bitmap.DiscardRows(60, 60), 0u);
  EXPECT_EQ(bitmap.DiscardRows(-5, 0), 0u);
}
