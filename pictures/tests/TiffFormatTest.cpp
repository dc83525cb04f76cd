// The TIFF entry of the deep formats, checked against the samples that libtiff wrote into
// files of every layout, sample type and compression, against libtiff's own RGBA decode, and
// against what libtiff and ImageMagick read from the files that our writer writes.

#include <Imath/half.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DeepFiles.h"
#include "ImageMagick.h"
#include "TempFolder.h"
#include "TiffFixtures.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace tiff_fixtures;

// Two round trips are checked here. For reading, a test fills in a TiffRecipe, has libtiff make
// the file, reads it through the entry returned here, and lets ExpectRecipeSamples work out from
// the recipe what the picture must hold. JPEG, palettes and other converted kinds are compared
// with LibraryRgba instead, and orientations with a pixel map taken from ImageMagick. For writing,
// PatternPicture makes a picture, WriteOurs encodes it, and DecodeWithLibrary or ImageMagick gives
// back samples to compare exactly. The entry is handed out by reference, so the signature test can
// compare its address with what the format lookups return.
const TDeepFormat& Tiff() {
  return DeepFormatFor("tiff");
}

TDeepPicture ReadOurs(const Bytes& bytes) {
  return ReadDeep(Tiff(), bytes);
}

// With an empty compression the writer takes its default, which is how the compression test below
// asks for Deflate. The threads go in through the options, so that a test can compare the files of
// two thread counts.
Bytes WriteOurs(const TDeepPicture& picture, int threads = 0, std::string_view xmp = {},
                std::string_view compression = {}) {
  TDeepWriteOptions options;
  options.threads = threads;
  options.xmp = xmp;
  options.compression = compression;
  return WriteDeep(Tiff(), picture, options);
}

// The picture's sample as a double, whatever its depth.
double SampleOf(const TDeepPicture& picture, int x, int y, int channel) {
  // Samples lie interleaved within a row: in an RGBA picture, channel 2 of column 5 is at 5 * 4 +
  // 2 = 22.
  const std::size_t at = std::size_t(x) * std::size_t(picture.Channels()) + std::size_t(channel);
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      return picture.Row<std::uint8_t>(y)[at];
    case TSampleDepth::Bits16:
      return picture.Row<std::uint16_t>(y)[at];
    // Half and Float pictures both keep their rows as float, so one case serves them;
    // PatternPicture fills Half rows by the same rule.
    default:
      return picture.Row<float>(y)[at];
  }
}

// The sample as the picture stores it: half and double samples rounded as their float.
double StoredValue(const TiffRecipe& recipe, double value) {
  if (recipe.sampleFormat != SAMPLEFORMAT_IEEEFP) return value;
  // Going through half drops the bits that the file cannot hold: 0.1 comes back as
  // 0.0999755859375. The tests compare exactly, so the expected value must lose them too.
  if (recipe.bitsPerSample == 16) return float(Imath::half(float(value)));
  return float(value);
}

// Straight colour from premultiplied, as 8 and 16 bits round it.
double Straight(const TiffRecipe& recipe, double colour, double alpha) {
  // Both operands are first rounded as they are stored and then divided as floats, because a
  // quotient taken in double could differ in the last bit and fail the exact comparison. An alpha
  // of zero or below gives 0 instead of a division.
  if (recipe.sampleFormat == SAMPLEFORMAT_IEEEFP)
    return alpha > 0
               ? double(float(StoredValue(recipe, colour)) / float(StoredValue(recipe, alpha)))
               : 0;
  // Integer division that rounds to nearest, done in doubles: at 8 bits, colour 100 under alpha
  // 200 gives (100 * 255 + 100) / 200 = 128. Colour above its alpha would pass the full value, so
  // it is held there, and alpha 0 gives 0.
  const double full = std::ldexp(1.0, recipe.bitsPerSample) - 1;
  return alpha == 0 ? 0
                    : std::min(full, std::floor((colour * full + std::floor(alpha / 2)) / alpha));
}

