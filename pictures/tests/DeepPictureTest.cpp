#include "pictures/DeepPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"

TEST(DeepPicture, RowsHoldEachDepthsStoredType) {
  TDeepPicture half(3, 2, 4, TSampleDepth::Half, TTransfer::Linear);
  half.Row<float>(1)[11] = 33664.0F;
  EXPECT_EQ(half.Row<float>(1).size(), 12u);
  EXPECT_EQ(half.Bytes().size(), 3u * 2u * 4u * 4u);
  EXPECT_EQ(half.Row<const float>(0)[0], 0.0F);
  EXPECT_EQ(std::as_const(half).Row<float>(1)[11], 33664.0F);
  EXPECT_THROW(half.Row<std::uint16_t>(0), std::logic_error);

  TDeepPicture deep(5, 1, 2, TSampleDepth::Bits16);
  EXPECT_TRUE(deep.HasAlpha());
  EXPECT_TRUE(deep.IsGray());
  EXPECT_EQ(deep.RowBytes(), 20u);
  EXPECT_THROW(deep.Row<float>(0), std::logic_error);
}

TEST(DeepPicture, RefusesHostileSizesBeforeAllocating) {
  struct Case {
    std::int64_t width, height;
    int channels;
    TSampleDepth depth;
    bool fits;
  };
  for (const Case& c :
       {Case{1 << 20, 1, 4, TSampleDepth::Float, true},
        Case{(1 << 20) + 1, 1, 1, TSampleDepth::Bits8, false},
        Case{65536, 65536, 4, TSampleDepth::Float, false},
        Case{65536, 65536, 4, TSampleDepth::Bits8, true},
        Case{-1, 5, 3, TSampleDepth::Bits8, false}, Case{5, 5, 5, TSampleDepth::Bits8, false}}) {
    EXPECT_EQ(DeepPictureFits(c.width, c.height, c.channels, c.depth), c.fits)
        << c.width << " x " << c.height << " x " << c.channels;
  }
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
  const auto rowsAre = [&](int first, int end, std::uint16_t value) {
    for (int y = first; y < end; ++y) {
      for (const std::uint16_t sample : std::as_const(picture).Row<std::uint16_t>(y)) {
        if (sample != value) return false;
      }
    }
    return true;
  };
  const std::size_t given = picture.DiscardRows(10, 40);
  EXPECT_GT(given, 29 * picture.RowBytes() - 4096);
  EXPECT_LE(given, 30 * picture.RowBytes());
  EXPECT_TRUE(rowsAre(11, 39, 0));
  EXPECT_TRUE(rowsAre(0, 10, 0xABCD));
  EXPECT_TRUE(rowsAre(40, 60, 0xABCD));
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
  for (int level = 0; level <= 255; ++level) {
    const float encoded = float(level) / 255.0F;
    EXPECT_EQ(std::lround(LinearToSrgb(SrgbToLinear(encoded)) * 255.0F), level);
  }
  EXPECT_EQ(LinearToSrgb(33664.0F), 1.0F);
  EXPECT_EQ(LinearToSrgb(-2.0F), 0.0F);
}

TEST(DeepFormats, LookupsByNameAndExtensionIgnoreCaseAndMissReturnNull) {
  EXPECT_EQ(DeepFormatNamed("no-such-format"), nullptr);
  EXPECT_EQ(DeepFormatOfExtension("xyz"), nullptr);
  const std::uint8_t nothing[1] = {0};
  EXPECT_EQ(DeepFormatOfContent(nothing), nullptr);
  for (const TDeepFormat& format : DeepFormats()) {
    EXPECT_EQ(DeepFormatNamed(std::string(format.name)), &format);
    ASSERT_FALSE(format.extensions.empty()) << format.name;
    std::string upper(format.extensions.front());
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DeepFormatOfExtension(upper), &format);
  }
}
