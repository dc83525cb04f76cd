// The Radiance reader and writer against two independent decoders: stb_image's, which keeps
// samples above 1 (and decodes RGBE exactly as we do), and ImageMagick's, which clamps them to
// 1 but reads and writes files of its own making.

#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DeepFiles.h"
#include "ImageMagick.h"
#include "TempFolder.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Looks the format up in the program's table by name. A missing entry throws here, so the test
// that asked fails with a message instead of going through a null pointer.
const TDeepFormat& Hdr() {
  const TDeepFormat* format = DeepFormatNamed("hdr");
  if (format == nullptr) throw std::logic_error("no hdr format");
  return *format;
}

// Encodes the whole file in memory. The thread count goes straight into the options, so that a
// test can encode one picture with different counts and compare the bytes.
Bytes Written(const TDeepPicture& picture, int threads = 0) {
  TDeepWriteOptions options;
  options.threads = threads;
  return WriteDeep(Hdr(), picture, options);
}

TDeepPicture Read(const Bytes& bytes) {
  return ReadDeep(Hdr(), bytes);
}

Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

// The first piece is taken by value and grown, so a caller's header or runs stay as they were and
// can be joined again into another file.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A sky from 0 to 1, a sun thousands of times brighter, black, runs of one colour (which the
// writer encodes as runs) and noise (which it cannot).
TDeepPicture Scene(int width, int height) {
  TDeepPicture scene(width, height, 3, TSampleDepth::Float, TTransfer::Linear);
  // The seed comes from the size alone, so two scenes of one size hold the same samples and a
  // failure repeats on the next run.
  std::mt19937 random(width * 7919 + height);
  std::uniform_real_distribution<float> noise(0.0F, 1.0F);
  for (int y = 0; y < height; ++y) {
    const std::span<float> row = scene.Row<float>(y);
    for (int x = 0; x < width; ++x) {
      float* pixel = &row[3 * std::size_t(x)];
      // Five upright strips, moved by one with each row. Of 300 pixels, x = 130 gives 130 * 5 /
      // 300 = 2 in row 0 and band 3 in row 1. One pixel wide, the band is y % 5, so five rows go
      // through all of them.
      const int band = (x * 5 / std::max(1, width) + y) % 5;
      if (band == 0) {
        pixel[0] = pixel[1] = pixel[2] = 0;
      } else if (band == 1) {
        // The largest component sets the step for all three: 33664 lies below 2^16, so the step is
        // 2^16 / 256 = 256, and the colour reads back as 131, 117 and 97 steps, or 33536, 29952
        // and 24832.
        pixel[0] = 33664.0F;
        pixel[1] = 30000.0F;
        pixel[2] = 25000.0F;
      } else if (band == 2) {
        // Exact in RGBE: 0.75 gives a step of 1/256, and the mantissas are 64, 128 and 192. The
        // strip is one colour from end to end, which makes the runs.
        pixel[0] = 0.25F;
        pixel[1] = 0.5F;
        pixel[2] = 0.75F;
      } else {
        // Band 4 keeps the noise as drawn and band 3 takes a hundredth of it, so neighbouring
        // strips also differ in their exponents.
        for (int c = 0; c < 3; ++c) pixel[c] = noise(random) * (band == 4 ? 1.0F : 0.01F);
      }
    }
  }
  return scene;
}

// stb_image's decode: width, height and float RGB.
std::vector<float> DecodedByStb(const Bytes& bytes, int& width, int& height) {
  int channels = 0;
  float* samples =
      stbi_loadf_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 3);
  // On failure stb returns null and leaves its reason in a call of its own. Thrown here, it ends
  // the test before the width and height are used.
  if (samples == nullptr) throw std::runtime_error(std::string("stb: ") + stbi_failure_reason());
  // The samples belong to stb, so they are copied into a vector before its buffer is freed.
  std::vector<float> decoded(samples, samples + std::size_t(width) * std::size_t(height) * 3);
  stbi_image_free(samples);
  return decoded;
}