// The picture is the recipe's samples: colour, then alpha where an extra sample is alpha.
void ExpectRecipeSamples(const TDeepPicture& picture, const TiffRecipe& recipe) {
  // Index of the alpha among the file's samples, or -1 for none. The search stops at the first
  // alpha of either kind: RGB with extras {unspecified, unassociated} gives 3 + 1 = 4, though the
  // picture shows that alpha as its channel 3.
  int alphaSample = -1;
  bool associated = false;
  for (std::size_t e = 0; e < recipe.extraSamples.size(); ++e)
    if (recipe.extraSamples[e] == EXTRASAMPLE_ASSOCALPHA ||
        recipe.extraSamples[e] == EXTRASAMPLE_UNASSALPHA) {
      alphaSample = recipe.colourSamples + int(e);
      associated = recipe.extraSamples[e] == EXTRASAMPLE_ASSOCALPHA;
      break;
    }
  // The loops below index the picture by the recipe's sizes, so a mismatch has to end the check
  // here. ASSERT returns from this helper alone; the test that called it goes on with its next
  // case.
  ASSERT_EQ(picture.Width(), recipe.width);
  ASSERT_EQ(picture.Height(), recipe.height);
  ASSERT_EQ(picture.Channels(), recipe.colourSamples + (alphaSample >= 0 ? 1 : 0));
  const bool floating = recipe.sampleFormat == SAMPLEFORMAT_IEEEFP;
  EXPECT_EQ(picture.Transfer(), floating ? TTransfer::Linear : TTransfer::Srgb);
  // A 16-bit float file must come back as Half, while 32- and 64-bit floats both become Float.
  // Integer samples keep their own width.
  EXPECT_EQ(picture.Depth(),
            floating ? (recipe.bitsPerSample == 16 ? TSampleDepth::Half : TSampleDepth::Float)
                     : (recipe.bitsPerSample == 8 ? TSampleDepth::Bits8 : TSampleDepth::Bits16));
  const bool inverted = recipe.photometric == PHOTOMETRIC_MINISWHITE;
  const double full = floating ? 1.0 : std::ldexp(1.0, recipe.bitsPerSample) - 1;
  int differences = 0;
  for (int y = 0; y < recipe.height; ++y)
    for (int x = 0; x < recipe.width; ++x)
      for (int c = 0; c < picture.Channels(); ++c) {
        // The picture's channels close up over the extras left out, so its last channel may stand
        // for a sample further along in the file.
        const int sample = c < recipe.colourSamples ? c : alphaSample;
        double expected = StoredValue(recipe, RecipeSample(recipe, sample, x, y));
        // MINISWHITE counts from white, and the reader is expected to turn it round: a stored 30
        // at 8 bits is read as 255 - 30 = 225. An alpha beside it would stay as stored, hence the
        // test for channel 0.
        if (inverted && c == 0) expected = full - expected;
        if (associated && c < recipe.colourSamples)
          expected = Straight(recipe, RecipeSample(recipe, sample, x, y),
                              RecipeSample(recipe, alphaSample, x, y));
        const double got = SampleOf(picture, x, y, c);
        // The counter moves on a mismatch alone, so the first five are reported with their place
        // and a wholly wrong picture does not flood the log.
        if (got != expected && differences++ < 5)
          ADD_FAILURE() << "channel " << c << " at " << x << "," << y << ": " << got
                        << " instead of " << expected;
      }
}

// Bits and sample format belong together: 16 bits occur both as integers and as halves, and the
// format alone tells them apart.
struct SampleKind {
  const char* name;
  int bits;
  int format;
};

const SampleKind kSampleKinds[] = {
    {"8 bits", 8, SAMPLEFORMAT_UINT},    {"16 bits", 16, SAMPLEFORMAT_UINT},
    {"half", 16, SAMPLEFORMAT_IEEEFP},   {"float", 32, SAMPLEFORMAT_IEEEFP},
    {"double", 64, SAMPLEFORMAT_IEEEFP},
};

// The colour count leaves the alpha out; alpha is among the extras, as TIFF itself counts it.
struct PixelKind {
  const char* name;
  int colour;
  std::vector<std::uint16_t> extras;
};

const PixelKind kPixelKinds[] = {
    {"gray", 1, {}},
    {"gray and alpha", 1, {EXTRASAMPLE_UNASSALPHA}},
    {"RGB", 3, {}},
    {"RGBA", 3, {EXTRASAMPLE_UNASSALPHA}},
};

// The last field says whether a predictor is set with this compression. Libtiff has the Predictor
// tag for its LZW and Deflate codecs, not for uncompressed data or PackBits.
struct Compression {
  const char* name;
  int compression;
  bool predicts;
};

const Compression kCompressions[] = {
    {"none", COMPRESSION_NONE, false},
    {"LZW", COMPRESSION_LZW, true},
    {"Deflate", COMPRESSION_ADOBE_DEFLATE, true},
    {"PackBits", COMPRESSION_PACKBITS, false},
};

// Zero tile sides mean strips, and the tile layouts leave the rows per strip at zero. TIFF wants
// tile sides that are multiples of 16.
struct Layout {
  const char* name;
  bool separate;
  int tileWidth, tileHeight, rowsPerStrip;
};

const Layout kLayouts[] = {
    {"strips of 5 rows", false, 0, 0, 5},
    {"planes apart in strips of 3", true, 0, 0, 3},
    {"tiles of 16 x 16", false, 16, 16, 0},
    {"planes apart in tiles of 32 x 16", true, 32, 16, 0},
};

// The full product of the four tables, 5 * 4 * 4 * 4 = 320 small files, so that a fault in one
// pairing, such as a predictor over separate planes, cannot hide behind the others. The trace
// names the combination that failed.
TEST(TiffFormat, ReadsEveryLayoutSampleTypeAndCompressionAsWritten) {
  for (const SampleKind& kind : kSampleKinds)
    for (const PixelKind& pixel : kPixelKinds)
      for (const Compression& compression : kCompressions)
        for (const Layout& layout : kLayouts) {
          SCOPED_TRACE(std::string(kind.name) + ", " + pixel.name + ", " + compression.name + ", " +
                       layout.name);
          TiffRecipe recipe;
          recipe.bitsPerSample = kind.bits;
          recipe.sampleFormat = kind.format;
          recipe.colourSamples = pixel.colour;
          recipe.extraSamples = pixel.extras;
          recipe.compression = compression.compression;
          // Horizontal differencing is for integers and the byte-plane predictor for floats; the
          // two are not interchangeable. Where the codec has no predictor the recipe keeps its
          // default.
          if (compression.predicts)
            recipe.predictor =
                kind.format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
          recipe.separatePlanes = layout.separate;
          recipe.tileWidth = layout.tileWidth;
          recipe.tileHeight = layout.tileHeight;
          recipe.rowsPerStrip = layout.rowsPerStrip;
          ExpectRecipeSamples(ReadOurs(WriteTiffFile(recipe)), recipe);
        }
}

