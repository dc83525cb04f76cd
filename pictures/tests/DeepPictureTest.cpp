/*
 * Exercises TDeepPicture, the sRGB curve functions and the table of deep formats. The picture
 * tests cover the stored type of each depth, the size limits and giving back the memory of rows no
 * longer needed. The format tests look entries up and then run the writers on noise pictures,
 * where the rowsRead callback overwrites rows that a writer has declared finished. A writer that
 * still needed such a row would produce a file different from the one made of the untouched
 * picture.
 */
#include "pictures/DeepPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"

TEST(DeepPicture, RowsHoldEachDepthsStoredType) {
  TDeepPicture half(3, 2, 4, TSampleDepth::Half, TTransfer::Linear);
  // Index 11 is the last sample of the row: pixel 2, channel 3, at 2 * 4 + 3.
  half.Row<float>(1)[11] = 33664.0F;
  EXPECT_EQ(half.Row<float>(1).size(), 12u);
  // Half samples take 4 bytes in memory, so 3 x 2 pixels of 4 channels fill 96 bytes.
  EXPECT_EQ(half.Bytes().size(), 3u * 2u * 4u * 4u);
  EXPECT_EQ(half.Row<const float>(0)[0], 0.0F);
  EXPECT_EQ(std::as_const(half).Row<float>(1)[11], 33664.0F);
  // Asking for a type other than the stored one throws instead of reinterpreting the bytes.
  EXPECT_THROW(half.Row<std::uint16_t>(0), std::logic_error);

  // Two channels mean gray with alpha: 5 pixels * 2 channels * 2 bytes make the 20 bytes of a row.
  TDeepPicture deep(5, 1, 2, TSampleDepth::Bits16);
  EXPECT_TRUE(deep.HasAlpha());
  EXPECT_TRUE(deep.IsGray());
  EXPECT_EQ(deep.RowBytes(), 20u);
  EXPECT_THROW(deep.Row<float>(0), std::logic_error);
}

TEST(DeepPicture, RefusesHostileSizesBeforeAllocating) {
  struct Case {
    // 64-bit and signed, so that negative sizes can be passed as they are.
    std::int64_t width, height;
    int channels;
    TSampleDepth depth;
    bool fits;
  };
  // The side limit is 2^20 even where the memory would be small. The 65536 x 65536 cases bracket
  // the memory limit: 4 channels of 1 byte take 16 GiB and fit, 4 of 4 bytes take 64 GiB and do
  // not.
  for (const Case& c :
       {Case{1 << 20, 1, 4, TSampleDepth::Float, true},
        Case{(1 << 20) + 1, 1, 1, TSampleDepth::Bits8, false},
        Case{65536, 65536, 4, TSampleDepth::Float, false},
        Case{65536, 65536, 4, TSampleDepth::Bits8, true},
        Case{-1, 5, 3, TSampleDepth::Bits8, false}, Case{5, 5, 5, TSampleDepth::Bits8, false}}) {
    EXPECT_EQ(DeepPictureFits(c.width, c.height, c.channels, c.depth), c.fits)
        << c.width << " x " << c.height << " x " << c.channels;
  }
  // Too large a size and an impossible channel count are different errors: the first counts as
  // lack of resources, the second as a wrong argument.
  EXPECT_THROW(TDeepPicture(1 << 20, 1 << 20, 4, TSampleDepth::Float), EOutOfResources);
  EXPECT_THROW(TDeepPicture(4, 4, 0, TSampleDepth::Float), std::invalid_argument);
}

// Rows let go of read 0 where they fill whole pages; the rows around them keep their samples.
TEST(DeepPicture, DiscardedRowsGiveTheirPagesBack) {
  // 1024 pixels of four 16-bit samples: two pages a row.
  TDeepPicture picture(1024, 60, 4, TSampleDepth::Bits16);
  for (int y = 0; y < picture.Height(); ++y) {
    for (std::uint16_t& sample : picture.Row<std::uint16_t>(y)) sample = 0xABCD;
  }
  // Takes the rows from first up to, but not including, end.
  const auto rowsAre = [&](int first, int end, std::uint16_t value) {
    for (int y = first; y < end; ++y) {
      for (const std::uint16_t sample : std::as_const(picture).Row<std::uint16_t>(y)) {
        if (sample != value) return false;
      }
    }
    return true;
  };
  const std::size_t given = picture.DiscardRows(10, 40);
  // The rows need not start on a page boundary, so part of a page at either end may have to stay.
  // The 30 rows hold 245760 bytes, and more than 29 * 8192 - 4096 = 233472 must be given back.
  EXPECT_GT(given, 29 * picture.RowBytes() - 4096);
  EXPECT_LE(given, 30 * picture.RowBytes());
  // Rows 10 and 39 are left out, because they may share a page with a kept row and then read 0 in
  // part.
  EXPECT_TRUE(rowsAre(11, 39, 0));
  EXPECT_TRUE(rowsAre(0, 10, 0xABCD));
  EXPECT_TRUE(rowsAre(40, 60, 0xABCD));
  // Empty ranges, a start below 0 and an empty picture give back nothing and do not fail.
  EXPECT_EQ(picture.DiscardRows(50, 50), 0u);
  EXPECT_EQ(picture.DiscardRows(-5, 0), 0u);
  EXPECT_EQ(TDeepPicture().DiscardRows(0, 10), 0u);
}

