// --compression: every compression that EXR and TIFF outputs take, written by the converter
// and read back by the formats' own libraries (OpenEXR, libtiff); any other name, and any name
// for an output whose format takes none, refused as a usage error. --tile-size: EXR outputs in
// tiles, as OpenEXR reads them.

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "TempFolder.h"
#include "TiffFixtures.h"
#include "pictures/DeepFormats.h"
#include "pictures/FileWriter.h"

namespace {

// Throws instead of returning null, so callers can use the reference unchecked. A format that is
// listed without a writer is refused the same way, because WriteCube calls write on the result.
const TDeepFormat& FormatNamed(const char* name) {
  const TDeepFormat* format = DeepFormatNamed(name);
  if (format == nullptr || format->write == nullptr) throw std::logic_error("no writer");
  return *format;
}

// A 6x1 cube picture of half light with alpha: a smooth sky a few times brighter than 1 and a
// transparent corner on every face, written as EXR.
void WriteCube(const std::string& name) {
  constexpr int kFace = 48;
  TDeepPicture cube(6 * kFace, kFace, 4, TSampleDepth::Half, TTransfer::Linear);
  for (int y = 0; y < kFace; ++y) {
    for (int x = 0; x < 6 * kFace; ++x) {
      float* pixel = cube.Row<float>(y).data() + std::size_t(x) * 4;
      // u and v restart on each face and run from 0 to 47/48, so neither reaches 1.
      const double u = double(x % kFace) / kFace;
      const double v = double(y) / kFace;
      const int face = x / kFace;
      // The three colours stay above zero: red is at least 0.2, green at least 0.1 and blue above
      // 0.5. The lossy comparison divides by such values, so a formula that can reach zero would
      // upset it. Red peaks near 3.1, at the last corner of face 5.
      pixel[0] = float(0.2 + 2.5 * u * v + 0.1 * face);
      pixel[1] = float(0.5 + 0.4 * std::sin(3 * u + face));
      pixel[2] = float(1.5 - v + 0.05 * face);
      // The transparent corner is a triangle: column within the face plus row at most 14, since
      // 14/48 is below 0.3 and 15/48 is not. Its edge is hard, with no partial alpha in the
      // source.
      pixel[3] = u + v < 0.3 ? 0.0F : 1.0F;
    }
  }
  ReplaceFileContentAsMade(
      name, [&](const TByteSink& sink) { FormatNamed("exr").write(cube, {}, sink); });
}

// A file as OpenEXR decodes it: its compression and its channels' samples as float.
struct ExrDecode {
  Imf::Compression compression = Imf::NO_COMPRESSION;
  // 0 for a file of scan lines.
  unsigned tileWidth = 0;
  unsigned tileHeight = 0;
  // One entry for each of R, G, B and A that the file has, in that order. A missing channel adds
  // no entry, so a size of 4 shows that all were written.
  std::vector<Imf::PixelType> types;
  std::vector<float> samples;  // R, G, B, A of each pixel, top row first
};

// Imf::InputFile reads scan-line and tiled files through the same calls, so both kinds end up in
// the same sample layout and can be compared directly. OpenEXR throws on a file it cannot open or
// decode, which fails the calling test.
ExrDecode DecodeExr(const std::string& name) {
  Imf::InputFile file(name.c_str());
  ExrDecode decode;
  decode.compression = file.header().compression();
  if (file.header().hasTileDescription()) {
    decode.tileWidth = file.header().tileDescription().xSize;
    decode.tileHeight = file.header().tileDescription().ySize;
  }
  // Both corners of a data window belong to it, hence the + 1 in width and height.
  const Imath::Box2i window = file.header().dataWindow();
  const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
  const std::size_t height = std::size_t(window.max.y - window.min.y + 1);
  // -1 marks samples that readPixels never wrote. A channel absent from the file does not keep it:
  // OpenEXR fills that slice with its default of 0, so types, not samples, tells of a missing
  // channel.
  decode.samples.assign(width * height * 4, -1.0F);
  Imf::FrameBuffer buffer;
  const char* names[] = {"R", "G", "B", "A"};
  for (std::size_t channel = 0; channel < 4; ++channel) {
    const Imf::Channel* held = file.header().channels().findChannel(names[channel]);
    if (held != nullptr) decode.types.push_back(held->type);
    // The four slices share one interleaved buffer: each starts one float after the previous,
    // steps 16 bytes to the next pixel and width * 16 bytes to the next row. Asking for FLOAT
    // makes OpenEXR widen half samples, so files of either depth decode to the same type.
    buffer.insert(names[channel],
                  Imf::Slice::Make(Imf::FLOAT, decode.samples.data() + channel, window,
                                   4 * sizeof(float), width * 4 * sizeof(float)));
  }
  file.setFrameBuffer(buffer);
  file.readPixels(window.min.y, window.max.y);
  return decode;
}

struct ExrCompression {
  const char* name;
  Imf::Compression compression;
  // Samples kept exactly, of half and of float.
  bool keepsHalf;
  bool keepsFloat;
};

// PXR24 rounds 32-bit floats to 24 bits but keeps half; B44 and B44A pack half channels and store
// float ones unchanged; DWAA and DWAB lose something of both. These flags choose between the exact
// and the tolerant comparison below.
const ExrCompression kExrCompressions[] = {
    {"none", Imf::NO_COMPRESSION, true, true},     {"rle", Imf::RLE_COMPRESSION, true, true},
    {"zips", Imf::ZIPS_COMPRESSION, true, true},   {"zip", Imf::ZIP_COMPRESSION, true, true},
    {"piz", Imf::PIZ_COMPRESSION, true, true},     {"pxr24", Imf::PXR24_COMPRESSION, true, false},
    {"b44", Imf::B44_COMPRESSION, false, true},    {"b44a", Imf::B44A_COMPRESSION, false, true},
    {"dwaa", Imf::DWAA_COMPRESSION, false, false}, {"dwab", Imf::DWAB_COMPRESSION, false, false},
};

TEST(OutputCompression, EveryExrCompressionReadsBackThroughOpenExr) {
  constexpr int kWidth = 200;
  constexpr int kHeight = 100;
  TempFolder folder;
  WriteCube("cube.exr");
  std::vector<std::string> named;
  for (const ExrCompression& row : kExrCompressions) named.emplace_back(row.name);
  // The table must match the names that the writer itself lists, so a compression added to the
  // program without a row here fails the test. Both lists are sorted because their order does not
  // matter.
  std::vector<std::string> listed(FormatNamed("exr").compressions.begin(),
                                  FormatNamed("exr").compressions.end());
  std::sort(named.begin(), named.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, named);
  for (const char* depth : {"half", "float"}) {
    const std::vector<std::string> common = {
        "--depth",  depth,    "--filter",
        "bilinear", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
        "cube.exr"};
    // The default, zip, keeps every sample: what the others are compared with.
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"-o", "default.exr"});
    const Outcome made = RunConverter(arguments);
    ASSERT_EQ(made.exitCode, kExitSuccess) << made.err;
    const ExrDecode reference = DecodeExr("default.exr");
    EXPECT_EQ(reference.compression, Imf::ZIP_COMPRESSION);
    ASSERT_EQ(reference.types.size(), 4U);
    for (const ExrCompression& row : kExrCompressions) {
      SCOPED_TRACE(std::string(row.name) + ", " + depth);
      // Starts again from the shared options; appending to the previous list would pile up
      // --compression and -o.
      arguments = common;
      arguments.insert(arguments.end(), {"--compression", row.name, "-o", "out.exr"});
      const Outcome outcome = RunConverter(arguments);
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      const ExrDecode decode = DecodeExr("out.exr");
      EXPECT_EQ(decode.compression, row.compression);
      EXPECT_EQ(decode.types, reference.types);
      ASSERT_EQ(decode.samples.size(), reference.samples.size());
      // The flag follows the depth written: pxr24 must match exactly at half, yet goes through the
      // tolerances at float, and b44 the other way round.
      const bool exact = std::string(depth) == "half" ? row.keepsHalf : row.keepsFloat;
      if (exact) {
        EXPECT_EQ(decode.samples, reference.samples);
        continue;
      }
      // Lossy: near the light of every pixel whose blocks (of 4 x 4 pixels, or 8 x 8) are
      // opaque (the transparent corners' colour is whatever the compression makes of nothing,
      // and a block that holds it shares its range with the light beside it), alpha kept.
      double worst = 0;
      double total = 0;
      int opaque = 0;
      for (std::size_t at = 0; at < decode.samples.size(); at += 4) {
        // Four samples make a pixel: at = 1640 is pixel 410, which is x = 10, y = 2 at a width of
        // 200.
        const int x = int(at / 4 % kWidth);
        const int y = int(at / 4 / kWidth);
        bool blockOpaque = true;
        // Rounds down to the start of the 8 x 8 block and stops at the picture's edge: for y = 99
        // the rows are 96 to 99, as the height of 100 cuts the last block short. Alpha comes from
        // the reference, so the same pixels are judged for each compression.
        for (int by = y / 8 * 8; by < std::min(y / 8 * 8 + 8, kHeight); ++by)
          for (int bx = x / 8 * 8; bx < std::min(x / 8 * 8 + 8, kWidth); ++bx)
            blockOpaque =
                blockOpaque &&
                reference.samples[(std::size_t(by) * kWidth + std::size_t(bx)) * 4 + 3] == 1;
        if (!blockOpaque) continue;
        ++opaque;
        for (std::size_t channel = 0; channel < 3; ++channel) {
          // The error is relative to the reference light, so dark and bright pixels are held to
          // the same proportion.
          const double error = std::abs(double(decode.samples[at + channel]) -
                                        double(reference.samples[at + channel])) /
                               double(reference.samples[at + channel]);
          worst = std::max(worst, error);
          total += error;
        }
        EXPECT_NEAR(decode.samples[at + 3], 1.0F, 0.01F);
      }
      // Without an opaque block the mean below would divide by zero and nothing would have been
      // compared.
      ASSERT_GT(opaque, 0);
      // One sample may be off by up to 10%, but the mean over the three colours must stay under
      // 0.5%. The error must also be above zero, or the row's flag calls a lossless result lossy.
      EXPECT_LT(worst, 0.1);
      EXPECT_LT(total / (3.0 * opaque), 0.005);
      EXPECT_GT(worst, 0.0) << "lost nothing";
    }
  }
}