TEST(TiffFormat, ReadsBigEndianBigTiffAndWhiteCountingGray) {
  struct Case {
    const char* name;
    TiffRecipe recipe;
  };
  std::vector<Case> cases;
  for (const SampleKind& kind : kSampleKinds) {
    TiffRecipe recipe;
    recipe.bitsPerSample = kind.bits;
    recipe.sampleFormat = kind.format;
    recipe.bigEndian = true;
    recipe.compression = COMPRESSION_ADOBE_DEFLATE;
    // libtiff on a little-endian machine writes big-endian floats wrongly under the floating-
    // point predictor (it swaps the bytes before gathering them into planes), so these go
    // without it; little-endian files have it above.
    recipe.predictor = kind.format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL;
    cases.push_back({kind.name, recipe});
    // The vector took a copy above, so the same recipe can go on to a second case: BigTIFF, still
    // big-endian, now with an alpha. Each sample kind thus gives two cases.
    recipe.bigTiff = true;
    recipe.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    cases.push_back({"BigTIFF", recipe});
  }
  // Integers alone, since ExpectRecipeSamples inverts against the full value of the sample's
  // width: 255 or 65535.
  for (const int bits : {8, 16}) {
    TiffRecipe recipe;
    recipe.colourSamples = 1;
    recipe.bitsPerSample = bits;
    recipe.photometric = PHOTOMETRIC_MINISWHITE;
    cases.push_back({"white counting gray", recipe});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.recipe.bitsPerSample) + " bits" +
                 (c.recipe.bigEndian ? ", big-endian" : ""));
    ExpectRecipeSamples(ReadOurs(WriteTiffFile(c.recipe)), c.recipe);
  }
}

TEST(TiffFormat, MakesAssociatedAlphaStraight) {
  for (const SampleKind& kind : kSampleKinds)
    for (const bool separate : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (separate ? ", planes apart" : ""));
      TiffRecipe recipe;
      recipe.bitsPerSample = kind.bits;
      recipe.sampleFormat = kind.format;
      recipe.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
      recipe.separatePlanes = separate;
      const Bytes file = WriteTiffFile(recipe);
      const TDeepPicture picture = ReadOurs(file);
      ExpectRecipeSamples(picture, recipe);
      // The library's RGBA decode has 8 bits a channel, so it can stand beside 8-bit integer
      // samples alone. The other kinds have been checked against the recipe by now.
      if (kind.bits != 8 || kind.format != SAMPLEFORMAT_UINT) continue;
      // Multiplied by alpha again, the colour is what the library's RGBA decode gives
      // (which keeps associated alpha as it is), give or take the rounding.
      const std::vector<std::uint32_t> rgba = LibraryRgba(file);
      ASSERT_EQ(rgba.size(), std::size_t(recipe.width * recipe.height));
      for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x) {
          const std::uint32_t expected = rgba[std::size_t(y * recipe.width + x)];
          const double alpha = SampleOf(picture, x, y, 3);
          ASSERT_EQ(alpha, TIFFGetA(expected));
          // The way back costs up to one step, hence the tolerance: stored 100 under alpha 200 is
          // read as 128, and 128 * 200 / 255 = 100.4 rounds to 100. It works only while colour
          // stays within its alpha, because a colour held at 255 would not multiply back.
          ASSERT_NEAR(std::round(SampleOf(picture, x, y, 0) * alpha / 255), TIFFGetR(expected), 1)
              << x << "," << y;
          ASSERT_NEAR(std::round(SampleOf(picture, x, y, 2) * alpha / 255), TIFFGetB(expected), 1)
              << x << "," << y;
        }
    }
}

// Extra samples that are not alpha are left out; the first alpha among them is the alpha.
TEST(TiffFormat, LeavesOutExtraSamplesThatAreNotAlpha) {
  // In the third set an unassociated alpha comes before an associated one. The first must win, so
  // the colour has to stay undivided; a reader that looked for associated alpha anywhere would
  // change it.
  for (const std::vector<std::uint16_t>& extras :
       {std::vector<std::uint16_t>{EXTRASAMPLE_UNSPECIFIED},
        std::vector<std::uint16_t>{EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA},
        std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA,
                                   EXTRASAMPLE_UNSPECIFIED}})
    for (const bool separate : {false, true}) {
      SCOPED_TRACE(std::to_string(extras.size()) + " extra samples" +
                   (separate ? ", planes apart" : ""));
      TiffRecipe recipe;
      recipe.bitsPerSample = 16;
      recipe.extraSamples = extras;
      recipe.separatePlanes = separate;
      ExpectRecipeSamples(ReadOurs(WriteTiffFile(recipe)), recipe);
    }
}

