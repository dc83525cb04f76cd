/*
 * Compares the files of EncodeJpeg and EncodeJpegInStrips byte for byte with the one
 * LibraryJpegOfBitmap makes of the same picture. Paint functions fill 24-bit bitmaps with noise,
 * gradients, one colour or sharp edges. The strip encoder gets its pixels from a callback that
 * receives a row number and a scratch buffer and returns where the row's bytes are. Other tests
 * cover threads that do not start, the size of the pieces, and rows or picture sizes that fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "JpegFixtures.h"
#include "ParallelSeams.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/JpegEncoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Paint = std::function<TColor(int x, int y)>;

std::unique_ptr<TBitmap> Picture(int width, int height, const Paint& paint) {
  auto picture = std::make_unique<TBitmap>();
  picture->NewStore(width, height, 24, {}, {});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture->SetPixels(x, y, paint(x, y));
  }
  return picture;
}

TColor Noise(int x, int y) {
  std::uint8_t samples[3];
  NoisyPaint(3, x, y, samples);
  return samples[0] | (samples[1] << 8) | (samples[2] << 16);
}

// Long runs of zero coefficients, and blocks with none but the DC.
TColor Smooth(int x, int y) {
  // The low byte grows by one every three columns and the next every five rows. The masks wrap
  // them after 768 columns and 1280 rows, so wide pictures also have a few hard steps from 255 to
  // 0.
  return static_cast<TColor>((x / 3) & 0xFF) | static_cast<TColor>(((y / 5) & 0xFF) << 8) |
         (90 << 16);
}

TColor Gray(int /*x*/, int /*y*/) {
  return 0x808080;
}

// Sharp edges that do not fall on block edges, and large DC steps between blocks.
TColor Checks(int x, int y) {
  // Cells are 5 wide and 3 high: at (5, 0) the sum is 1 and the pixel light, at (5, 3) it is 2 and
  // dark.
  return ((x / 5 + y / 3) % 2 != 0) ? 0xF0F0F0 : 0x0A0A0A;
}

// The picture is compressed in strips of whole bands of 16 rows, about 128 K pixels each, and
// its file written from them: the bytes must be those of the library's one pass over the whole
// picture, for any strip, edge and thread count.
TEST(JpegEncoderTest, WritesTheLibrarysFileOfTheWholePicture) {
  struct Row {
    const char* name;
    int width;
    int height;
    Paint paint;
    int quality;
    std::string xmp;
  };
  // The widths set the bands per strip: 2000 * 16 = 32000 pixels, so four bands make 128000, while
  // one band of 9001 already has 144016. The 150 rows are nine bands and 6 rows over. At 33 x 49,
  // one column and one row spill into further MCUs.
  const std::vector<Row> rows = {
      {"one pixel", 1, 1, Noise, 90, {}},
      {"less than a block each way", 5, 3, Checks, 90, {}},
      {"partial MCUs right and below", 33, 49, Noise, 90, {}},
      {"whole MCUs", 64, 32, Smooth, 90, {}},
      {"strips of four bands, the last one short", 2000, 150, Noise, 90, {}},
      {"strips of one band, odd width", 9001, 50, Checks, 90, {}},
      {"strips of two bands, smooth, a short last band", 4100, 67, Smooth, 90, {}},
      {"one colour", 700, 300, Gray, 90, {}},
      {"lowest quality", 1200, 200, Noise, 1, {}},
      {"highest quality", 1200, 200, Smooth, 100, {}},
      {"with XMP", 300, 150, Noise, 90, "<x:xmpmeta>panorama</x:xmpmeta>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<TBitmap> bitmap = Picture(row.width, row.height, row.paint);
    const TBitmap& picture = *bitmap;
    const Bytes expected = LibraryJpegOfBitmap(picture, row.quality, row.xmp);
    // Covers the calling thread alone, and more threads than a small picture has strips.
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(EncodeJpeg(picture, row.quality, row.xmp, threads) == expected);
      // Rows written into the scratch, as the converter's sampled rows are.
      const TFilePieces pieces = EncodeJpegInStrips(
          row.width, row.height,
          [&picture](int y, std::uint8_t* scratch) {
            std::memcpy(scratch, picture.ScanLine(y),
                        static_cast<std::size_t>(picture.Width()) * 3);
            return scratch;
          },
          row.quality, row.xmp, threads);
      Bytes joined;
      for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
      EXPECT_TRUE(joined == expected);
    }
  }
}