// Rows are laid end to end from the top, so sample c of pixel (x, y) is at 3 * (y * width + x) + c
// in a picture of three channels. That is the layout of stb's decode too, and the two compare
// directly.
std::vector<float> Samples(const TDeepPicture& picture) {
  std::vector<float> samples;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::span<const float> row = picture.Row<float>(y);
    samples.insert(samples.end(), row.begin(), row.end());
  }
  return samples;
}

// Checks our samples against ImageMagick's 16-bit decode of the same file, which clamps to 1.
void ExpectImageMagickAgrees(const std::vector<float>& ours, const Bytes& imageMagick) {
  // Two bytes for each of our samples. The loop below indexes ImageMagick's bytes by our count, so
  // another size must stop the helper here; the calling test itself goes on.
  ASSERT_EQ(imageMagick.size(), 2 * ours.size());
  int differing = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // The low byte comes first: 0x34, 0x12 is 0x1234. The shift binds tighter than the bitwise or.
    const int theirs = imageMagick[2 * i] | imageMagick[2 * i + 1] << 8;
    const double expected = std::min(double(ours[i]), 1.0) * 65535.0;
    // One step of 65535 is allowed for rounding. The counter goes up for every sample further off,
    // but only the first five are printed, so a picture that is wrong throughout doesn't flood the
    // log; the check after the loop still sees the full count.
    if (std::abs(expected - theirs) > 1.0 && differing++ < 5)
      ADD_FAILURE() << "sample " << i << ": ours " << ours[i] << ", ImageMagick's " << theirs;
  }
  EXPECT_EQ(differing, 0);
}

TEST(RadianceHdr, WritesWhatStbAndImageMagickReadBack) {
  TempFolder folder;
  // Scanlines of 1 to 7 pixels and from 32768 are flat, the others run-length encoded.
  for (const int width : {1, 7, 8, 127, 300, 32767, 32768}) {
    SCOPED_TRACE("width " + std::to_string(width));
    // Five rows take even a scene one pixel wide through all its bands. Wide scenes have every
    // band in each row, and two rows keep them small.
    const int height = width > 1000 ? 2 : 5;
    const TDeepPicture scene = Scene(width, height);
    const Bytes file = Written(scene);
    const TDeepPicture ours = Read(file);
    // Asserted before any sample is compared: the loops below index our samples by the count of
    // those written.
    ASSERT_EQ(ours.Width(), width);
    ASSERT_EQ(ours.Height(), height);
    ASSERT_EQ(ours.Channels(), 3);
    EXPECT_EQ(ours.Transfer(), TTransfer::Linear);

    int stbWidth = 0;
    int stbHeight = 0;
    const std::vector<float> stb = DecodedByStb(file, stbWidth, stbHeight);
    EXPECT_EQ(stbWidth, width);
    EXPECT_EQ(stbHeight, height);
    // Exact equality, with no tolerance: both sides multiply the same mantissas by the same power
    // of two. Compared inside EXPECT_TRUE, a mismatch prints the text given here and not the
    // samples.
    EXPECT_TRUE(stb == Samples(ours)) << "stb decodes other samples";

    // Each colour within the precision of RGBE, a 1/128 step of its largest component at the
    // most, and never above the colour written (the mantissas are truncated).
    const std::vector<float> written = Samples(scene);
    const std::vector<float> read = Samples(ours);
    for (std::size_t pixel = 0; pixel < written.size(); pixel += 3) {
      const float largest = std::max({written[pixel], written[pixel + 1], written[pixel + 2]});
      for (std::size_t c = pixel; c < pixel + 3; ++c) {
        ASSERT_LE(read[c], written[c]) << "sample " << c;
        // The largest mantissa lies from 128 to 255, so one step is at most 1/128 of the largest
        // component. For the sun's red, 33664 reads back as 33536: 128 less, where 33664 / 128 =
        // 263 is allowed.
        ASSERT_GE(read[c], written[c] - largest / 128) << "sample " << c;
      }
    }

    // convert takes pictures up to 16384 pixels a side.
    if (width > 16384) continue;
    WriteFileBytes("scene.hdr", file);
    // ImageMagick's decode is held against what we read from the file, not against the scene, so
    // the precision lost in RGBE plays no part in the tolerance.
    ExpectImageMagickAgrees(read, DecodedByImageMagick("scene.hdr", "rgb", 16));
  }
}

