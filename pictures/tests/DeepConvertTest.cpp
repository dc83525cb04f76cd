/*
 * Converts deep pictures between sample depths, transfer curves and channel counts with
 * ConvertedPicture and checks the samples that come out. The table test goes through one-pixel
 * pictures: PixelPicture stores doubles in the depth's own type, and SamplesOf turns the converted
 * samples back into doubles. Two further tests use larger pictures, one to compare converting a
 * kept source with converting one that is moved from, the other to send the whole 16-bit range
 * through linear float and back.
 */
#include "pictures/DeepConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// One pixel of a kind, as doubles, and back.
TDeepPicture PixelPicture(const TSampleKind& kind, const std::vector<double>& samples) {
  // Needs at least kind.channels samples. Integer depths cut off fractions, so the table gives
  // them whole numbers.
  TDeepPicture picture(1, 1, kind.channels, kind.depth, kind.transfer);
  for (int channel = 0; channel < kind.channels; ++channel) {
    const double value = samples[static_cast<std::size_t>(channel)];
    switch (kind.depth) {
      case TSampleDepth::Bits8:
        picture.Row<std::uint8_t>(0)[static_cast<std::size_t>(channel)] =
            static_cast<std::uint8_t>(value);
        break;
      case TSampleDepth::Bits16:
        picture.Row<std::uint16_t>(0)[static_cast<std::size_t>(channel)] =
            static_cast<std::uint16_t>(value);
        break;
      // Half and Float land here together, because a picture holds half samples as floats in
      // memory.
      default:
        picture.Row<float>(0)[static_cast<std::size_t>(channel)] = static_cast<float>(value);
    }
  }
  return picture;
}

// Reads row 0 alone, which is the whole of a one-pixel picture.
std::vector<double> SamplesOf(const TDeepPicture& picture) {
  std::vector<double> samples;
  for (std::size_t channel = 0; channel < picture.RowSamples(); ++channel) {
    switch (picture.Depth()) {
      case TSampleDepth::Bits8:
        samples.push_back(picture.Row<std::uint8_t>(0)[channel]);
        break;
      case TSampleDepth::Bits16:
        samples.push_back(picture.Row<std::uint16_t>(0)[channel]);
        break;
      default:
        samples.push_back(picture.Row<float>(0)[channel]);
    }
  }
  return samples;
}

// The integer kinds carry the sRGB curve and the floating ones are linear, so converting between
// the two groups also applies or removes the curve.
constexpr TSampleKind kRgb8{TSampleDepth::Bits8, TTransfer::Srgb, 3};
constexpr TSampleKind kRgba8{TSampleDepth::Bits8, TTransfer::Srgb, 4};
constexpr TSampleKind kGray8{TSampleDepth::Bits8, TTransfer::Srgb, 1};
constexpr TSampleKind kRgb16{TSampleDepth::Bits16, TTransfer::Srgb, 3};
constexpr TSampleKind kGrayAlpha16{TSampleDepth::Bits16, TTransfer::Srgb, 2};
constexpr TSampleKind kHalf{TSampleDepth::Half, TTransfer::Linear, 3};
constexpr TSampleKind kFloat{TSampleDepth::Float, TTransfer::Linear, 3};
constexpr TSampleKind kFloatAlpha{TSampleDepth::Float, TTransfer::Linear, 4};