// Where the system starts fewer threads than asked for (one, or none beside the calling one),
// the file is the same.
TEST(JpegEncoderTest, SameFileWhereFewerThreadsStart) {
  const std::unique_ptr<TBitmap> bitmap = Picture(2000, 300, Noise);
  const Bytes expected = LibraryJpegOfBitmap(*bitmap, 90, {});
  for (const int startable : {0, 1}) {
    SCOPED_TRACE(std::to_string(startable) + " threads start");
    LimitThreadStarts(startable);
    const Bytes file = EncodeJpeg(*bitmap, 90, {}, 8);
    // Called before the check, so that the limit covers this one encoding and does not reach the
    // next row or test.
    LimitThreadStarts(-1);
    EXPECT_TRUE(file == expected);
  }
}

TEST(JpegEncoderTest, FileComesInPiecesOfAMebibyte) {
  const std::unique_ptr<TBitmap> bitmap = Picture(1500, 1000, Noise);
  const TBitmap& picture = *bitmap;
  // Noise at quality 100 compresses badly, which makes the file long enough for several pieces.
  // The callback ignores the scratch and returns the bitmap's own row, so the bitmap must outlive
  // the call.
  const TFilePieces pieces = EncodeJpegInStrips(
      picture.Width(), picture.Height(),
      [&picture](int y, std::uint8_t* /*scratch*/) { return picture.ScanLine(y); }, 100, {}, 4);
  ASSERT_GT(pieces.size(), 1u);
  Bytes joined;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    // The last piece holds what is left and may be shorter.
    if (index + 1 < pieces.size()) {
      EXPECT_EQ(pieces[index].size(), std::size_t{1} << 20);
    }
    joined.insert(joined.end(), pieces[index].begin(), pieces[index].end());
  }
  EXPECT_TRUE(joined == LibraryJpegOfBitmap(picture, 100, {}));
}

TEST(JpegEncoderTest, AsksForEachRowOnce) {
  constexpr int kWidth = 3000;
  constexpr int kHeight = 333;
  // Atomic, because several threads may run the callback at once.
  std::vector<std::atomic<int>> asked(kHeight);
  EncodeJpegInStrips(
      kWidth, kHeight,
      [&asked](int y, std::uint8_t* scratch) {
        // at() throws for a row outside the picture. The height of 333 is 20 bands and 13 rows, so
        // the three rows missing from the last band must be filled in without asking for them.
        ++asked.at(static_cast<std::size_t>(y));
        std::memset(scratch, y & 0xFF, kWidth * 3);
        return scratch;
      },
      90, {}, 5);
  for (int y = 0; y < kHeight; ++y) EXPECT_EQ(asked[static_cast<std::size_t>(y)], 1) << y;
}

TEST(JpegEncoderTest, FailureOfTheRowsComesThrough) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    EXPECT_THROW(EncodeJpegInStrips(
                     4000, 500,
                     [](int y, std::uint8_t* scratch) -> const std::uint8_t* {
                       // Row 321 lies well past the first strip, so other strips may be done or
                       // under way. With four threads the exception may arise on a worker and must
                       // still reach the caller with its type.
                       if (y == 321) throw std::runtime_error("no row");
                       std::memset(scratch, 0x40, 4000 * 3);
                       return scratch;
                     },
                     90, {}, threads),
                 std::runtime_error);
  }
}

TEST(JpegEncoderTest, SizesThatJpegCannotHoldFail) {
  // The library takes at most 65500 pixels a side, so 65501 is the first size too large.
  for (const auto& [width, height] : {std::pair{0, 10}, {10, 0}, {65501, 1}, {1, 65501}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    bool asked = false;
    EXPECT_THROW(EncodeJpegInStrips(
                     width, height,
                     [&asked](int /*y*/, std::uint8_t* scratch) {
                       asked = true;
                       return scratch;
                     },
                     90, {}, 2),
                 EOutOfResources);
    // The size is refused before any row is asked for.
    EXPECT_FALSE(asked);
  }
}

}  // namespace
