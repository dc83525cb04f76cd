#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeepFiles.h"
#include "PngFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/PngEncoder.h"
#include "pictures/PngReader.h"
#include "pictures/Stream.h"

namespace {

using namespace png_fixtures;

const TDeepFormat& Png() {
  return DeepFormatFor("png");
}

TDeepPicture ReadDeep(const Bytes& file) {
  return ReadDeep(Png(), file);
}

Bytes WriteDeep(const TDeepPicture& picture, const TDeepWriteOptions& options = {}) {
  return WriteDeep(Png(), picture, options);
}

// The picture's samples widened to 16 bits' storage, rows top first.
std::vector<std::uint16_t> SamplesOf(const TDeepPicture& picture) {
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < picture.Height(); ++y) {
    if (picture.Depth() == TSampleDepth::Bits16) {
      const auto row = picture.Row<std::uint16_t>(y);
      samples.insert(samples.end(), row.begin(), row.end());
    } else {
      const auto row = picture.Row<std::uint8_t>(y);
      samples.insert(samples.end(), row.begin(), row.end());
    }
  }
  return samples;
}

// The picture is what libpng's own reading gives: the same size, channels and depth, and every
// sample.
void ExpectLibrarysSamples(const TDeepPicture& picture, const Bytes& file) {
  const LibraryDecoded library = DecodeWithLibpng(file);
  ASSERT_EQ(library.failure, "");
  EXPECT_EQ(picture.Width(), library.width);
  EXPECT_EQ(picture.Height(), library.height);
  EXPECT_EQ(picture.Channels(), library.channels);
  EXPECT_EQ(picture.Depth() == TSampleDepth::Bits16 ? 16 : 8, library.bitDepth);
  EXPECT_EQ(picture.Transfer(), TTransfer::Srgb);
  EXPECT_TRUE(SamplesOf(picture) == library.samples);
}

PngRecipe Noisy(int colourType, int bitDepth, bool interlaced = false, int width = 23,
                int height = 14) {
  return NoisyPng(width, height, colourType, bitDepth, interlaced);
}

const int kThreadCounts[] = {1, 4};

// Every kind of PNG file reads as libpng reads it with every sample kept: 16 bits stay 16, alpha
// stays, a palette's tRNS alphas and a transparent colour become an alpha channel (whose pixels
// of that colour are transparent), gray of fewer bits is scaled to 8.
TEST(PngDeepTest, ReadsEverySampleAsLibpngGivesIt) {
  struct Case {
    const char* name;
    PngRecipe recipe;
  };
  std::vector<Case> cases = {
      {"rgb 16", Noisy(kRgb, 16)},
      {"rgba 16", Noisy(kRgba, 16)},
      {"gray 16", Noisy(kGray, 16)},
      {"gray and alpha 16 interlaced", Noisy(kGrayAlpha, 16, true)},
      {"rgba 8", Noisy(kRgba, 8)},
      {"rgba 8 interlaced", Noisy(kRgba, 8, true)},
      {"gray and alpha 8", Noisy(kGrayAlpha, 8)},
      {"rgb 8, opaque", Noisy(kRgb, 8)},
      {"gray 4, opaque", Noisy(kGray, 4)},
      {"palette 8, opaque", Noisy(kPalette, 8)},
      {"rgba 16, many blocks", Noisy(kRgba, 16, false, 260, 200)},
      {"gray and alpha 16, many blocks, interlaced", Noisy(kGrayAlpha, 16, true, 300, 251)},
  };
  for (const int bitDepth : {8, 4, 2}) {
    Case palettized{"palette with alphas", Noisy(kPalette, bitDepth, bitDepth == 4)};
    palettized.recipe.transparency = {0, 77, 255};
    cases.push_back(palettized);
  }
  for (const int bitDepth : {16, 8, 2}) {
    Case keyed{"gray with a transparent colour", Noisy(kGray, bitDepth)};
    keyed.recipe.transparentColour = NoisyColour(3, 2, bitDepth);
    cases.push_back(keyed);
  }
  for (const int bitDepth : {16, 8}) {
    Case keyed{"rgb with a transparent colour", Noisy(kRgb, bitDepth, bitDepth == 8)};
    keyed.recipe.transparentColour = NoisyColour(5, 1, bitDepth);
    cases.push_back(keyed);
  }
  for (const Case& row : cases) {
    const Bytes file = WritePng(row.recipe);
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.recipe.bitDepth) + ", " +
                   std::to_string(threads) + " threads");
      const TThreadShare share(threads);
      const TDeepPicture picture = ReadDeep(file);
      ExpectLibrarysSamples(picture, file);
      if (!row.recipe.transparentColour) continue;
      // The transparent colour's pixel is transparent, the others opaque.
      const int alpha = picture.Channels() - 1;
      const std::vector<std::uint16_t> samples = SamplesOf(picture);
      const auto alphaAt = [&](int x, int y) {
        return samples[(static_cast<std::size_t>(y) * picture.Width() + x) * picture.Channels() +
                       alpha];
      };
      const int keyX = picture.Channels() == 2 ? 3 : 5;
      const int keyY = picture.Channels() == 2 ? 2 : 1;
      EXPECT_EQ(alphaAt(keyX, keyY), 0);
      EXPECT_EQ(alphaAt(0, 0), picture.Depth() == TSampleDepth::Bits16 ? 65535 : 255);
    }
  }
}