// A file as libtiff decodes it: its compression and every sample's bytes, row by row.
struct TiffDecode {
  // Stays 0, which is no TIFF compression scheme, when the file does not open.
  std::uint16_t compression = 0;
  std::uint16_t bits = 0;
  std::vector<std::uint8_t> rows;
};

// Failure is reported through the result, not thrown: rows is empty if the file does not open or
// any row fails to decode. Callers must check for that before they compare two decodes.
TiffDecode DecodeTiff(const std::string& name) {
  TiffDecode decode;
  TIFF* tiff = TIFFOpen(name.c_str(), "r");
  if (tiff == nullptr) return decode;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &decode.compression);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &decode.bits);
  std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize64(tiff)));
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are read in order from the top, as libtiff needs for compressed strips. A failed row
    // discards those before it, so a partly read file cannot pass for a whole one; the break still
    // reaches TIFFClose.
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
      decode.rows.clear();
      break;
    }
    decode.rows.insert(decode.rows.end(), row.begin(), row.end());
  }
  TIFFClose(tiff);
  return decode;
}

TEST(OutputCompression, EveryTiffCompressionReadsBackThroughLibtiff) {
  TempFolder folder;
  WriteCube("cube.exr");
  for (const char* depth : {"8", "16", "float"}) {
    const std::vector<std::string> common = {"--depth", depth,     "--filter", "bilinear",
                                             "--size",  "200x100", "cube.exr"};
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"-o", "default.tif"});
    const Outcome made = RunConverter(arguments);
    ASSERT_EQ(made.exitCode, kExitSuccess) << made.err;
    const TiffDecode reference = DecodeTiff("default.tif");
    EXPECT_EQ(reference.compression, COMPRESSION_ADOBE_DEFLATE);
    // Needed before the loop: two failed decodes would both have empty rows and compare as equal.
    ASSERT_FALSE(reference.rows.empty());
    // The names come from the writer's own list, so a newly added one is tested without a change
    // here. They are compared byte for byte, which holds only for lossless compressions.
    for (const std::string_view name : FormatNamed("tiff").compressions) {
      SCOPED_TRACE(std::string(name) + ", " + depth);
      arguments = common;
      arguments.insert(arguments.end(), {"--compression", std::string(name), "-o", "out.tif"});
      const Outcome outcome = RunConverter(arguments);
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      const TiffDecode decode = DecodeTiff("out.tif");
      EXPECT_EQ(decode.compression, tiff_fixtures::LibraryCompressionNamed(name));
      EXPECT_NE(decode.compression, 0);
      EXPECT_EQ(decode.bits, reference.bits);
      EXPECT_TRUE(decode.rows == reference.rows) << "samples differ";
    }
  }
}