// Against the library's RGBA decode: JPEG (lossy, so nothing else to compare with), and the
// kinds that our reader hands to that decode itself.
TEST(TiffFormat, ReadsWhatTheLibrarysRgbaDecodeReads) {
  struct Case {
    const char* name;
    TiffRecipe recipe;
    int channels;
  };
  std::vector<Case> cases;
  for (const bool tiled : {false, true}) {
    TiffRecipe jpeg;
    jpeg.compression = COMPRESSION_JPEG;
    // Libtiff's JPEG codec wants strips in whole rows of blocks: 8 rows, or 16 where the chroma is
    // halved vertically, as in its default YCbCr. 16 suits all three JPEG cases.
    jpeg.rowsPerStrip = 16;
    if (tiled) jpeg.tileWidth = jpeg.tileHeight = 16;
    jpeg.jpegYCbCr = true;
    cases.push_back({"JPEG in YCbCr", jpeg, 3});
    jpeg.jpegYCbCr = false;
    cases.push_back({"JPEG in RGB", jpeg, 3});
    jpeg.colourSamples = 1;
    cases.push_back({"gray JPEG", jpeg, 1});
  }
  // A palette file has one sample a pixel, but the picture has the three channels of the colours
  // looked up.
  for (const int bits : {1, 2, 4, 8}) {
    TiffRecipe palette;
    palette.colourSamples = 1;
    palette.bitsPerSample = bits;
    palette.palette = true;
    cases.push_back({"a palette", palette, 3});
  }
  for (const int bits : {1, 4}) {
    TiffRecipe gray;
    gray.colourSamples = 1;
    gray.bitsPerSample = bits;
    cases.push_back({"gray of few bits", gray, 1});
    gray.photometric = PHOTOMETRIC_MINISWHITE;
    cases.push_back({"white counting gray of few bits", gray, 1});
  }
  // Four inks become three colour channels. The second case keeps the recipe and adds an alpha,
  // which makes four channels of picture from five samples of file.
  TiffRecipe cmyk;
  cmyk.colourSamples = 4;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cases.push_back({"CMYK", cmyk, 3});
  cmyk.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  cases.push_back({"CMYK and alpha", cmyk, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.recipe.bitsPerSample) + " bits" +
                 (c.recipe.tileWidth > 0 ? ", tiles" : ""));
    const Bytes file = WriteTiffFile(c.recipe);
    const std::vector<std::uint32_t> rgba = LibraryRgba(file);
    // An empty result means that the library itself could not decode the file; going on would
    // index an empty vector.
    ASSERT_FALSE(rgba.empty());
    const TDeepPicture picture = ReadOurs(file);
    ASSERT_EQ(picture.Channels(), c.channels);
    ASSERT_EQ(picture.Depth(), TSampleDepth::Bits8);
    for (int y = 0; y < c.recipe.height; ++y)
      for (int x = 0; x < c.recipe.width; ++x) {
        const std::uint32_t expected = rgba[std::size_t(y * c.recipe.width + x)];
        const double alpha = c.channels == 4 ? SampleOf(picture, x, y, 3) : 255;
        // The library's RGBA has the alpha multiplied into the colour, while our picture is
        // straight, so ours is multiplied before the two are compared. Without an alpha the sample
        // is taken as it is.
        const auto premultiplied = [&](int channel) {
          return c.channels == 4 ? std::round(SampleOf(picture, x, y, channel) * alpha / 255)
                                 : SampleOf(picture, x, y, channel);
        };
        // Without alpha nothing is rounded twice and the match must be exact. With alpha, dividing
        // and multiplying again may cost one step.
        ASSERT_NEAR(premultiplied(0), TIFFGetR(expected), c.channels == 4 ? 1 : 0) << x << "," << y;
        if (c.channels >= 3) {
          ASSERT_NEAR(premultiplied(1), TIFFGetG(expected), c.channels == 4 ? 1 : 0)
              << x << "," << y;
          ASSERT_NEAR(premultiplied(2), TIFFGetB(expected), c.channels == 4 ? 1 : 0)
              << x << "," << y;
        }
        if (c.channels == 4) {
          ASSERT_EQ(alpha, TIFFGetA(expected));
        }
      }
  }
}

// Large enough to be decoded on several threads, one open file each.
// Where ImageMagick, turning a picture upright (-auto-orient), shows each stored pixel of a
// picture of `width` x `height` whose Orientation tag is `orientation`: for each pixel seen, row
// by row, the stored column and row. Read from a file of 16-bit RGB whose red is the column and
// green the row.
std::vector<std::pair<int, int>> StoredPixelsSeenByImageMagick(int width, int height,
                                                               int orientation) {
  // The map comes from another program on purpose: a table of the eight orientations written here
  // could repeat a misreading in our reader. A mirrored picture (orientation 2) four pixels wide
  // starts with the pair 3,0, then 2,0.
  TempFolder folder;
  TIFF* tiff = TIFFOpen("index.tif", "w");
  if (tiff == nullptr) throw std::runtime_error("libtiff writes no index.tif");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
  std::vector<std::uint16_t> row(std::size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each pixel carries its own address. 16 bits are needed because 8 would wrap at 256, and
      // one of the pictures below is 300 rows high.
      row[std::size_t(x) * 3] = std::uint16_t(x);
      row[std::size_t(x) * 3 + 1] = std::uint16_t(y);
      row[std::size_t(x) * 3 + 2] = 0;
    }
    TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0);
  }
  // Closing writes the last strip and the directory, so it has to come before ImageMagick opens
  // the file.
  TIFFClose(tiff);
  const Bytes seen = DecodedByImageMagick("index.tif", "rgb", 16);
  std::vector<std::pair<int, int>> stored;
  // Six bytes a pixel, each sample with its low byte first: 0x2C, 0x01 is 44 + 256 = 300. Blue is
  // skipped, and an incomplete pixel at the end is dropped, which the caller notices by the size.
  for (std::size_t at = 0; at + 6 <= seen.size(); at += 6)
    stored.emplace_back(seen[at] | seen[at + 1] << 8, seen[at + 2] | seen[at + 3] << 8);
  return stored;
}