TEST(RadianceHdr, ReadsWhatImageMagickWrites) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::vector<std::string> make;
  };
  // Five pixels a row is below the eight from which scanlines may be run-length encoded, and forty
  // is above it, so both forms come from a foreign writer. The plasma's seed is fixed, which keeps
  // its picture the same on each run.
  const Case cases[] = {
      {"plasma, flat scanlines", {"-size", "5x9", "-seed", "7", "plasma:fractal"}},
      {"plasma, run-length scanlines", {"-size", "40x9", "-seed", "7", "plasma:fractal"}},
      {"gradient, long runs", {"-size", "300x6", "gradient:red-blue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the table is const: the output's name goes last, after the arguments that make
    // the picture.
    std::vector<std::string> arguments = c.make;
    arguments.push_back("made.hdr");
    RunConvert(arguments);
    const Bytes file = ReadFileBytes("made.hdr");
    const TDeepPicture ours = Read(file);
    ExpectImageMagickAgrees(Samples(ours), DecodedByImageMagick("made.hdr", "rgb", 16));
    int width = 0;
    int height = 0;
    EXPECT_TRUE(DecodedByStb(file, width, height) == Samples(ours));
  }
}

// RGBE pixels of a picture, each byte chosen, none that marks a run-length scanline (2, 2) or
// repeats the pixel before (1, 1, 1).
struct RgbeGrid {
  int width;
  int height;
  Bytes pixels;  // four bytes a pixel, top row first

  const std::uint8_t* At(int x, int y) const {
    // Rows lie without padding: in a grid 9 wide, pixel (2, 1) begins at byte 4 * (1 * 9 + 2) =
    // 44. The pointer is into the grid's own bytes and holds while they stay in place.
    return &pixels[4 * (std::size_t(y) * std::size_t(width) + std::size_t(x))];
  }
};

RgbeGrid Grid(int width, int height) {
  RgbeGrid grid{width, height, Bytes(4 * std::size_t(width) * std::size_t(height))};
  std::mt19937 random(99);
  // The remainder runs from 0 to 252, so a byte is 3 to 255. No byte can be 0, 1 or 2: no exponent
  // says black, and neither mark can turn up by chance.
  for (std::uint8_t& byte : grid.pixels) byte = static_cast<std::uint8_t>(3 + random() % 253);
  return grid;
}

// A file of the grid with flat scanlines in the order that the resolution line gives.
Bytes FlatFile(const RgbeGrid& grid, const std::string& header, const std::string& resolution) {
  // The header handed in ends its last line itself, so the line break added here makes the empty
  // line that closes it. The resolution line follows.
  Bytes file = Text(header + "\n" + resolution + "\n");
  // The letter after the first sign names the axis that steps from scanline to scanline. With Y
  // first a scanline is a row, with X first it is a column.
  const bool rows = resolution[1] == 'Y';
  const bool topDown = resolution.find("-Y") != std::string::npos;
  const bool leftToRight = resolution.find("+X") != std::string::npos;
  const int scanlines = rows ? grid.height : grid.width;
  const int length = rows ? grid.width : grid.height;
  for (int s = 0; s < scanlines; ++s) {
    for (int j = 0; j < length; ++j) {
      int x = rows ? j : s;
      int y = rows ? s : j;
      // Mirrors the coordinate where the axis runs the other way. For "-X 9 +Y 5" on the 9 x 5
      // grid there are nine scanlines of five pixels, and the first pixel written is (8, 4), the
      // bottom right one.
      if (!leftToRight) x = grid.width - 1 - x;
      if (!topDown) y = grid.height - 1 - y;
      file.insert(file.end(), grid.At(x, y), grid.At(x, y) + 4);
    }
  }
  return file;
}

const std::string kHeader = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";

TEST(RadianceHdr, ReadsEveryScanOrder) {
  // Rows of 9 pixels may be run-length encoded, and are read as flat ones when not; columns of
  // 5 are always flat.
  const RgbeGrid grid = Grid(9, 5);
  // The usual order is the reference for all the others, so it is itself checked against stb's
  // decode first.
  const TDeepPicture usual = Read(FlatFile(grid, kHeader, "-Y 5 +X 9"));
  int width = 0;
  int height = 0;
  ASSERT_TRUE(DecodedByStb(FlatFile(grid, kHeader, "-Y 5 +X 9"), width, height) == Samples(usual));
  for (const char* resolution : {"+Y 5 +X 9", "-Y 5 -X 9", "+Y 5 -X 9", "-X 9 -Y 5", "+X 9 -Y 5",
                                 "-X 9 +Y 5", "+X 9 +Y 5", "-Y  5\t+X 9 "}) {
    SCOPED_TRACE(resolution);
    const TDeepPicture read = Read(FlatFile(grid, kHeader, resolution));
    // Where X is named first its count is still the width: "-X 9 -Y 5" must not give a picture 5
    // wide and 9 high.
    ASSERT_EQ(read.Width(), 9);
    ASSERT_EQ(read.Height(), 5);
    EXPECT_TRUE(Samples(read) == Samples(usual));
  }
}

TEST(RadianceHdr, ReadsOldStyleRuns) {
  // A scanline of 300: A, A repeated 10 times, B, B repeated 1 + 256 times (a run after a run
  // counts in 256s), then 31 pixels of their own.
  const RgbeGrid grid = Grid(31, 1);
  const Bytes a = {200, 100, 50, 130};
  const Bytes b = {10, 250, 30, 120};
  Bytes expanded;
  Bytes runs;
  const auto put = [](Bytes& into, const Bytes& pixel, int times) {
    for (int i = 0; i < times; ++i) into.insert(into.end(), pixel.begin(), pixel.end());
  };
  put(expanded, a, 11);
  // B itself, one repeat from the first run and 1 * 256 from the second: 258. With the 11 of A and
  // the 31 of the grid the scanline is 300 long.
  put(expanded, b, 258);
  expanded.insert(expanded.end(), grid.pixels.begin(), grid.pixels.end());
  runs = Joined(a, {1, 1, 1, 10});
  runs = Joined(runs, b);
  // Two run pixels in a row, both with the count 1. The first counts singly, and the second is
  // shifted by eight bits.
  runs = Joined(runs, {1, 1, 1, 1, 1, 1, 1, 1});
  runs = Joined(runs, grid.pixels);
  const Bytes header = Text(kHeader + "\n-Y 2 +X 300\n");
  // Two rows, so that a row's runs begin afresh in the next.
  const TDeepPicture read = Read(Joined(Joined(header, runs), runs));
  const TDeepPicture flat = Read(Joined(Joined(header, expanded), expanded));
  EXPECT_TRUE(Samples(read) == Samples(flat));
  // By hand, so that the two files can't agree on a wrong value: A's red is 200 / 64 = 3.125. The
  // next line takes the last B, pixel 11 + 258 - 1 = 268, and its green of 250 / 65536.
  EXPECT_EQ(read.Row<float>(1)[0], 200.0F * std::ldexp(1.0F, 130 - 136));
  EXPECT_EQ(read.Row<float>(1)[3 * 268 + 1], 250.0F * std::ldexp(1.0F, 120 - 136));
}

TEST(RadianceHdr, HeaderLinesAndSignaturesRead) {
  const Bytes pixels = {200, 100, 50, 130, 128, 64, 32, 140, 0, 0, 0, 0};
  // A mantissa is worth 2^(exponent - 136): 130 divides by 64 and 140 multiplies by 16. The third
  // pixel's exponent 0 is black.
  const std::vector<float> expected = {
      200.0F / 64, 100.0F / 64, 50.0F / 64, 128.0F * 16, 64.0F * 16, 32.0F * 16, 0, 0, 0};
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"usual", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"},
      {"RGBE signature", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n"},
      {"no format line", "#?RADIANCE\n\n"},
      {"exposure ignored", "#?RADIANCE\nEXPOSURE=4.5\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=2\n\n"},
      {"comments and other lines",
       "#?RADIANCE\n# made by hand\nGAMMA=1\nSOFTWARE=x\nPRIMARIES= 0 0 0 0 0 0 0 0\n"
       "FORMAT=32-bit_rle_rgbe  \n\n"},
      {"lines ending in CR LF", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDeepPicture read = Read(Joined(Text(c.header + "-Y 1 +X 3\n"), pixels));
    // Exact equality also shows that the exposure lines change nothing: any factor taken from them
    // would move the first sample off 3.125.
    EXPECT_TRUE(Samples(read) == expected);
  }
}

TEST(RadianceHdr, RefusesWhatItCannotRead) {
  const Bytes pixel = {200, 100, 50, 130};
  const auto file = [&](const std::string& head, const Bytes& data) {
    return Joined(Text(head), data);
  };
  Bytes pixels3;
  for (int i = 0; i < 3; ++i) pixels3 = Joined(pixels3, pixel);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const std::string usual = kHeader + "\n";
  // The counts pass the scanline by little or much: a literal of 5 after a run of 4 makes 9 where
  // 8 fit; one pixel and an old-style run of 3 makes 4 where 3 fit; and the runs 1 and 2 * 256
  // after a pixel make 514 where 300 fit.
  const Case cases[] = {
      {"another signature", file("#?RADIANCEX\n\n-Y 1 +X 1\n", pixel),
       "HDR error: not a Radiance picture: it begins with '#?RADIANCEX'"},
      {"XYZE samples", file("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n", pixel),
       "HDR error: the picture holds CIE XYZ samples (FORMAT=32-bit_rle_xyze), which are not "
       "read: convert it to RGB first (Radiance's ra_xyze -r)"},
      {"unknown format", file("#?RADIANCE\nFORMAT=16-bit\n\n-Y 1 +X 1\n", pixel),
       "HDR error: unknown sample format '16-bit'"},
      {"resolution of three parts", file(usual + "-Y 1 +X\n", pixel),
       "HDR error: the resolution line '-Y 1 +X' is not of the form -Y <height> +X <width>"},
      {"one axis twice", file(usual + "-Y 1 +Y 1\n", pixel),
       "HDR error: the resolution line '-Y 1 +Y 1' is not of the form -Y <height> +X <width>"},
      {"a sign missing", file(usual + "Y 1 +X 1\n", pixel),
       "HDR error: the resolution line 'Y 1 +X 1' is not of the form -Y <height> +X <width>"},
      {"a negative count", file(usual + "-Y -1 +X 1\n", pixel),
       "HDR error: the resolution line '-Y -1 +X 1' has no count where it needs one"},
      {"no pixels", file(usual + "-Y 0 +X 5\n", pixel),
       "HDR error: the resolution line '-Y 0 +X 5' gives a picture of no pixels"},
      {"a run past the scanline",
       file(usual + "-Y 1 +X 8\n",
            {2, 2, 0, 8, 0x80 + 9, 7, 0x80 + 8, 7, 0x80 + 8, 7, 0x80 + 8, 7}),
       "HDR error: run-length data runs past the end of a scanline"},
      {"a literal past the scanline",
       file(usual + "-Y 1 +X 8\n", {2, 2, 0, 8, 0x80 + 4, 7, 5, 1, 2, 3, 4, 5}),
       "HDR error: run-length data runs past the end of a scanline"},
      {"a scanline of another length", file(usual + "-Y 1 +X 8\n", {2, 2, 0, 9, 0x80 + 8, 7}),
       "HDR error: a run-length scanline of 9 pixels where the picture's are 8"},
      {"an old-style run first", file(usual + "-Y 1 +X 3\n", {1, 1, 1, 2, 9, 9, 9, 9}),
       "HDR error: a scanline begins with a run that repeats the pixel before it"},
      {"an old-style run first where a run-length mark may be",
       file(usual + "-Y 1 +X 8\n", {1, 1, 1, 7, 9, 9, 9, 9}),
       "HDR error: a scanline begins with a run that repeats the pixel before it"},
      {"an old-style run past the scanline",
       file(usual + "-Y 1 +X 3\n", Joined(pixel, {1, 1, 1, 3})),
       "HDR error: run-length data runs past the end of a scanline"},
      {"old-style runs that multiply past the scanline",
       file(usual + "-Y 1 +X 300\n", Joined(pixel, {1, 1, 1, 1, 1, 1, 1, 2})),
       "HDR error: run-length data runs past the end of a scanline"},
      {"a header of more than 1 MiB", Text("#?RADIANCE\n" + std::string(1 << 20, 'x')),
       "HDR error: the header goes on past 1 MiB"},
      {"a picture beyond the store", file(usual + "-Y 1048576 +X 1048576\n", pixels3),
       "Out of system resources"},
      {"a side beyond the largest", file(usual + "-Y 1 +X 1048577\n", pixels3),
       "Out of system resources"},
      {"a count of ten digits", file(usual + "-Y 1 +X 1234567890\n", pixels3),
       "HDR error: the resolution line '-Y 1 +X 1234567890' has no count where it needs one"},
      // 12 GB by the header, in a file of 40 bytes: refused as cut before the store is made.
      {"more scanlines than the file has bytes", file(usual + "-Y 1048576 +X 1024\n", pixels3),
       "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeepReadFailure(Hdr(), c.bytes), c.message);
  }
}

TEST(RadianceHdr, EveryCutOfAFileIsAReadError) {
  // Twenty pixels wide, so the scanlines are run-length encoded and the cuts fall in marks, counts
  // and literals as well as in the header. The uncut file must read, or the throws below would
  // prove nothing.
  const Bytes file = Written(Scene(20, 3));
  ASSERT_NO_THROW(Read(file));
  // From the empty file to one that lacks its last byte.
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    EXPECT_THROW(Read(Bytes(file.begin(), file.begin() + std::ptrdiff_t(length))), EReadError);
  }
}

TEST(RadianceHdr, WritesEveryDepthAndLayoutAsRgb) {
  // Integer samples as they are (value / full value, no curve), gray repeated, alpha left out.
  TDeepPicture gray(9, 2, 2, TSampleDepth::Bits8);
  TDeepPicture rgba(9, 2, 4, TSampleDepth::Bits16);
  TDeepPicture half(9, 2, 3, TSampleDepth::Half, TTransfer::Linear);
  for (int y = 0; y < 2; ++y) {
    // Even samples are gray and odd ones alpha. The largest gray is 10 * 16 + 1 = 161, so nothing
    // wraps in eight bits, and y sets the two rows apart.
    for (std::size_t i = 0; i < gray.RowSamples(); ++i)
      gray.Row<std::uint8_t>(y)[i] = static_cast<std::uint8_t>(i % 2 ? 7 : 10 * i + y);
    // Alpha is 0 throughout: a writer that multiplied the colours by it would give black. The
    // largest colour is 1000 * 34 + 1 = 34001, within sixteen bits.
    for (std::size_t i = 0; i < rgba.RowSamples(); ++i)
      rgba.Row<std::uint16_t>(y)[i] = static_cast<std::uint16_t>(i % 4 == 3 ? 0 : 1000 * i + y);
    for (std::size_t i = 0; i < half.RowSamples(); ++i) half.Row<float>(y)[i] = float(i) * 100.5F;
  }
  const auto expect = [](const TDeepPicture& picture, auto colourOf) {
    const TDeepPicture read = Read(Written(picture));
    ASSERT_EQ(read.Channels(), 3);
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        float colour[3];
        colourOf(x, y, colour);
        // The tolerance follows the pixel's largest component. A black pixel has none at all and
        // must read back as exactly 0.
        const float largest = std::max({colour[0], colour[1], colour[2]});
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(read.Row<float>(y)[3 * std::size_t(x) + c], colour[c], largest / 128)
              << x << "," << y << " channel " << c;
      }
    }
  };
  expect(gray, [&](int x, int y, float* colour) {
    colour[0] = colour[1] = colour[2] = gray.Row<std::uint8_t>(y)[2 * std::size_t(x)] / 255.0F;
  });
  expect(rgba, [&](int x, int y, float* colour) {
    for (int c = 0; c < 3; ++c)
      colour[c] = rgba.Row<std::uint16_t>(y)[4 * std::size_t(x) + c] / 65535.0F;
  });
  expect(half, [&](int x, int y, float* colour) {
    for (int c = 0; c < 3; ++c) colour[c] = half.Row<float>(y)[3 * std::size_t(x) + c];
  });
}