// The deep road takes a PNG file only for 16 bits or alpha, which its header tells, or a tRNS
// chunk within the bytes it is shown; an 8-bit opaque file keeps the 8-bit road.
TEST(PngDeepTest, MatchesOnlyDepthOrAlpha) {
  const auto head = [](const Bytes& file, std::size_t bytes) {
    return std::span(file).first(std::min(bytes, file.size()));
  };
  PngRecipe paletteWithAlpha = Noisy(kPalette, 4);
  paletteWithAlpha.transparency = {0};
  PngRecipe keyed = Noisy(kRgb, 8);
  keyed.transparentColour = NoisyColour(0, 0, 8);
  TBitmap panorama;
  panorama.NewStore(8, 4, 24, {}, {});
  // A file made by hand: a palette of 3 entries where there is one, and a tRNS chunk.
  const auto withTransparency = [](int colour, std::size_t transparencyBytes,
                                   std::size_t textBytes) {
    const Bytes image = PngChunk("IDAT", Deflated(Bytes(2 * (1 + 2 * 3), 1)));
    return Joined({PngSignature(), PngHeaderChunk(2, 2, 8, colour),
                   PngChunk("tEXt", Bytes(textBytes, 'a')),
                   colour == kPalette ? PngChunk("PLTE", Bytes(9, 50)) : Bytes{},
                   PngChunk("tRNS", Bytes(transparencyBytes, 0)), image, PngChunk("IEND", {})});
  };
  const Bytes behindText = withTransparency(kPalette, 2, 5000);
  struct Case {
    const char* name;
    Bytes file;
    std::size_t headBytes;
    bool matches;
  };
  const Case cases[] = {
      {"rgb 16", WritePng(Noisy(kRgb, 16)), kDeepSignatureBytes, true},
      {"gray 16", WritePng(Noisy(kGray, 16)), kDeepSignatureBytes, true},
      {"rgba 8", WritePng(Noisy(kRgba, 8)), kDeepSignatureBytes, true},
      {"gray and alpha 8", WritePng(Noisy(kGrayAlpha, 8)), kDeepSignatureBytes, true},
      {"palette with alphas", WritePng(paletteWithAlpha), kDeepSignatureBytes, true},
      {"rgb 8 with a transparent colour", WritePng(keyed), kDeepSignatureBytes, true},
      {"rgb 8 with a tRNS chunk of the wrong length", withTransparency(kRgb, 4, 2),
       kDeepSignatureBytes, false},
      {"palette with more alphas than entries", withTransparency(kPalette, 4, 2),
       kDeepSignatureBytes, false},
      {"palette with its tRNS past the head", behindText, kDeepSignatureBytes, false},
      {"rgb 8", WritePng(Noisy(kRgb, 8)), kDeepSignatureBytes, false},
      {"gray 8", WritePng(Noisy(kGray, 8)), kDeepSignatureBytes, false},
      {"palette 8, opaque", WritePng(Noisy(kPalette, 8)), kDeepSignatureBytes, false},
      {"our own 8-bit panorama", EncodePng(panorama), kDeepSignatureBytes, false},
      {"the header cut short", WritePng(Noisy(kRgb, 16)), 20, false},
      {"not a PNG file", Bytes(40, 'x'), kDeepSignatureBytes, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Png().matches(head(row.file, row.headBytes)), row.matches);
    EXPECT_EQ(DeepFormatOfContent(head(row.file, row.headBytes)) == &Png(), row.matches);
  }
  EXPECT_EQ(DeepFormatOfExtension("PNG"), &Png());
  // Read as a deep picture, the palette with its tRNS past the head keeps its alpha all the same.
  EXPECT_EQ(ReadDeep(behindText).Channels(), 4);
}

// A picture of noise of every layout that PNG holds.
TDeepPicture NoisyPicture(int width, int height, int channels, TSampleDepth depth) {
  TDeepPicture picture(width, height, channels, depth);
  const int bits = depth == TSampleDepth::Bits16 ? 16 : 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int channel = 0; channel < channels; ++channel) {
        const std::size_t at = static_cast<std::size_t>(x) * channels + channel;
        const unsigned value = NoisySample(x, y, channel, bits);
        if (bits == 16) {
          picture.Row<std::uint16_t>(y)[at] = static_cast<std::uint16_t>(value);
        } else {
          picture.Row<std::uint8_t>(y)[at] = static_cast<std::uint8_t>(value);
        }
      }
    }
  }
  return picture;
}