// Each file is read twice, with and without its orientation, and the two pictures are matched
// through ImageMagick's map. No expected sample is computed, so lossless strips, tiles, separate
// planes and palettes all go through the same check.
TEST(TiffFormat, TurnsAndMirrorsThePictureAsItsOrientationSays) {
  struct Case {
    const char* name;
    TiffRecipe recipe;
  };
  std::vector<Case> cases;
  TiffRecipe recipe;
  cases.push_back({"8-bit RGB in strips", recipe});
  recipe.rowsPerStrip = recipe.height;
  cases.push_back({"8-bit RGB in one strip", recipe});
  // A fresh recipe, so that nothing of the previous case leaks into this one. The tall palette
  // further down does build on the one before it.
  recipe = TiffRecipe();
  recipe.bitsPerSample = 16;
  recipe.colourSamples = 1;
  recipe.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  recipe.tileWidth = 32;
  recipe.tileHeight = 16;
  cases.push_back({"16-bit gray and alpha in tiles", recipe});
  recipe = TiffRecipe();
  recipe.bitsPerSample = 32;
  recipe.sampleFormat = SAMPLEFORMAT_IEEEFP;
  recipe.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  recipe.separatePlanes = true;
  cases.push_back({"float RGBA of associated alpha, planes apart", recipe});
  recipe = TiffRecipe();
  recipe.colourSamples = 1;
  recipe.palette = true;
  cases.push_back({"a palette, through the library's RGBA reader", recipe});
  recipe.rowsPerStrip = 200;
  recipe.height = 300;  // bands of the RGBA reader
  cases.push_back({"a tall palette, through the library's RGBA reader", recipe});

  for (int orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
    // ImageMagick is run once for each picture size and orientation, as the map depends on nothing
    // else. The cache lives inside the orientation loop because a map of one orientation is wrong
    // for the next.
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> seenBySize;
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(orientation));
      // operator[] makes an empty entry for a new size, and emptiness then means that it is still
      // to be filled. References into a std::map stay valid when later entries are added.
      std::vector<std::pair<int, int>>& stored = seenBySize[{c.recipe.width, c.recipe.height}];
      if (stored.empty())
        stored = StoredPixelsSeenByImageMagick(c.recipe.width, c.recipe.height, orientation);
      ASSERT_EQ(stored.size(), std::size_t(c.recipe.width) * std::size_t(c.recipe.height));
      // The baseline, whose pixels are taken to be in stored order. Orientation 0 is outside the
      // tag's range of 1 to 8, and the recipe is set anew for both reads because the cases are
      // reused for every orientation.
      c.recipe.orientation = 0;
      const TDeepPicture upright = ReadOurs(WriteTiffFile(c.recipe));
      c.recipe.orientation = orientation;
      const TDeepPicture seen = ReadOurs(WriteTiffFile(c.recipe));
      // Rows that are the stored columns: the picture turned a quarter.
      const bool turned = orientation >= ORIENTATION_LEFTTOP;
      // Orientations 5 to 8 swap the sides: 40 x 30 as stored is seen as 30 x 40.
      ASSERT_EQ(seen.Width(), turned ? upright.Height() : upright.Width());
      ASSERT_EQ(seen.Height(), turned ? upright.Width() : upright.Height());
      ASSERT_EQ(seen.Channels(), upright.Channels());
      ASSERT_EQ(seen.Depth(), upright.Depth());
      int differences = 0;
      for (int y = 0; y < seen.Height(); ++y)
        for (int x = 0; x < seen.Width(); ++x) {
          // The map is laid out row by row in the seen picture's width, not the stored one; with
          // the stored width a turned picture would be looked up along the wrong rows.
          const auto [storedX, storedY] =
              stored[std::size_t(y) * std::size_t(seen.Width()) + std::size_t(x)];
          for (int channel = 0; channel < seen.Channels(); ++channel)
            if (SampleOf(seen, x, y, channel) != SampleOf(upright, storedX, storedY, channel) &&
                differences++ < 5)
              ADD_FAILURE() << "seen at " << x << "," << y << " is not stored " << storedX << ","
                            << storedY;
        }
    }
  }
}

// The library keeps no Orientation beyond the eight: such a file is seen as stored.
TEST(TiffFormat, SeesAnOrientationOfNoMeaningAsStored) {
  TiffRecipe recipe;
  // PatchTag changes a tag that is already in the file, so a valid one is written first. Libtiff
  // will not set a 9 itself.
  recipe.orientation = ORIENTATION_TOPLEFT;
  Bytes file = WriteTiffFile(recipe);
  ASSERT_TRUE(PatchTag(file, TIFFTAG_ORIENTATION, 9));
  ExpectRecipeSamples(ReadOurs(file), recipe);
}

// 1100 x 700 gives 100 strips of 7 rows, or 9 x 6 tiles of 128. The last tiles reach past the
// picture, with 1100 - 1024 = 76 columns and 700 - 640 = 60 rows in use, so cropping at the edges
// is checked as well.
TEST(TiffFormat, ReadsALargePictureOnSeveralThreadsAsOnOne) {
  for (const bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    TiffRecipe recipe;
    recipe.width = 1100;
    recipe.height = 700;
    recipe.bitsPerSample = 16;
    recipe.compression = COMPRESSION_ADOBE_DEFLATE;
    recipe.rowsPerStrip = 7;
    if (tiled) recipe.tileWidth = recipe.tileHeight = 128;
    const Bytes file = WriteTiffFile(recipe);
    const TDeepPicture many = ReadOurs(file);
    ExpectRecipeSamples(many, recipe);
    // Holds the reads that follow to one thread while it lives. It has to come after the first
    // read, or both would run alone and the comparison would show nothing.
    const TThreadShare one(1);
    const TDeepPicture alone = ReadOurs(file);
    EXPECT_TRUE(std::equal(many.Bytes().begin(), many.Bytes().end(), alone.Bytes().begin(),
                           alone.Bytes().end()));
  }
}