TEST(RadianceHdr, WritesSamplesOutsideRgbeAtItsBounds) {
  // Mantissa 255 at exponent 255 is 255 * 2^119, about 1.69e38, roughly half the largest float. So
  // there are finite floats that RGBE can't hold.
  const float largest = 255.0F * std::ldexp(1.0F, 255 - 136);
  // 1e38 at the largest exponent: its mantissa truncated.
  const float below =
      float(std::floor(double(1e38F) * std::ldexp(1.0, 136 - 255))) * std::ldexp(1.0F, 255 - 136);
  const float infinity = std::numeric_limits<float>::infinity();
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float written[3];
    float read[3];
  };
  // At exponent 255 a step is 2^119, so 1e38 keeps 150 whole steps beside a red that is cut to
  // 255. At the other end exponent 1 has a step of 2^-135, and 2^-134 is mantissa 2.
  const Case cases[] = {
      {"negative and not a number as black", {-1, notANumber, 0.5F}, {0, 0, 0.5F}},
      {"infinity as the largest", {infinity, 0, 0}, {largest, 0, 0}},
      {"beyond the largest exponent", {3e38F, 1e38F, 0}, {largest, below, 0}},
      // 2^-130 is below the smallest exponent's step of mantissa 128: kept as mantissa 32.
      {"below the smallest exponent",
       {std::ldexp(1.0F, -130), 0, 0},
       {std::ldexp(1.0F, -130), 0, 0}},
      {"far below, black", {1e-45F, 0, 0}, {0, 0, 0}},
      // In a flat scanline 1, 1, 1 repeats the pixel before.
      {"the smallest gray, black", {0x1p-135F, 0x1p-135F, 0x1p-135F}, {0, 0, 0}},
      {"the smallest gray but one", {0x1p-134F, 0x1p-134F, 0}, {0x1p-134F, 0x1p-134F, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One pixel wide, so the scanline is flat, which the case of the smallest gray depends on.
    TDeepPicture picture(1, 1, 3, TSampleDepth::Float, TTransfer::Linear);
    std::copy(std::begin(c.written), std::end(c.written), picture.Row<float>(0).begin());
    const TDeepPicture read = Read(Written(picture));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read.Row<float>(0)[i], c.read[i]) << "channel " << i;
  }
}