// The sRGB curve written out here, independently of the library's.
double Decoded(double encoded) {
  // For example 188 / 255 = 0.737 decodes to about 0.503.
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}
double Encoded(double linear) {
  // For example 0.2 encodes to about 0.4845.
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

TEST(DeepConvert, SamplesBecomeTheOtherKindsByDepthCurveAndChannels) {
  struct Case {
    std::string name;
    TSampleKind from;
    std::vector<double> samples;
    TSampleKind to;
    std::vector<double> expected;
    // 0 demands the exact value; the cases decoded or scaled to float allow for rounding.
    double tolerance;
  };
  // Widening multiplies by 257, so 128 becomes 32896. Narrowing rounds: 32767 / 257 = 127.498
  // gives 127. Luma is taken from the stored sRGB samples, 0.2126 * 255 = 54.2 giving 54, where
  // weighing in linear light would give about 127. Dropping alpha leaves the colours unmultiplied.
  const Case cases[] = {
      {"8 to 16 bits widens exactly", kRgb8, {0, 128, 255}, kRgb16, {0, 128 * 257, 65535}, 0},
      {"16 to 8 bits rounds to the nearest",
       kRgb16,
       {32767, 32896, 65535},
       kRgb8,
       {127, 128, 255},
       0},
      {"integer to linear float decodes the sRGB curve",
       kRgb8,
       {0, 188, 255},
       kFloat,
       {0, Decoded(188 / 255.0), 1},
       1e-6},
      {"linear float to integer clamps and encodes",
       kFloat,
       {-0.5, 0.2, 40000},
       kRgb16,
       {0, std::floor(Encoded(0.2) * 65535 + 0.5), 65535},
       0},
      {"float to half keeps light far above 1",
       kFloat,
       {33664, 0.5, -1},
       kHalf,
       {33664, 0.5, -1},
       0},
      {"gray becomes equal colour channels, opaque", kGray8, {77}, kRgba8, {77, 77, 77, 255}, 0},
      {"colour becomes gray by its luma",
       kRgb8,
       {255, 0, 0},
       kGray8,
       {std::floor(0.2126 * 255 + 0.5)},
       0},
      {"alpha is scaled, never curved",
       kGrayAlpha16,
       {65535, 32768},
       kFloatAlpha,
       {1, 1, 1, 32768 / 65535.0},
       1e-6},
      {"alpha that the output has no place for is dropped",
       kFloatAlpha,
       {0.25, 0.5, 2, 0.5},
       kFloat,
       {0.25, 0.5, 2},
       0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TDeepPicture converted = ConvertedPicture(PixelPicture(row.from, row.samples), row.to, 1);
    EXPECT_EQ(converted.Depth(), row.to.depth);
    EXPECT_EQ(converted.Transfer(), row.to.transfer);
    const std::vector<double> samples = SamplesOf(converted);
    // Checked first because the loop indexes both vectors by the same number.
    ASSERT_EQ(samples.size(), row.expected.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
      EXPECT_NEAR(samples[index], row.expected[index], row.tolerance) << "sample " << index;
    }
  }
}

TEST(DeepConvert, ConvertingAsTheSourceIsLetGoOfGivesTheSameSamples) {
  // Rows of several pages each, converted in pieces on several threads: every row is converted
  // before its pages are given back, and none of another piece's.
  TDeepPicture source(1000, 300, 3, TSampleDepth::Bits16);
  for (int y = 0; y < source.Height(); ++y) {
    std::span<std::uint16_t> row = source.Row<std::uint16_t>(y);
    for (std::size_t index = 0; index < row.size(); ++index) {
      // The multipliers make neighbouring samples and rows differ, so a row lost or put in the
      // wrong place shows up.
      row[index] = static_cast<std::uint16_t>((index * 7919 + std::size_t(y) * 104729) % 65536);
    }
  }
  const TSampleKind linear{TSampleDepth::Float, TTransfer::Linear, 3};
  // Has to come before the moving call, which empties the source.
  const TDeepPicture kept = ConvertedPicture(source, linear, 3);
  const TDeepPicture letGo = ConvertedPicture(std::move(source), linear, 3);
  // Reading the source after the move is intended: being empty is part of what is tested.
  EXPECT_TRUE(source.Empty());
  ASSERT_EQ(letGo.Bytes().size(), kept.Bytes().size());
  EXPECT_TRUE(std::equal(kept.Bytes().begin(), kept.Bytes().end(), letGo.Bytes().begin()));
}

TEST(DeepConvert, EverySixteenBitValueComesBackThroughFloat) {
  // sRGB 16 bits to linear float and back: the curves are each other's inverse to the sample.
  TDeepPicture ramp(65536, 1, 1, TSampleDepth::Bits16);
  for (std::size_t value = 0; value < 65536; ++value) {
    ramp.Row<std::uint16_t>(0)[value] = static_cast<std::uint16_t>(value);
  }
  const TDeepPicture linear =
      ConvertedPicture(ramp, {TSampleDepth::Float, TTransfer::Linear, 1}, 2);
  const TDeepPicture back = ConvertedPicture(linear, {TSampleDepth::Bits16, TTransfer::Srgb, 1}, 2);
  // Counted instead of expected one by one, so that a wrong curve gives one failure and not
  // thousands.
  int off = 0;
  for (std::size_t value = 0; value < 65536; ++value) {
    // A value may come back one step away: 1000 passes as 999, 1000 or 1001. Both sides become int
    // first, since subtracting a size_t would wrap below zero.
    if (std::abs(int(back.Row<std::uint16_t>(0)[value]) - int(value)) > 1) ++off;
  }
  EXPECT_EQ(off, 0);
}

}  // namespace