TEST(TiffFormat, ReadsFromTheStreamsPosition) {
  const TiffRecipe recipe;
  const Bytes file = WriteTiffFile(recipe);
  // Offsets in a TIFF count from its own header, so with 21 bytes in front the reader must add the
  // stream's starting position to each of them. A reader that seeks from the start of the stream
  // would land in the wrong bytes.
  Bytes prefixed(21, 0x55);
  prefixed.insert(prefixed.end(), file.begin(), file.end());
  TMemoryStream stream(prefixed);
  stream.Seek(21);
  ExpectRecipeSamples(Tiff().read(stream), recipe);
}

// The failure's message begins so, and its kind is the message's (DeepFiles.h); the library's
// words go into the message, none to the standard error.
void ExpectRefused(const Bytes& file, const std::string& message) {
  // The capture has to be ended by GetCapturedStderr before the next one begins, so no early
  // return may come between them. This is why the checks here are EXPECT and not ASSERT.
  testing::internal::CaptureStderr();
  const std::string failure = DeepReadFailure(Tiff(), file);
  EXPECT_TRUE(failure.starts_with(message)) << failure;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Takes the file by value, so the callers' originals stay whole and patches can be nested. A
// missing tag throws, since the case would otherwise run on an unchanged file.
Bytes Patched(Bytes file, std::uint16_t tag, std::uint32_t value) {
  if (!PatchTag(file, tag, value)) throw std::logic_error("no tag " + std::to_string(tag));
  return file;
}

TEST(TiffFormat, RefusesHostileHeadersAndCutFiles) {
  // With a single strip, its offset stands in the directory entry itself, so patching that tag
  // moves the strip. With several strips the entry would point to a table of offsets instead.
  TiffRecipe plain;
  plain.rowsPerStrip = 40;  // one strip
  const Bytes file = WriteTiffFile(plain);
  TiffRecipe deflated = plain;
  deflated.compression = COMPRESSION_ADOBE_DEFLATE;
  const Bytes deflatedFile = WriteTiffFile(deflated);
  TiffRecipe tiled;
  tiled.tileWidth = tiled.tileHeight = 16;
  const Bytes tiledFile = WriteTiffFile(tiled);
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // The expected message tells three kinds of refusal apart. Sizes that would need too much
  // memory, such as 10^12 pixels or a tile of 2^32, are a lack of resources. Data that ends too
  // early is a read error, even for an empty file. Data that is present but makes no sense is a
  // TIFF error: the spoilt Deflate strip starts at byte 11, inside the file, where there is no
  // Deflate stream.
  const Case cases[] = {
      {"a million pixels a side",
       Patched(Patched(file, TIFFTAG_IMAGEWIDTH, 1000000), TIFFTAG_IMAGELENGTH, 1000000),
       "Out of system resources"},
      {"wider than a deep picture may be", Patched(file, TIFFTAG_IMAGEWIDTH, 1u << 21),
       "Out of system resources"},
      {"tiles of 65536 x 65536 in a small picture",
       Patched(Patched(tiledFile, TIFFTAG_TILEWIDTH, 65536), TIFFTAG_TILELENGTH, 65536),
       "Out of system resources"},
      {"a thousand samples a pixel", Patched(file, TIFFTAG_SAMPLESPERPIXEL, 1000), "TIFF error: "},
      {"a strip past the end", Patched(file, TIFFTAG_STRIPOFFSETS, 1u << 30), "Stream read error"},
      {"a spoilt Deflate strip", Patched(deflatedFile, TIFFTAG_STRIPOFFSETS, 11), "TIFF error: "},
      {"no width", Patched(file, TIFFTAG_IMAGEWIDTH, 0), "TIFF error: "},
      {"an unknown compression", Patched(file, TIFFTAG_COMPRESSION, 12345), "TIFF error: "},
      {"cut in the directory", Bytes(file.begin(), file.end() - 30), "Stream read error"},
      {"cut in the samples", Bytes(tiledFile.begin(), tiledFile.begin() + 200),
       "Stream read error"},
      {"the signature alone", Bytes(file.begin(), file.begin() + 4), "Stream read error"},
      {"empty", Bytes(), "Stream read error"},
      {"no signature", Bytes(40, 'x'), "TIFF error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.file, c.message);
  }
}

// --- The writer.

TDeepPicture PatternPicture(int width, int height, int channels, TSampleDepth depth) {
  TDeepPicture picture(width, height, channels, depth,
                       IsFloatDepth(depth) ? TTransfer::Linear : TTransfer::Srgb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = std::size_t(x * channels + c);
        // Scrambles the position so that neighbouring samples differ irregularly. Only its top
        // bits are used, 0 to 7 for 8-bit samples and 0 to 63 for 16-bit ones, which leaves a
        // gradient with a little noise on it.
        const std::uint32_t hash =
            std::uint32_t(x) * 2654435761u ^ std::uint32_t(y * 40503 + c * 9973);
        switch (depth) {
          case TSampleDepth::Bits8:
            // The remainder is taken before the exclusive or, which changes the low three bits at
            // most: column 10, row 2, channel 1 gives 10 + 6 + 60 = 76 and ends between 72 and 79.
            picture.Row<std::uint8_t>(y)[at] =
                std::uint8_t((x + y * 3 + c * 60) % 256 ^ (hash >> 29));
            break;
          case TSampleDepth::Bits16:
            // The cast wraps at 65536: column 1000 alone gives 97000, stored as 31464. The samples
            // therefore reach across the whole range.
            picture.Row<std::uint16_t>(y)[at] =
                std::uint16_t(x * 97 + y * 311 + c * 20000 + (hash >> 26));
            break;
          default: {
            // The wave stays between 0.1 and 0.9; the next two lines add one large value and
            // scattered negative ones, which must not be clipped on the way. 33664 is a multiple
            // of 32, the step of halves at that size, so Half holds it exactly.
            float value = 0.5F + 0.4F * std::sin(0.05F * float(x + c)) * std::cos(0.07F * float(y));
            if (x == 3 && y == 2) value = 33664.0F;
            if ((x + y) % 41 == 0) value = -0.5F;
            picture.Row<float>(y)[at] =
                depth == TSampleDepth::Half ? float(Imath::half(value)) : value;
          }
        }
      }
  return picture;
}

// The library's decode of a file: every sample of every row as a double, and the tags.
struct LibraryDecode {
  // The defaults matter: a file that does not open leaves the compression at 0, and a codec
  // without a predictor leaves that field at PREDICTOR_NONE, because TIFFGetField does not touch
  // its argument for a tag that is not there.
  std::uint16_t compression = 0, predictor = PREDICTOR_NONE, samples = 0, bits = 0, format = 0,
                photometric = 0;
  std::vector<std::uint16_t> extras;
  std::string xmp;
  std::vector<double> values;
};

LibraryDecode DecodeWithLibrary(const Bytes& bytes) {
  TempFolder folder;
  WriteFileBytes("file.tif", bytes);
  LibraryDecode decode;
  TIFF* tiff = TIFFOpen("file.tif", "r");
  if (tiff == nullptr) return decode;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &decode.compression);
  TIFFGetField(tiff, TIFFTAG_PREDICTOR, &decode.predictor);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &decode.samples);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &decode.bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &decode.format);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &decode.photometric);
  std::uint16_t extraCount = 0;
  std::uint16_t* extras = nullptr;
  // The pointers that TIFFGetField returns for the extras, and for the XMP below, belong to the
  // open file, so their contents are copied before TIFFClose.
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) == 1)
    decode.extras.assign(extras, extras + extraCount);
  std::uint32_t xmpSize = 0;
  const char* xmp = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &xmpSize, &xmp) == 1) decode.xmp.assign(xmp, xmpSize);
  std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize64(tiff)));
  for (std::uint32_t y = 0; y < height; ++y) {
    // A row that fails ends the decode with too few values; the caller checks their number before
    // it indexes them.
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) break;
    const std::size_t count = std::size_t(width) * decode.samples;
    for (std::size_t s = 0; s < count; ++s) {
      if (decode.bits == 8) {
        decode.values.push_back(row[s]);
      } else if (decode.bits == 16) {
        // The row is a byte buffer, so wider samples are copied out instead of read through a cast
        // pointer. Libtiff has already put them in the machine's byte order.
        std::uint16_t value;
        std::memcpy(&value, row.data() + 2 * s, 2);
        decode.values.push_back(value);
      } else {
        float value;
        std::memcpy(&value, row.data() + 4 * s, 4);
        decode.values.push_back(value);
      }
    }
  }
  TIFFClose(tiff);
  return decode;
}