TEST(RadianceHdr, EveryExponentKeepsItsPrecision) {
  // Colours from 2^-149 to 2^127 (beyond, the largest exponent is exceeded), a row of each binary
  // exponent: each component read back is
  // the written one truncated to a step of the largest's exponent (and never below 2^-135).
  constexpr int kLowest = -149;
  constexpr int kHighest = 126;
  // A row for each exponent from -149 to 126, 276 in all. Eight pixels are enough for run-length
  // scanlines, where the smallest gray of mantissas 1, 1, 1 can be kept; a flat scanline would
  // have to make it black.
  TDeepPicture picture(8, kHighest - kLowest + 1, 3, TSampleDepth::Float, TTransfer::Linear);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> mantissa(1.0F, 2.0F);
  for (int y = 0; y < picture.Height(); ++y) {
    // About a quarter of the samples are four times smaller, so the components of a pixel often
    // differ in exponent and the smaller ones lose more bits.
    for (float& sample : picture.Row<float>(y))
      sample = std::ldexp(mantissa(random), kLowest + y) * (random() % 4 == 0 ? 0.25F : 1.0F);
  }
  const TDeepPicture read = Read(Written(picture));
  for (int y = 0; y < picture.Height(); ++y) {
    for (std::size_t pixel = 0; pixel < picture.RowSamples(); pixel += 3) {
      const float* written = &picture.Row<float>(y)[pixel];
      const float largest = std::max({written[0], written[1], written[2]});
      int exponent = 0;
      std::frexp(largest, &exponent);
      // frexp gives a fraction from 0.5 up to 1, so 256 steps reach 2^exponent. A largest of 1.5
      // has exponent 1 and a step of 2^-7, which makes mantissa 192. Below exponent -127 the step
      // stays at 2^-135.
      const double step = std::ldexp(1.0, std::max(exponent, -127) - 8);
      for (int c = 0; c < 3; ++c) {
        const double expected = std::floor(double(written[c]) / step) * step;
        ASSERT_EQ(read.Row<float>(y)[pixel + c], float(expected))
            << "row " << y << ", sample " << pixel + c << " of " << written[c];
      }
    }
  }
}