// A command line refused as a usage error, its message holding `message`.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  // Any part of the error output, so a case can give the whole sentence or just its telling words.
  std::string message;
};

// Each case run on the cube picture cube.exr: refused before any output is written.
void ExpectUsageErrors(const std::vector<UsageCase>& cases) {
  // The caller must have made the temporary folder and cube.exr first. The check for written files
  // runs once, after the last case, and so covers them together.
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("cube.exr");
    const Outcome outcome = RunConverter(arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  for (const char* written : {"out.exr", "out.tif", "out.png", "out.hdr", "out.bmp"})
    EXPECT_FALSE(std::filesystem::exists(written)) << written;
}

TEST(OutputCompression, ANameThatTheOutputsFormatDoesNotTakeIsAUsageError) {
  TempFolder folder;
  WriteCube("cube.exr");
  ExpectUsageErrors({
      {"a TIFF compression for EXR",
       {"--compression", "lzw", "-o", "out.exr"},
       "--compression lzw: output 'out.exr' is EXR, which takes zip (default), none, rle, zips, "
       "piz, pxr24, b44, b44a, dwaa, dwab"},
      {"an EXR compression for TIFF",
       {"--compression", "piz", "-o", "out.tif"},
       "--compression piz: output 'out.tif' is TIFF, which takes deflate (default), lzw"},
      {"a name of no format", {"--compression", "fast", "-o", "out.exr"}, "which takes zip"},
      {"PNG",
       {"--compression", "zip", "-o", "out.png"},
       "--compression zip: output 'out.png' takes no compression by name (EXR and TIFF outputs "
       "do)"},
      {"Radiance", {"--compression", "rle", "-o", "out.hdr"}, "takes no compression by name"},
      {"BMP", {"--compression", "none", "-o", "out.bmp"}, "takes no compression by name"},
      {"standard output as EXR",
       {"--format", "exr", "--compression", "deflate", "-o", "-"},
       "output '-' is EXR, which takes zip"},
      {"face files with --to-cube",
       {"--to-cube", "--layout", "faces", "--compression", "dwab", "-o", "face_{face}.tif"},
       "is TIFF, which takes deflate"},
  });
}

// The scan-line file uses the default zip and the tiled ones piz. Both are lossless, so any
// difference in samples comes from the tiling.
TEST(OutputTiles, ExrOutputsInTilesReadAsTheirScanLinesThroughOpenExr) {
  TempFolder folder;
  WriteCube("cube.exr");
  for (const char* direction : {"panorama", "cube"}) {
    SCOPED_TRACE(direction);
    std::vector<std::string> common = {"--filter", "bilinear", "cube.exr"};
    if (std::string(direction) == "panorama") {
      common.insert(common.end(), {"--size", "300x150"});
    } else {
      // Here the 288 x 48 cube.exr is read as a panorama; its content does not matter, since the
      // two outputs are compared only with each other.
      common.insert(common.end(), {"--to-cube", "--face-size", "40"});
    }
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"-o", "lines.exr"});
    ASSERT_EQ(RunConverter(arguments).exitCode, kExitSuccess);
    const ExrDecode lines = DecodeExr("lines.exr");
    EXPECT_EQ(lines.tileWidth, 0U);
    // At 300 x 150, tiles of 5 fit exactly, tiles of 64 leave a last column 44 wide and a last row
    // 22 high, and one tile of 4096 is larger than the whole picture. The header keeps the nominal
    // size in each case.
    for (const char* size : {"5", "64", "4096"}) {
      SCOPED_TRACE(std::string("tiles of ") + size);
      arguments = common;
      arguments.insert(arguments.end(),
                       {"--tile-size", size, "--compression", "piz", "-o", "tiles.exr"});
      const Outcome outcome = RunConverter(arguments);
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      const ExrDecode tiles = DecodeExr("tiles.exr");
      EXPECT_EQ(tiles.tileWidth, unsigned(std::stoi(size)));
      EXPECT_EQ(tiles.tileHeight, unsigned(std::stoi(size)));
      EXPECT_EQ(tiles.compression, Imf::PIZ_COMPRESSION);
      EXPECT_EQ(tiles.types, lines.types);
      EXPECT_TRUE(tiles.samples == lines.samples) << "samples differ";
    }
  }
}

// 0 and 4097 lie just outside the accepted range, whose upper end, 4096, is written successfully
// in the test above. 64x64 is refused whole, not read as 64.
TEST(OutputTiles, ATileSizeForAnOutputWithoutTilesOrOutOfRangeIsAUsageError) {
  TempFolder folder;
  WriteCube("cube.exr");
  ExpectUsageErrors({
      {"TIFF",
       {"--tile-size", "64", "-o", "out.tif"},
       "--tile-size 64: output 'out.tif' is written without tiles (EXR outputs take them)"},
      {"PNG", {"--tile-size", "64", "-o", "out.png"}, "is written without tiles"},
      {"none", {"--tile-size", "0", "-o", "out.exr"}, "invalid tile size '0' (expected 1 to 4096)"},
      {"too large", {"--tile-size", "4097", "-o", "out.exr"}, "invalid tile size '4097'"},
      {"not a number", {"--tile-size", "64x64", "-o", "out.exr"}, "invalid tile size '64x64'"},
  });
}

}  // namespace