TEST(DeepPicture, SrgbCurveMatchesItsDefinitionBothWays) {
  // The curve's defining points: black, the linear toe, mid grey 188/255 = 0.5 linear (about),
  // white.
  EXPECT_EQ(SrgbToLinear(0), 0.0F);
  EXPECT_NEAR(SrgbToLinear(0.04045F), 0.04045F / 12.92F, 1e-7);
  EXPECT_NEAR(SrgbToLinear(188.0F / 255.0F), 0.5029F, 2e-4);
  EXPECT_EQ(SrgbToLinear(1), 1.0F);
  // All 256 levels have to survive decoding and encoding once rounded.
  for (int level = 0; level <= 255; ++level) {
    const float encoded = float(level) / 255.0F;
    EXPECT_EQ(std::lround(LinearToSrgb(SrgbToLinear(encoded)) * 255.0F), level);
  }
  // Light outside 0 to 1 is clamped, since the encoded range ends there.
  EXPECT_EQ(LinearToSrgb(33664.0F), 1.0F);
  EXPECT_EQ(LinearToSrgb(-2.0F), 0.0F);
}

TEST(DeepFormats, LookupsByNameAndExtensionIgnoreCaseAndMissReturnNull) {
  EXPECT_EQ(DeepFormatNamed("no-such-format"), nullptr);
  EXPECT_EQ(DeepFormatOfExtension("xyz"), nullptr);
  const std::uint8_t nothing[1] = {0};
  EXPECT_EQ(DeepFormatOfContent(nothing), nullptr);
  // Taken by reference, because the lookups return pointers into this table and are compared by
  // address.
  for (const TDeepFormat& format : DeepFormats()) {
    EXPECT_EQ(DeepFormatNamed(std::string(format.name)), &format);
    ASSERT_FALSE(format.extensions.empty()) << format.name;
    std::string upper(format.extensions.front());
    // toupper is undefined for negative values, which a plain char may hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DeepFormatOfExtension(upper), &format);
  }
}

// A picture of noise in every sample, of the depth's range.
TDeepPicture NoisePicture(int width, int height, int channels, TSampleDepth depth) {
  TDeepPicture picture(width, height, channels, depth,
                       IsFloatDepth(depth) ? TTransfer::Linear : TTransfer::Srgb);
  // A fixed start gives the same noise on each run.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, the lowest one simply alternating,
    // so they are dropped.
    return state >> 8;
  };
  for (int y = 0; y < height; ++y) {
    switch (depth) {
      case TSampleDepth::Bits8:
        for (std::uint8_t& sample : picture.Row<std::uint8_t>(y))
          sample = static_cast<std::uint8_t>(next());
        break;
      case TSampleDepth::Bits16:
        for (std::uint16_t& sample : picture.Row<std::uint16_t>(y))
          sample = static_cast<std::uint16_t>(next());
        break;
      case TSampleDepth::Half:
      case TSampleDepth::Float:
        // Values run from 0 to 4095 / 64 = 63.98 and so mostly lie above 1, as light in a float
        // picture may.
        for (float& sample : picture.Row<float>(y))
          sample = static_cast<float>(next() % 4096) / 64.0F;
        break;
    }
  }
  return picture;
}

std::vector<std::uint8_t> WrittenFile(const TDeepFormat& format, const TDeepPicture& picture,
                                      const TDeepWriteOptions& options) {
  std::vector<std::uint8_t> file;
  format.write(picture, options, [&](std::span<const std::uint8_t> bytes) {
    // Pieces are appended in the order in which the writer hands them over.
    file.insert(file.end(), bytes.begin(), bytes.end());
  });
  return file;
}

TEST(DeepFormats, WritersTellOfRowsReadOnlyOnceTheyAreRead) {
  // Every writer, in each depth it holds, with and without alpha: the file is the one it
  // writes of the picture kept whole however the rows it says it reads no more are changed
  // after it says so; it says so in order, up to the end.
  for (const TDeepFormat& format : DeepFormats()) {
    // A format without a writer can only be read.
    if (format.write == nullptr) continue;
    for (const TSampleDepth depth : format.depths) {
      for (const int channels : {3, 4}) {
        if (channels == 4 && !format.holdsAlpha) continue;
        SCOPED_TRACE(std::string(format.name) + " " + std::string(DepthName(depth)) + " " +
                     std::to_string(channels));
        // Made anew for each combination, because the callback below spoils it.
        TDeepPicture picture = NoisePicture(2000, 600, channels, depth);
        TDeepWriteOptions options;
        options.threads = 2;
        options.pngLevel = 1;
        // The reference has to be written before the callback is set and starts changing the
        // picture.
        const std::vector<std::uint8_t> whole = WrittenFile(format, picture, options);
        std::vector<int> told;
        options.rowsRead = [&](int row) {
          // Rows said to be read no more are spoilt: a writer that read them still would
          // write another file.
          const std::span<std::uint8_t> bytes = picture.Bytes();
          // The callback gets the end of the rows read so far. After 100 and then 250, the first
          // call spoils rows 0 to 99 and the second rows 100 to 249.
          const std::size_t from = told.empty() ? 0 : std::size_t(told.back());
          std::fill(bytes.begin() + std::ptrdiff_t(from * picture.RowBytes()),
                    bytes.begin() + std::ptrdiff_t(std::size_t(row) * picture.RowBytes()),
                    std::uint8_t{0x5A});
          told.push_back(row);
          return std::size_t{0};
        };
        EXPECT_EQ(WrittenFile(format, picture, options), whole);
        ASSERT_FALSE(told.empty());
        // Repeated numbers are allowed, a step back is not.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        // PNG keeps the last row of each piece for the next one's filters.
        EXPECT_GE(told.back(), picture.Height() - 1);
      }
    }
  }
}