TEST(RadianceHdr, WrittenFilesAreTheSameOnAnyThreadsAndReadBackExactly) {
  const TDeepPicture scene = Scene(700, 90);
  const Bytes file = Written(scene, 1);
  EXPECT_TRUE(Written(scene, 7) == file);
  // RGBE samples written again are the same samples.
  const TDeepPicture read = Read(file);
  // Samples that have been through RGBE are whole steps of their pixel's exponent, so truncating
  // them again takes nothing off and the bytes come out the same.
  EXPECT_TRUE(Written(read, 3) == file);
}

TEST(RadianceHdr, RunsOfOneColourTakeTwoBytesEach) {
  TDeepPicture picture(4096, 3, 3, TSampleDepth::Float, TTransfer::Linear);
  for (int y = 0; y < 3; ++y) std::fill_n(picture.Row<float>(y).begin(), 3 * 4096, 7.0F);
  const Bytes file = Written(picture);
  // Only the header's length is taken from this text. After it, 4096 pixels make 32 runs of 127
  // and one of 32, so 33 runs: a scanline takes 4 + 4 * 2 * 33 = 268 bytes, and the three take
  // 804.
  const std::size_t header =
      std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 4096\n").size();
  // A mark of four bytes and, for each component, ceil(4096 / 127) runs of two bytes.
  EXPECT_EQ(file.size(), header + 3 * (4 + 4 * 2 * ((4096 + 126) / 127)));
}