// Every compression that the writer takes (Deflate by default), in strips that the library
// decodes to the picture's samples.
TEST(TiffFormat, WritesStripsOfEveryCompressionThatTheLibraryReads) {
  ASSERT_EQ(Tiff().compressions.front(), "deflate");
  for (const std::string_view name : {"deflate", "lzw", "packbits", "none"})
    EXPECT_NE(std::find(Tiff().compressions.begin(), Tiff().compressions.end(), name),
              Tiff().compressions.end())
        << name;
  for (const std::string_view name : Tiff().compressions)
    for (const TSampleDepth depth :
         {TSampleDepth::Bits8, TSampleDepth::Bits16, TSampleDepth::Half, TSampleDepth::Float})
      for (int channels = 1; channels <= 4; ++channels) {
        // The library's predictor goes before every compression but these.
        const bool predicts = name != "packbits" && name != "none";
        SCOPED_TRACE(std::string(name) + ", " + std::string(DepthName(depth)) + ", " +
                     std::to_string(channels) + " channels");
        // Tall enough for several strips of 1 MiB and a partial one.
        const TDeepPicture picture = PatternPicture(1023, 300, channels, depth);
        // Deflate is asked for by an empty name, so that the default is tested in its place; the
        // other compressions go by name.
        const Bytes file =
            WriteOurs(picture, 0, "<x:xmpmeta/>", name == "deflate" ? std::string_view() : name);
        const LibraryDecode decode = DecodeWithLibrary(file);
        const bool floating = IsFloatDepth(depth);
        EXPECT_EQ(decode.compression, LibraryCompressionNamed(name));
        // 0 is what DecodeWithLibrary leaves when the file does not open, so this keeps an unknown
        // name and an unreadable file from agreeing on 0.
        EXPECT_NE(decode.compression, 0);
        EXPECT_EQ(decode.predictor, !predicts  ? PREDICTOR_NONE
                                    : floating ? PREDICTOR_FLOATINGPOINT
                                               : PREDICTOR_HORIZONTAL);
        EXPECT_EQ(decode.samples, channels);
        // Halves are written as 32-bit floats, so Half and Float pictures give the same kind of
        // file, and both read back as Float further down.
        EXPECT_EQ(decode.bits, floating ? 32 : StoredSampleBytes(depth) * 8);
        EXPECT_EQ(decode.format, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        EXPECT_EQ(decode.photometric, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        // Two and four channels are gray and RGB with a straight alpha, which TIFF has to declare
        // as an extra sample; one and three have none.
        EXPECT_EQ(decode.extras, channels % 2 == 0
                                     ? std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA}
                                     : std::vector<std::uint16_t>{});
        EXPECT_EQ(decode.xmp, "<x:xmpmeta/>");
        // Stops a short decode before the loops index past its end.
        ASSERT_EQ(decode.values.size(), picture.RowSamples() * 300);
        int differences = 0;
        for (int y = 0; y < 300; ++y)
          for (int x = 0; x < 1023; ++x)
            for (int c = 0; c < channels; ++c) {
              const double expected = SampleOf(picture, x, y, c);
              const double got =
                  decode.values[(std::size_t(y) * 1023 + std::size_t(x)) * std::size_t(channels) +
                                std::size_t(c)];
              if (got != expected && differences++ < 5)
                ADD_FAILURE() << c << " at " << x << "," << y << ": " << got << " not " << expected;
            }
        // Our own reader gets a coarser look, a grid of 9 rows by 25 columns in the last channel,
        // as every sample has just been checked through the library.
        const TDeepPicture back = ReadOurs(file);
        EXPECT_EQ(back.Depth(), floating ? TSampleDepth::Float : depth);
        EXPECT_EQ(back.Transfer(), floating ? TTransfer::Linear : TTransfer::Srgb);
        for (int y = 0; y < 300; y += 37)
          for (int x = 0; x < 1023; x += 41)
            ASSERT_EQ(SampleOf(back, x, y, channels - 1), SampleOf(picture, x, y, channels - 1));
      }
}

// ImageMagick, a reader apart from libtiff's own tools, reads our 8- and 16-bit files sample
// for sample.
TEST(TiffFormat, ImageMagickReadsWhatWeWrite) {
  for (const std::string_view compression : Tiff().compressions)
    for (const TSampleDepth depth : {TSampleDepth::Bits8, TSampleDepth::Bits16})
      for (const int channels : {1, 4}) {
        SCOPED_TRACE(std::string(compression) + ", " + std::string(DepthName(depth)) + ", " +
                     std::to_string(channels) + " channels");
        const TDeepPicture picture = PatternPicture(301, 257, channels, depth);
        TempFolder folder;
        WriteFileBytes("ours.tif", WriteOurs(picture, 0, {}, compression));
        // Raw samples, least significant byte first: as the picture's.
        const Bytes samples = DecodedByImageMagick("ours.tif", channels == 1 ? "gray" : "rgba",
                                                   int(StoredSampleBytes(depth) * 8));
        // The form of std::equal that takes both ends also compares the lengths, so missing or
        // surplus samples fail as well.
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), picture.Bytes().begin(),
                               picture.Bytes().end()));
      }
}