// Written files hold every sample, as libpng reads them and as they read back here, in the same
// file for any number of threads, with the XMP packet in an iTXt chunk before the image data.
TEST(PngDeepTest, WrittenFilesHoldEverySample) {
  const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">panorama</x:xmpmeta>";
  for (const TSampleDepth depth : {TSampleDepth::Bits8, TSampleDepth::Bits16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      // Large enough for several pieces.
      for (const int width : {9, 700}) {
        SCOPED_TRACE(std::to_string(channels) + " channels of " + std::string(DepthName(depth)) +
                     " bits, " + std::to_string(width) + " wide");
        const TDeepPicture picture = NoisyPicture(width, 400, channels, depth);
        TDeepWriteOptions options;
        options.xmp = xmp;
        options.threads = 4;
        const Bytes file = WriteDeep(picture, options);
        options.threads = 1;
        EXPECT_TRUE(WriteDeep(picture, options) == file);
        ExpectLibrarysSamples(picture, file);
        const TDeepPicture back = ReadDeep(file);
        EXPECT_EQ(back.Channels(), channels);
        EXPECT_EQ(back.Depth(), depth);
        EXPECT_TRUE(SamplesOf(back) == SamplesOf(picture));
        const std::vector<Chunk> chunks = ChunksOf(file);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[1].type, "iTXt");
        const std::string text(chunks[1].data.begin(), chunks[1].data.end());
        EXPECT_TRUE(text.starts_with(std::string("XML:com.adobe.xmp") + '\0'));
        EXPECT_TRUE(text.ends_with(xmp));
      }
    }
  }
}

// A written file is as a file of the 8-bit encoder: the same level's bytes for 8-bit RGB.
TEST(PngDeepTest, EightBitRgbIsThe8BitEncodersFile) {
  const TDeepPicture picture = NoisyPicture(301, 77, 3, TSampleDepth::Bits8);
  TBitmap bitmap;
  bitmap.NewStore(301, 77, 24, {}, {});
  for (int y = 0; y < 77; ++y) {
    const auto rgb = picture.Row<std::uint8_t>(y);
    std::uint8_t* bgr = bitmap.MutableScanLine(y);
    for (std::size_t index = 0; index < rgb.size(); index += 3) {
      bgr[index] = rgb[index + 2];
      bgr[index + 1] = rgb[index + 1];
      bgr[index + 2] = rgb[index];
    }
  }
  for (const int level : {0, 3}) {
    SCOPED_TRACE(level);
    TDeepWriteOptions options;
    options.pngLevel = level;
    options.xmp = "<x/>";
    EXPECT_TRUE(WriteDeep(picture, options) ==
                EncodePng(bitmap, "<x/>", level == 0 ? kPngDefaultLevel : level));
  }
}

TEST(PngDeepTest, RefusesDepthsItDoesNotHold) {
  for (const TSampleDepth depth : {TSampleDepth::Half, TSampleDepth::Float}) {
    SCOPED_TRACE(DepthName(depth));
    EXPECT_THROW(WriteDeep(TDeepPicture(4, 4, 3, depth)), std::invalid_argument);
  }
}

// A broken file fails as the 8-bit picture's load fails, with the same words; a picture beyond
// the deep store's limits fails before anything is allocated for it.
TEST(PngDeepTest, FailsAsThe8BitLoadFails) {
  const Bytes good = WritePng(Noisy(kRgba, 16, false, 200, 150));
  Bytes badChecksum = good;
  badChecksum[29] ^= 0xFF;
  std::vector<Chunk> chunks = ChunksOf(good);
  chunks[1].data[chunks[1].data.size() / 2] ^= 0x40;
  const Bytes damagedData = FileOf(chunks);
  const Bytes tooWide = Joined({PngSignature(), PngHeaderChunk((1u << 20) + 1, 1, 16, kRgba),
                                PngChunk("IDAT", Deflated(Bytes(10))), PngChunk("IEND", {})});
  const Bytes tooLarge = Joined({PngSignature(), PngHeaderChunk(1u << 20, 1u << 20, 16, kRgba),
                                 PngChunk("IDAT", Deflated(Bytes(10))), PngChunk("IEND", {})});
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"cut inside the pixels", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"header checksum", badChecksum},
      {"damaged image data", damagedData},
  };
  const auto failure = [](const std::function<void()>& read) -> std::string {
    try {
      read();
      return "none";
    } catch (const Exception& caught) {
      return caught.Message();
    }
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string deep = failure([&] { ReadDeep(row.file); });
    const std::string eightBits = failure([&] {
      TMemoryStream stream(row.file);
      TPngImage picture;
      picture.LoadFromStream(stream);
    });
    EXPECT_NE(deep, "none");
    EXPECT_EQ(deep, eightBits);
  }
  for (const Bytes& file : {tooWide, tooLarge}) EXPECT_THROW(ReadDeep(file), EOutOfResources);
}

}  // namespace