TEST(DeepFormatTable, FindsHdrAndTga) {
  // A view of the string's bytes, not a copy. The string made from each case's text lives to the
  // end of the call it is passed in, which is as long as the view is used.
  const auto head = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };
  struct Case {
    const char* text;
    bool hdr;
  };
  for (const Case& c :
       {Case{"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", true}, Case{"#?RGBE\n", true},
        Case{"#?RADIANCE", true}, Case{"#?RADIANCE\r\n", true}, Case{"#?RADIANCEX\n", false},
        Case{"#?RGB", false}, Case{"", false}, Case{"\0\0\x02", false}}) {
    SCOPED_TRACE(c.text);
    const TDeepFormat* format = DeepFormatOfContent(head(c.text));
    // Content that isn't HDR may give no format or another one; the test asks only that it isn't
    // taken for HDR.
    EXPECT_EQ(format != nullptr && format->name == "hdr", c.hdr);
  }
  for (const char* extension : {"hdr", "HDR", "rgbe"}) {
    ASSERT_NE(DeepFormatOfExtension(extension), nullptr) << extension;
    EXPECT_EQ(DeepFormatOfExtension(extension)->name, "hdr");
  }
  for (const char* extension : {"tga", "TGA"}) {
    const TDeepFormat* tga = DeepFormatOfExtension(extension);
    ASSERT_NE(tga, nullptr) << extension;
    EXPECT_EQ(tga->name, "tga");
    // No content test and no writer: TGA is found by its extension and can be read but not
    // written, so a caller must check these pointers before using them.
    EXPECT_EQ(tga->matches, nullptr);
    EXPECT_EQ(tga->write, nullptr);
    EXPECT_NE(tga->read, nullptr);
  }
  // The same table entry by name and by extension, compared as pointers; the name too is found
  // whatever its case.
  EXPECT_EQ(DeepFormatNamed("HDR"), DeepFormatOfExtension("hdr"));
}

}  // namespace