// The samples come to 700 * 900 * 3 * 4 bytes, about 7.2 MiB, which makes several strips to share
// out. Whatever order the threads finish in, the strips must end up in the same places with the
// same bytes.
TEST(TiffFormat, WritesTheSameFileOnAnyNumberOfThreads) {
  const TDeepPicture picture = PatternPicture(700, 900, 3, TSampleDepth::Float);
  for (const std::string_view compression : Tiff().compressions) {
    SCOPED_TRACE(compression);
    EXPECT_EQ(WriteOurs(picture, 1, {}, compression), WriteOurs(picture, 7, {}, compression));
  }
}

TEST(TiffFormat, RefusesAnUnknownCompression) {
  // The message lists the writer's compressions in the entry's own order, so the expected text is
  // built from that list and stays right when one is added.
  std::string names;
  for (const std::string_view name : Tiff().compressions)
    names += (names.empty() ? "" : ", ") + std::string(name);
  try {
    WriteOurs(PatternPicture(4, 3, 3, TSampleDepth::Bits8), 0, {}, "piz");
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    ADD_FAILURE() << "written";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "TIFF error: no compression is named \"piz\" (the writer's are " + names + ")");
  }
}

// Byte order and BigTIFF each change the header, which makes four signatures. 16 bytes hold the
// whole header of a BigTIFF, the longer of the two, and the lookup must manage with them.
TEST(TiffFormat, KnowsItsSignatures) {
  for (const bool bigEndian : {false, true})
    for (const bool bigTiff : {false, true}) {
      TiffRecipe recipe;
      recipe.bigEndian = bigEndian;
      recipe.bigTiff = bigTiff;
      const Bytes file = WriteTiffFile(recipe);
      EXPECT_EQ(DeepFormatOfContent(std::span(file).first(16)), &Tiff());
    }
  const std::uint8_t exr[] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  EXPECT_NE(DeepFormatOfContent(exr), &Tiff());
  // The lookup has to ignore case and to know both spellings; "tif" comes first in the entry's
  // list.
  EXPECT_EQ(DeepFormatOfExtension("TIF"), &Tiff());
  EXPECT_EQ(DeepFormatOfExtension("tiff"), &Tiff());
  EXPECT_EQ(Tiff().extensions.front(), "tif");
}

}  // namespace
