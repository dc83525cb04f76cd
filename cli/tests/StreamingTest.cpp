/*
 * Runs the converter inside the test process on its two roads, streaming and ordinary, and
 * requires the same result from both. Helpers build small JPEG, BMP and PNG cubes of repeatable
 * noise in memory; a test writes one into a temporary folder, runs the conversion and compares
 * exit code, messages, the road taken and the bytes of the panorama. File names such as cube.bmp
 * and sphere.bmp are reused, so a test must write its input before a run and read, remove or
 * replace the output before the next one. The last group of tests varies the number of threads,
 * which must not change a byte, and checks JPEG panoramas against the library's own encoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "BmpFixtures.h"
#include "JpegFixtures.h"
#include "PngFixtures.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/JpegReader.h"
#include "pictures/PngEncoder.h"
#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bmp_fixtures::BmpFile;
using bmp_fixtures::WriteBmp;

// What one run left behind. The road in taken is the one the converter reports, which can differ
// from the one asked for when it falls back, so tests compare the two.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
  TConvertRoad taken;
  Bytes output;
};

// Runs one conversion and gathers all that can be observed of it. The output argument only says
// which file to read back; it must be the file that the arguments, or the default name sphere.bmp,
// make the converter write. It is read whatever the exit code was, which lets failing runs show
// that an older file was left alone.
Outcome Convert(const std::vector<std::string>& arguments, TConvertRoad road,
                const std::string& output) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome{};
  outcome.exitCode = RunConvertBy(arguments, out, err, road, &outcome.taken);
  outcome.out = out.str();
  outcome.err = err.str();
  outcome.output = ReadFileBytes(output);
  return outcome;
}

// A row's name, and the road when it is the streaming one.
std::string OnRoad(const std::string& name, TConvertRoad road) {
  return road == TConvertRoad::Streaming ? name + ", streaming" : name;
}

// Compresses a JPEG of noise that depends only on position and component count, so two calls with
// equal arguments give equal pictures. The adjust function runs last, after the paint function is
// set, and may therefore replace any part of the recipe, the paint included.
Bytes Jpeg(int width, int height, int components,
           const std::function<void(JpegRecipe&)>& adjust = nullptr) {
  JpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = components;
  recipe.paint = [components](int x, int y, std::uint8_t* samples) {
    NoisyPaint(components, x, y, samples);
  };
  if (adjust) adjust(recipe);
  return CompressJpeg(recipe);
}

// Builds a BMP of repeatable noise; a negative height means rows stored from the top down. The
// adjust function runs after palette and pixels are filled, so a size changed there leaves the
// pixel data as it was: that is how rows below get headers that promise far more than the file
// holds.
Bytes Bmp(int width, int height, int bitsPerPixel,
          const std::function<void(BmpFile&)>& adjust = nullptr) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
  if (bitsPerPixel <= 8) {
    // A palette is full for its depth: 2, 16 or 256 colours. Entry 0 is 0x123456 and entry 1 is
    // 0x1C3F63; the mask keeps later sums within 24 bits.
    for (int index = 0; index < (1 << bitsPerPixel); ++index) {
      file.palette.push_back((0x123456 + index * 0x0A0B0D) & 0xFFFFFF);
    }
  }
  // The size counts whole stored rows with their padding to 4 bytes: 165 pixels of 24 bits are 495
  // bytes, stored as 496. The sign of a top-down height is dropped, as it tells the order of the
  // rows and not their number.
  file.pixels.resize(TBitmap::RowLengthFor(width, bitsPerPixel) *
                     static_cast<std::size_t>(height < 0 ? -height : height));
  for (std::size_t index = 0; index < file.pixels.size(); ++index) {
    // Multiplying by a large odd number and taking bits from the middle scatters neighbouring
    // bytes without a random generator: index 0 gives 0x00, 1 gives 0xBB and 2 gives 0x77.
    // Differing neighbours make a pixel read from the wrong place show in the comparison.
    file.pixels[index] = static_cast<std::uint8_t>((index * 2654435761u) >> 13);
  }
  if (adjust) adjust(file);
  return WriteBmp(file);
}

// A PNG file of noise as libpng writes it.
Bytes Png(int width, int height, int colourType, int bitDepth, bool interlaced = false) {
  return png_fixtures::WritePng(
      png_fixtures::NoisyPng(width, height, colourType, bitDepth, interlaced));
}

// One input for the comparison of the roads. The file name carries the extension and the two flags
// have defaults, so a row states them only when the streaming road must fall back or the display
// has 8-bit colours.
struct Cube {
  const char* name;
  const char* fileName;
  Bytes bytes;
  bool streamed = true;  // whether the streaming road serves it
  bool eightBitDisplay = false;
};

// Every filter, on both roads: the smooth filters read the cells row by row where the nearest
// one reads only the pixels its map names.
TEST(StreamingRoadTest, WritesTheOrdinaryRoadsFile) {
  RegisterJpegFormat();
  // Faces are half the picture's height in the 5x2 layout: 66 rows give odd faces of 33 pixels,
  // five of which need 165 columns, so the picture of 120 columns runs out before the fifth face.
  // The names matter as well, since the word "cut" in a name makes the test expect a warning.
  const std::vector<Cube> cubes = {
      {"JPEG 4:2:0, odd face size", "cube.jpg", Jpeg(165, 66, 3)},
      {"JPEG 4:2:2", "cube.jpg",
       Jpeg(160, 64, 3, [](JpegRecipe& recipe) { recipe.subsampledAcrossOnly = true; })},
      {"JPEG 4:4:4", "cube.jpeg",
       Jpeg(160, 64, 3, [](JpegRecipe& recipe) { recipe.subsampled = false; })},
      {"JPEG progressive", "cube.JPG",
       Jpeg(165, 66, 3, [](JpegRecipe& recipe) { recipe.progressive = true; })},
      {"JPEG gray", "cube.jpg", Jpeg(165, 66, 1)},
      {"JPEG CMYK", "cube.jpg", Jpeg(160, 64, 4)},
      {"JPEG narrower than five faces", "cube.jpg", Jpeg(120, 66, 3)},
      {"JPEG taller than two faces", "cube.jpg", Jpeg(165, 80, 3)},
      {"JPEG cut short inside the scans", "cube.jpg", CutInsideTheScans(Jpeg(165, 66, 3))},
      {"JPEG progressive cut short inside the scans", "cube.jpg",
       CutInsideTheScans(Jpeg(165, 66, 3, [](JpegRecipe& recipe) { recipe.progressive = true; }))},
      {"JPEG large enough for two decompressors", "cube.jpg", Jpeg(2560, 1024, 3)},
      {"JPEG gray on an 8-bit display", "cube.jpg", Jpeg(165, 66, 1), true, true},
      {"JPEG colour on an 8-bit display", "cube.jpg", Jpeg(165, 66, 3), false, true},
      {"BMP 24 bits", "cube.bmp", Bmp(160, 64, 24)},
      {"BMP 24 bits top-down, odd face size", "cube.bmp", Bmp(165, -66, 24)},
      {"BMP 8 bits", "cube.bmp", Bmp(165, 66, 8)},
      {"BMP 4 bits", "cube.bmp", Bmp(165, 66, 4)},
      {"BMP 1 bit", "cube.bmp", Bmp(165, 66, 1)},
      {"BMP 16 bits with bit fields", "cube.bmp",
       Bmp(160, 64, 16,
           [](BmpFile& file) {
             // Compression 3 says that the colour masks stand in the file. These give red 5 bits,
             // green 6 and blue 5.
             file.compression = 3;
             file.masks = TBitFields{0xF800, 0x07E0, 0x001F};
           })},
      {"BMP 32 bits", "cube.bmp", Bmp(160, 64, 32)},
      {"BMP narrower than five faces", "cube.bmp", Bmp(100, 64, 24)},
      {"BMP taller than two faces", "cube.bmp", Bmp(160, 65, 24)},
      {"BMP cut short inside the pixels", "cube.bmp",
       Bmp(160, 64, 24, [](BmpFile& file) { file.pixels.resize(file.pixels.size() / 3); })},
      {"BMP run-length encoded", "cube.bmp",
       Bmp(160, 64, 8,
           [](BmpFile& file) {
             file.compression = 1;
             // Pairs of run length and colour index, with a zero length as an escape: 20 pixels of
             // colour 3, end of row, 60 pixels of colour 9, a jump of 5 columns and 7 rows, 40
             // pixels of colour 1, end of picture. The pixels jumped over and the rows never
             // reached have no data of their own.
             file.pixels = {20, 3, 0, 0, 60, 9, 0, 2, 5, 7, 40, 1, 0, 1};
           }),
       false},
      {"BMP empty", "cube.bmp", {}, false},
      {"PNG 8-bit RGB, odd face size", "cube.png", Png(165, 66, png_fixtures::kRgb, 8)},
      {"PNG gray of 2 bits", "cube.png", Png(160, 64, png_fixtures::kGray, 2)},
      {"PNG palette of 4 bits", "cube.png", Png(165, 66, png_fixtures::kPalette, 4)},
      {"PNG large enough to be inflated ahead", "cube.png", Png(1280, 512, png_fixtures::kRgb, 8)},
      {"PNG interlaced", "cube.png", Png(160, 64, png_fixtures::kRgb, 8, true), false},
  };
  // The window program's own size turned is off its road, as every other size is.
  const std::vector<std::vector<std::string>> sizes = {
      {},
      {"--size", "2048x1024"},
      {"--size", "1x1"},
      {"--size", "7x3"},
      {"--size", "1000x10"},
      {"--size", "512x128", "--yaw", "30", "--pitch", "-20", "--roll", "10"},
      {"--size", "64x32", "--yaw", "-100.5"},
      {"--size", "100x40", "--pano-area", "200,30,256,128"}};
  TempFolder folder;
  for (const Cube& cube : cubes) {
    // Set for the whole pass, so both roads decode under the same display depth. With 8 bits, a
    // colour JPEG is expected to leave the streaming road while a gray one stays on it.
    DefaultPixelFormat pixelFormat(cube.eightBitDisplay ? TPixelFormat::pf8bit
                                                        : TPixelFormat::pf24bit);
    WriteFileBytes(cube.fileName, cube.bytes);
    for (const auto& size : sizes) {
      for (const char* filter : {"nearest", "bilinear", "area"}) {
        // The smooth filters on the large panorama too would only take long.
        if (size.size() == 2 && size[1] == "2048x1024" && filter != std::string("nearest"))
          continue;
        SCOPED_TRACE(std::string(cube.name) + (size.empty() ? "" : ", " + size[1]) +
                     (size.size() > 2 ? " " + size[2] : "") + ", " + filter);
        // Read in the window program's layout whatever their shape, without a warning.
        std::vector<std::string> arguments = size;
        arguments.insert(arguments.end(), {"--layout", "5x2", "--filter", filter, "-o",
                                           "sphere.bmp", cube.fileName});
        const Outcome ordinary = Convert(arguments, TConvertRoad::Ordinary, "sphere.bmp");
        ASSERT_EQ(ordinary.exitCode, kExitSuccess) << ordinary.err;
        // Without this, a streaming run that wrote nothing would leave the ordinary road's file in
        // place and the comparison would pass.
        std::filesystem::remove("sphere.bmp");
        const Outcome streaming = Convert(arguments, TConvertRoad::Streaming, "sphere.bmp");
        EXPECT_EQ(streaming.exitCode, kExitSuccess) << streaming.err;
        // Equal files alone don't prove that the streaming code ran, because a fallback gives the
        // same bytes. This check fails when a picture changes road unnoticed.
        EXPECT_EQ(streaming.taken,
                  cube.streamed ? TConvertRoad::Streaming : TConvertRoad::Ordinary);
        // Nothing but the warnings of cut files, the same on both roads.
        EXPECT_EQ(streaming.err, ordinary.err);
        // The row's name decides here: one with " cut " in it, spaces included, must produce a
        // warning and any other must be silent. Renaming a row can therefore change what is
        // tested.
        EXPECT_EQ(streaming.err.empty(), std::string(cube.name).find(" cut ") == std::string::npos)
            << streaming.err;
        EXPECT_TRUE(streaming.output == ordinary.output) << "the files differ";
      }
    }
  }
}

// A file cut inside its pixels is read as far as it goes, as the window program reads it, with
// a warning that names the file and says how much of it there was; --strict refuses it.
TEST(StreamingRoadTest, CutFilesAreSaidAndRefusedWhenStrict) {
  const Bytes bmp = Bmp(160, 64, 24);
  const Bytes baseline = Jpeg(160, 64, 3);
  const Bytes progressive = Jpeg(160, 64, 3, [](JpegRecipe& recipe) { recipe.progressive = true; });
  // Only the first three scans are kept, cut at a scan's border and not in the middle of its data.
  // The reader is then still in scan 3 when the bytes end, which is why the expected warning names
  // that scan.
  const Bytes betweenScans = JoinScans(SplitScans(progressive), 3);
  // Keeps the first size bytes; size must not exceed the length of the input.
  const auto cut = [](const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const Bytes runLengths = Bmp(160, 64, 8, [](BmpFile& file) {
    // Run-length rows have no fixed length, so the end can't be told from the size in the header.
    // What is missing here is the end-of-picture pair 0, 1, and the warning gives the bytes read
    // instead of the bytes needed. The runs of 200 are longer than the 160 columns of a row.
    file.compression = 1;
    file.pixels = {200, 3, 0, 0, 200, 4, 0, 0, 160, 5};  // three rows, then nothing
  });
  struct Row {
    const char* name;
    const char* fileName;
    Bytes bytes;
    std::string said;  // the start of what is said after the file's name
  };
  // The headers take 54 bytes and the pixels 160 x 64 x 3 = 30720, in all the 30774 of the
  // messages. Half of the pixels puts the cut at byte 15414, after 32 whole rows.
  const std::size_t bmpHalf = 54 + 160 * 64 * 3 / 2;
  // For a BMP the shortfall is known from the headers, so the message gives both sizes. For a JPEG
  // it shows only during decoding; the texts stop before the row's number, which is left open.
  const std::vector<Row> rows = {
      {"BMP cut inside its rows", "cube.bmp", cut(bmp, bmpHalf),
       " ends early: its picture takes 30774 bytes, the file holds " + std::to_string(bmpHalf)},
      {"BMP cut right after its headers", "cube.bmp", cut(bmp, 54),
       " ends early: its picture takes 30774 bytes, the file holds 54"},
      {"top-down BMP cut inside its rows", "cube.bmp", cut(Bmp(160, -64, 24), 1000),
       " ends early: its picture takes 30774 bytes, the file holds 1000"},
      {"run-length-encoded BMP cut inside its rows", "cube.bmp", runLengths,
       " ends early, after " + std::to_string(runLengths.size()) +
           " bytes, inside its run-length-encoded rows"},
      {"JPEG cut inside its scan", "cube.jpg", cut(baseline, baseline.size() / 2),
       " ends early, after " + std::to_string(baseline.size() / 2) +
           " bytes: inside scan 1, in row "},
      {"JPEG without its end-of-image marker", "cube.jpg", cut(baseline, baseline.size() - 2),
       " ends early, after " + std::to_string(baseline.size() - 2) +
           " bytes: inside scan 1, in row "},
      {"progressive JPEG cut between its scans", "cube.jpg", betweenScans,
       " ends early, after " + std::to_string(betweenScans.size()) +
           " bytes: inside scan 3, in row "},
  };
  // Nearest picks the pixels; bilinear makes the panorama in bands, written as it is made.
  const std::vector<std::vector<std::string>> filters = {{}, {"--filter", "bilinear"}};
  for (const Row& row : rows) {
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      for (const std::vector<std::string>& filter : filters) {
        SCOPED_TRACE(OnRoad(row.name, road) + (filter.empty() ? "" : ", bilinear"));
        // A new folder for each combination, so that no panorama of an earlier one can be taken
        // for this run's output.
        TempFolder folder;
        WriteFileBytes(row.fileName, row.bytes);
        std::vector<std::string> arguments = filter;
        arguments.push_back(row.fileName);
        const Outcome warned = Convert(arguments, road, "sphere.bmp");
        EXPECT_EQ(warned.exitCode, kExitSuccess);
        const std::string said = std::string(row.fileName) + row.said;
        EXPECT_TRUE(warned.err.starts_with("cubesphere-convert: warning: " + said)) << warned.err;
        // One line in all: the warning must not come again when the picture is read by more than
        // one pass or decoder.
        EXPECT_EQ(std::count(warned.err.begin(), warned.err.end(), '\n'), 1) << warned.err;
        // A cut input still gives a panorama of full size: 54 bytes of headers and 512 x 128
        // pixels of 3 bytes, 196608.
        EXPECT_EQ(warned.output.size(), 196662u);

        const Bytes earlier = {'o', 'l', 'd'};
        // Replaces the panorama just made by a marker. The strict run must leave the marker as it
        // is, so a refusal may not truncate or remove an existing output.
        WriteFileBytes("sphere.bmp", earlier);
        // Put in front, because the input's name has to stay the last argument.
        arguments.insert(arguments.begin(), "--strict");
        const Outcome strict = Convert(arguments, road, "sphere.bmp");
        EXPECT_EQ(strict.exitCode, kExitConversionFailed);
        // The first 29 characters are "cubesphere-convert: warning: ". Strict mode must give the
        // same text as an error, so only the word "warning" goes.
        EXPECT_EQ(strict.err, "cubesphere-convert: " + warned.err.substr(29));
        EXPECT_EQ(strict.output, earlier);
      }
    }
  }
  // Whole files say nothing, strict or not.
  TempFolder folder;
  // The counterpart: with --strict, a message on whole files would mean that the check for a cut
  // takes complete data for short.
  WriteFileBytes("cube.bmp", bmp);
  WriteFileBytes("cube.jpg", progressive);
  for (const char* fileName : {"cube.bmp", "cube.jpg"}) {
    const Outcome whole = Convert({"--strict", fileName}, TConvertRoad::Streaming, "sphere.bmp");
    EXPECT_EQ(whole.exitCode, kExitSuccess);
    EXPECT_EQ(whole.err, "");
  }
}

// Very large panoramas are made in bands from the cells read row by row; very tall pictures
// are read whole. Either way the file is the ordinary road's.
TEST(StreamingRoadTest, VeryLargePanoramasStreamInBandsAndVeryTallPicturesTakeTheOrdinaryRoad) {
  struct Row {
    const char* name;
    Bytes cube;
    std::vector<std::string> arguments;
    TConvertRoad taken;
  };
  // The first two rows make 4.2 million pixels from faces of only 8, so the size of the output
  // alone leads to the bands. In the last row it is the input that is large: its header promises
  // 2^21 rows, 8 MiB, while the file holds 16 rows, 64 bytes.
  const std::vector<Row> rows = {
      {"panorama of 2100 x 2000",
       Bmp(40, 16, 24),
       {"--size", "2100x2000", "cube.bmp"},
       TConvertRoad::Streaming},
      {"panorama of 2100 x 2000 from 8-bit colours",
       Bmp(40, 16, 8),
       {"--size", "2100x2000", "cube.bmp"},
       TConvertRoad::Streaming},
      // 1 bit a pixel, 2^21 rows of 4 bytes, nearly all of them beyond the end of the file.
      {"picture of 2^21 narrow rows",
       Bmp(1, 16, 1, [](BmpFile& file) { file.height = 1 << 21; }),
       {"cube.bmp"},
       TConvertRoad::Ordinary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    WriteFileBytes("cube.bmp", row.cube);
    const Outcome ordinary = Convert(row.arguments, TConvertRoad::Ordinary, "sphere.bmp");
    const Outcome streaming = Convert(row.arguments, TConvertRoad::Streaming, "sphere.bmp");
    // The picture of 2^21 rows must succeed as well: rows that the file lacks are no error without
    // --strict.
    EXPECT_EQ(streaming.exitCode, kExitSuccess) << streaming.err;
    EXPECT_EQ(streaming.taken, row.taken);
    EXPECT_TRUE(streaming.output == ordinary.output) << "the files differ";
  }
}

// The converter reads a picture as its first bytes say, whatever its name says, on both roads;
// the name's extension counts only for bytes of no format's signature.
TEST(StreamingRoadTest, TheFirstBytesChooseTheFormat) {
  const Bytes bmp = Bmp(160, 64, 24);
  // The PNG row is encoded from the decoded BMP, since the converter's reader needs real PNG bytes
  // behind each of the names tried below.
  TBitmap picture;
  TMemoryStream stream(bmp);
  picture.LoadFromStream(stream);
  struct Row {
    const char* name;
    Bytes bytes;
    const char* ownName;
  };
  const std::vector<Row> rows = {
      {"BMP", bmp, "cube.bmp"},
      {"JPEG", Jpeg(160, 64, 3), "cube.jpg"},
      {"PNG", EncodePng(picture), "cube.png"},
  };
  for (const Row& row : rows) {
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      SCOPED_TRACE(OnRoad(row.name, road));
      TempFolder folder;
      WriteFileBytes(row.ownName, row.bytes);
      // The reference is made on the same road under the format's own extension. What follows
      // changes the name alone, so a difference can only come from the name.
      const Outcome expected = Convert({row.ownName}, road, "sphere.bmp");
      ASSERT_EQ(expected.exitCode, kExitSuccess) << expected.err;
      // The list holds extensions of other formats, one of a format that can't be converted (.ico)
      // and a name with none. The signature has to win over each of them.
      for (const char* otherName : {"cube.bmp", "cube.jpg", "cube.png", "cube.ico", "cube"}) {
        SCOPED_TRACE(otherName);
        WriteFileBytes(otherName, row.bytes);
        const Outcome named = Convert({otherName}, road, "sphere.bmp");
        EXPECT_EQ(named.exitCode, kExitSuccess) << named.err;
        EXPECT_EQ(named.err, "");
        EXPECT_TRUE(named.output == expected.output) << "the files differ";
      }
    }
  }
}

// Arithmetic coding stores the same coefficients as Huffman coding: the converter reads such a
// file as the library decodes it, into the panorama of its Huffman-coded twin.
TEST(StreamingRoadTest, ArithmeticCodingReadsAsItsHuffmanTwin) {
  const std::vector<std::vector<std::string>> argumentRows = {
      {}, {"--filter", "bilinear", "--size", "256x128"}, {"--filter", "area", "--size", "64x32"}};
  for (const bool progressive : {false, true}) {
    // The twins differ in one flag only. Both are compressed from the same noise with the same
    // settings, so their coefficients are equal and the decoded pixels must be too.
    const auto recipe = [progressive](bool arithmetic) {
      return Jpeg(160, 64, 3, [progressive, arithmetic](JpegRecipe& file) {
        file.progressive = progressive;
        file.arithmetic = arithmetic;
      });
    };
    TempFolder folder;
    WriteFileBytes("huffman.jpg", recipe(false));
    WriteFileBytes("arithmetic.jpg", recipe(true));
    for (const std::vector<std::string>& arguments : argumentRows) {
      for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
        SCOPED_TRACE(::testing::Message()
                     << (progressive ? "progressive " : "") << "arguments " << arguments.size()
                     << " road " << static_cast<int>(road));
        std::vector<std::string> withCube = arguments;
        withCube.push_back("huffman.jpg");
        const Outcome expected = Convert(withCube, road, "sphere.bmp");
        ASSERT_EQ(expected.exitCode, kExitSuccess) << expected.err;
        // Swaps only the input's name, so both runs have the same options and the same road.
        withCube.back() = "arithmetic.jpg";
        const Outcome got = Convert(withCube, road, "sphere.bmp");
        EXPECT_EQ(got.exitCode, kExitSuccess) << got.err;
        EXPECT_TRUE(got.output == expected.output) << "the files differ";
      }
    }
  }
}

// A gray JPEG file keeps its 256 levels on every road but the window program's: off it, the
// panorama is that of a BMP file of the library's own gray decode; on it, the gray is quantized
// as the window program quantizes it, which gives another panorama.
TEST(StreamingRoadTest, GrayJpegKeepsItsLevelsOffTheWindowRoad) {
  const Bytes gray = Jpeg(160, 64, 1);
  // The decode without any quantizing gives one byte per pixel, the gray level itself, to serve as
  // the reference.
  const LibraryDecode exact =
      DecodeWithLibrary(gray, /*quantize=*/false, /*scaleDenominator=*/1, /*grayQuantized=*/false);
  ASSERT_TRUE(exact.succeeded);
  ASSERT_EQ(exact.components, 1);
  // The library gives rows from the top, hence the negative height. The samples can be used as
  // they are because a row of 160 bytes is a multiple of 4 and needs no padding; another width
  // could need it.
  const Bytes levels = Bmp(160, -64, 8, [&exact](BmpFile& file) {
    file.palette.clear();
    // Maps each index to the gray of the same level, 128 to 0x808080 for example, so the BMP shows
    // exactly the decoded levels. The noise palette has to be cleared first, or these entries
    // would come after its 256.
    for (int level = 0; level < 256; ++level) file.palette.push_back(level * 0x010101);
    file.pixels = exact.samples;
  });
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    bool windowRoad;
  };
  const std::vector<Row> rows = {
      {"the window program's road", {}, true},
      {"its road in the layout taken from the shape", {"--layout", "auto"}, true},
      {"another size", {"--size", "1024x256"}, false},
      {"bilinear", {"--filter", "bilinear"}, false},
      {"area, made smaller", {"--filter", "area", "--size", "64x32"}, false},
  };
  TempFolder folder;
  WriteFileBytes("gray.jpg", gray);
  WriteFileBytes("levels.bmp", levels);
  for (const Row& row : rows) {
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      SCOPED_TRACE(OnRoad(row.name, road));
      std::vector<std::string> arguments = row.arguments;
      arguments.push_back("levels.bmp");
      const Outcome exactPanorama = Convert(arguments, road, "sphere.bmp");
      ASSERT_EQ(exactPanorama.exitCode, kExitSuccess) << exactPanorama.err;
      arguments.back() = "gray.jpg";
      const Outcome got = Convert(arguments, road, "sphere.bmp");
      ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
      // Checks both directions: off the window road the panoramas must be equal, on it they must
      // differ. If the window road's quantizing were lost, its rows would fail here instead of
      // passing unnoticed.
      EXPECT_EQ(got.output == exactPanorama.output, !row.windowRoad);
    }
  }
}

// Both roads must fail alike: the same exit code, the same single message and an older output left
// untouched. The road reported shows whether the streaming code met the failure itself or had
// already handed over to the ordinary one.
TEST(StreamingRoadTest, FailsAsTheOrdinaryRoadFails) {
  RegisterJpegFormat();
  struct Row {
    const char* name;
    const char* fileName;
    std::optional<Bytes> bytes;  // none: no such file
    bool streamed;               // whether the failure is met on the streaming road
    const char* message;
  };
  const Bytes baseline = Jpeg(165, 66, 3);
  // Starts with "GI" but not with a full GIF signature, so no format claims it and the extension
  // chooses the reader. The two letters come back as 0x47 0x49 in the JPEG message below.
  const std::string_view words = "GIF or no picture at all";
  const Bytes text(words.begin(), words.end());
  JpegRecipe arithmetic;
  arithmetic.arithmetic = true;
  const Bytes png = Png(160, 64, png_fixtures::kRgb, 8);
  const Bytes interlacedPng = Png(160, 64, png_fixtures::kRgb, 8, true);
  // Rows of the 5x2 layout's size, the last one with a filter type past the four there are.
  Bytes rawRows;
  for (int y = 0; y < 64; ++y) {
    // Each row is a filter byte and 480 bytes of samples. The bad filter stands in row 63, the
    // last, so 63 good rows are decoded before the failure and a partly made panorama has to be
    // given up.
    rawRows.push_back(y == 63 ? 7 : 0);
    rawRows.insert(rawRows.end(), 160 * 3, static_cast<std::uint8_t>(y));
  }
  const Bytes badFilterPng = png_fixtures::Joined(
      {png_fixtures::PngSignature(), png_fixtures::PngHeaderChunk(160, 64, 8, 2),
       png_fixtures::PngChunk("IDAT", png_fixtures::Deflated(rawRows)),
       png_fixtures::PngChunk("IEND", {})});
  // Some rows fail at opening, some in the headers and some only among the pixels. The picture of
  // one row is valid as a JPEG but half of 1 is 0, so its faces would have no pixels.
  const std::vector<Row> rows = {
      {"no such JPEG file", "absent.jpg", std::nullopt, true,
       "Cannot open file absent.jpg: No such file or directory"},
      {"no such BMP file", "absent.bmp", std::nullopt, true,
       "Cannot open file absent.bmp: No such file or directory"},
      {"unknown extension", "cube.gif", text, true, "Unknown picture file extension (.gif)"},
      {"text named .png", "cube.png", text, true, "PNG error: Not a PNG file"},
      {"PNG cut inside its pixels", "cube.png",
       Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), true,
       "Stream read error"},
      {"PNG with a row filter that does not exist", "cube.png", badFilterPng, true,
       "PNG error: bad adaptive filter value"},
      {"interlaced PNG cut inside its pixels", "cube.png",
       Bytes(interlacedPng.begin(),
             interlacedPng.begin() + static_cast<std::ptrdiff_t>(interlacedPng.size() / 2)),
       false, "Stream read error"},
      {"PNG too large for a bitmap", "cube.png",
       png_fixtures::Joined({png_fixtures::PngSignature(),
                             png_fixtures::PngHeaderChunk(60000, 60000, 8, 2),
                             png_fixtures::PngChunk("IDAT", png_fixtures::Deflated(rawRows)),
                             png_fixtures::PngChunk("IEND", {})}),
       true, "Out of system resources"},
      {"text named .jpg", "cube.jpg", text, true,
       "JPEG error #52: Not a JPEG file: starts with 0x47 0x49"},
      {"JPEG cut short before the first scan", "cube.jpg",
       Bytes(baseline.begin(),
             baseline.begin() + static_cast<std::ptrdiff_t>(FindMarker(baseline, 0xDA))),
       true, "JPEG error #50: JPEG datastream contains no image"},
      {"empty JPEG", "cube.jpg", Bytes{}, false, "JPEG error #41: Empty input file"},
      {"JPEG of one row: faces of nothing", "cube.jpg", Jpeg(40, 1, 3), true,
       "Cube picture of 40 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
      {"a second scan in a one-scan file", "cube.jpg", WithExtraScanHeader(baseline), true,
       "JPEG error #34: Didn't expect more than one scan"},
      {"JPEG frame too large", "cube.jpg", WithFrameSize(baseline, 60000, 60000), true,
       "Out of system resources"},
      {"arithmetic coding in a frame too large", "cube.jpg",
       WithFrameSize(CompressJpeg(arithmetic), 60000, 60000), true, "Out of system resources"},
      {"text named .bmp", "cube.bmp", text, true, "Bitmap image is not valid"},
      {"BMP too short", "cube.bmp", Bytes{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8}, true,
       "Stream read error"},
      {"BMP too large for a bitmap", "cube.bmp",
       Bmp(1, 1, 24,
           [](BmpFile& file) {
             // Set after the helper has sized the pixels for 1 x 1, so the fixture stays tiny
             // while its header asks for 60000 rows of 180000 bytes, about 10.8 billion bytes. The
             // failure must come from that size and not from the missing data.
             file.width = 60000;
             file.height = 60000;
           }),
       true, "Out of system resources"},
      {"icon", "cube.ico", Bytes{0, 0, 1, 0, 0, 0}, false, "Cannot assign a TIcon to a TBitmap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    if (row.bytes) WriteFileBytes(row.fileName, *row.bytes);
    const Bytes earlier = {'o', 'l', 'd'};
    // Both runs below aim at this file. Finding it unchanged after the second shows that neither
    // of them wrote to it.
    WriteFileBytes("sphere.bmp", earlier);
    const Outcome ordinary = Convert({row.fileName}, TConvertRoad::Ordinary, "sphere.bmp");
    const Outcome streaming = Convert({row.fileName}, TConvertRoad::Streaming, "sphere.bmp");
    EXPECT_EQ(ordinary.exitCode, kExitConversionFailed);
    // The whole of standard error is compared, so a second message or a warning in front of the
    // error would fail too.
    EXPECT_EQ(ordinary.err, std::string("cubesphere-convert: ") + row.message + "\n");
    EXPECT_EQ(streaming.exitCode, ordinary.exitCode);
    EXPECT_EQ(streaming.err, ordinary.err);
    EXPECT_EQ(streaming.out, "");
    EXPECT_EQ(streaming.taken, row.streamed ? TConvertRoad::Streaming : TConvertRoad::Ordinary);
    EXPECT_EQ(streaming.output, earlier);
  }
}

// The cube picture replaced by rename once the conversion has opened it: both roads, and the
// streaming road's fall back to the ordinary one, read the file that was opened.
TEST(StreamingRoadTest, ReadsOnlyTheFileItOpened) {
  RegisterJpegFormat();
  struct Row {
    const char* name;
    const char* fileName;
    Bytes cube;
    Bytes replacement;
    // The rows that are not streamed are read whole after a fallback. They test that the fallback
    // goes on with the file already open and doesn't open the name again.
    bool streamed;  // whether the streaming road serves it
    bool eightBitDisplay = false;
  };
  // Two rows of one colour each, then the end of the picture. Calls with 3 and 9 give files of
  // equal length and structure that differ in colour alone, so nothing but the panorama can tell
  // them apart.
  const auto runLengths = [](std::uint8_t colour) {
    return Bmp(160, 64, 8, [colour](BmpFile& file) {
      file.compression = 1;
      file.pixels = {200, colour, 0, 0, 200, static_cast<std::uint8_t>(colour + 1), 0, 1};
    });
  };
  // The same noise moved sideways by shift columns: a picture of the same size and kind with other
  // pixels. At 2560 x 1024 it is large enough for two decompressors, and each of them has to read
  // the opened file.
  const auto shifted = [](int components, int shift) {
    return Jpeg(2560, 1024, components, [components, shift](JpegRecipe& recipe) {
      recipe.paint = [components, shift](int x, int y, std::uint8_t* samples) {
        NoisyPaint(components, x + shift, y, samples);
      };
    });
  };
  const std::vector<Row> rows = {
      {"JPEG of two decompressors", "cube.jpg", shifted(3, 0), shifted(3, 101), true},
      {"JPEG read whole, colours quantized in two passes", "cube.jpg", shifted(3, 0),
       shifted(3, 101), false, true},
      {"BMP", "cube.bmp", Bmp(160, 64, 24), Bmp(160, 64, 32), true},
      {"BMP read whole, run-length encoded", "cube.bmp", runLengths(3), runLengths(9), false},
  };
  const std::vector<std::string> arguments = {"--size", "1024x512", "-o", "sphere.bmp"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DefaultPixelFormat pixelFormat(row.eightBitDisplay ? TPixelFormat::pf8bit
                                                       : TPixelFormat::pf24bit);
    TempFolder folder;
    std::vector<std::string> withCube = arguments;
    withCube.push_back(row.fileName);
    WriteFileBytes(row.fileName, row.cube);
    const Outcome expected = Convert(withCube, TConvertRoad::Ordinary, "sphere.bmp");
    ASSERT_EQ(expected.exitCode, kExitSuccess) << expected.err;
    WriteFileBytes(row.fileName, row.replacement);
    const Outcome replaced = Convert(withCube, TConvertRoad::Ordinary, "sphere.bmp");
    // A guard for the test itself: if both pictures gave the same panorama, reading the wrong file
    // could not be noticed.
    ASSERT_FALSE(replaced.output == expected.output) << "the replacement makes the same panorama";

    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      SCOPED_TRACE(road == TConvertRoad::Streaming ? "streaming" : "ordinary");
      // Written anew for each road, because the rename in the previous pass left the replacement
      // under this name.
      WriteFileBytes(row.fileName, row.cube);
      WriteFileBytes("replacement", row.replacement);
      std::filesystem::remove("sphere.bmp");
      std::ostringstream out;
      std::ostringstream err;
      TConvertRoad taken{};
      // The converter calls this function once it has opened the picture. A rename puts another
      // file under the name while the open one keeps its contents, so only code that opens the
      // name a second time sees the replacement.
      const int exitCode = RunConvertBy(withCube, out, err, road, &taken, [&] {
        std::filesystem::rename("replacement", row.fileName);
      });
      EXPECT_EQ(exitCode, kExitSuccess) << err.str();
      // The comparison and the && bind tighter than the ?:, so the streaming road is expected only
      // when it was asked for and also serves this picture.
      EXPECT_EQ(taken, road == TConvertRoad::Streaming && row.streamed ? TConvertRoad::Streaming
                                                                       : TConvertRoad::Ordinary);
      EXPECT_TRUE(ReadFileBytes("sphere.bmp") == expected.output) << "not the opened file's";
      // Shows that the rename took place; without it the check above would pass even if the
      // function had never been called.
      EXPECT_TRUE(ReadFileBytes(row.fileName) == row.replacement);
    }
  }
}

}  // namespace

namespace {

// Bands of rows and pieces of the PNG stream are shared out over the threads; no byte may
// depend on how many there are.
TEST(BandedRoadTest, OutputDoesNotDependOnTheNumberOfThreads) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    const char* output;
  };
  // Each row shares out its work differently: bands with a PNG made in pieces, bands into a BMP,
  // and nearest at a size past the limit of its map. PNG rows depend on the threads twice, in the
  // sampling and in the compression.
  const std::vector<Row> rows = {
      {"bilinear PNG in pieces", {"--filter", "bilinear", "--size", "1200x600"}, "sphere.png"},
      {"area BMP", {"--filter", "area", "--size", "300x150"}, "sphere.bmp"},
      {"nearest, too large for the map, PNG", {"--size", "2100x2000"}, "sphere.png"},
  };
  TempFolder folder;
  WriteFileBytes("cube.bmp", Bmp(160, 64, 24));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Bytes> outputs;
    // One thread gives the reference. Neither 3 nor 8 divides the work like it, so a result that
    // depends on where a band or piece begins would show.
    for (const char* threads : {"1", "3", "8"}) {
      std::vector<std::string> arguments = row.arguments;
      arguments.insert(arguments.end(), {"--threads", threads, "-o", row.output, "cube.bmp"});
      const Outcome outcome = Convert(arguments, TConvertRoad::Streaming, row.output);
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      outputs.push_back(outcome.output);
    }
    // Three empty outputs would be equal to one another, so the reference must hold something.
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[1] == outputs[0]) << "3 threads";
    EXPECT_TRUE(outputs[2] == outputs[0]) << "8 threads";
  }
}

// The JPEG file of a panorama, made from the sampled rows without the bitmap on the banded
// roads and from the bitmap on the others, is the library's own file of the BMP panorama.
TEST(BandedRoadTest, JpegPanoramaIsTheLibrarysFileOfTheBmpPanorama) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;  // all but the output
    TConvertRoad road;
  };
  // The road is part of the row because it decides where the encoder gets its rows, from the
  // sampler or from a finished bitmap. Odd sizes such as 301 x 77 also test the blocks at the
  // right and lower edges, which the picture fills only in part.
  const std::vector<Row> rows = {
      {"nearest on the streamed map, odd size",
       {"--size", "301x77", "cube.bmp"},
       TConvertRoad::Streaming},
      {"nearest on the ordinary road", {"--size", "301x77", "cube.bmp"}, TConvertRoad::Ordinary},
      {"bilinear, a whole sphere with its XMP",
       {"--filter", "bilinear", "--size", "600x300", "cube.bmp"},
       TConvertRoad::Streaming},
      {"area on the ordinary road, odd size",
       {"--filter", "area", "--size", "333x111", "cube.bmp"},
       TConvertRoad::Ordinary},
      {"nearest, too large for the map",
       {"--size", "2100x2000", "cube.bmp"},
       TConvertRoad::Streaming},
      {"bilinear from six face files",
       {"--filter", "bilinear", "--size", "250x125", "--layout", "faces", "face_{face}.bmp"},
       TConvertRoad::Streaming},
  };
  TempFolder folder;
  WriteFileBytes("cube.bmp", Bmp(160, 64, 24));
  for (const char* face : {"front", "back", "left", "right", "top", "bottom"}) {
    WriteFileBytes(std::string("face_") + face + ".bmp", Bmp(40, 40, 24));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = row.arguments;
    arguments.insert(arguments.begin(), {"-o", "sphere.bmp"});
    // The BMP is made first, with the same options and on the same road. It holds the exact pixels
    // that the JPEG is made from, so a difference later lies in the encoding and not in the
    // sampling.
    ASSERT_EQ(Convert(arguments, row.road, "sphere.bmp").exitCode, kExitSuccess);
    TBitmap panorama;
    {
      TFileStream file("sphere.bmp");
      panorama.LoadFromStream(file);
    }
    // The expected file carries XMP only when the panorama's size counts as a whole sphere, as for
    // 600 x 300. For other sizes the text is empty, and the converter must then write none either.
    const std::string xmp = IsWholeSpherePanorama(panorama.Width(), panorama.Height())
                                ? PanoramaXmp(panorama.Width(), panorama.Height())
                                : std::string();
    const Bytes expected = LibraryJpegOfBitmap(panorama, 90, xmp);
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(threads);
      // Started again from the row's own options, since the list still names sphere.bmp as its
      // output, or the previous number of threads.
      arguments = row.arguments;
      arguments.insert(arguments.begin(), {"--threads", threads, "-o", "sphere.jpg"});
      const Outcome outcome = Convert(arguments, row.road, "sphere.jpg");
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      EXPECT_TRUE(outcome.output == expected);
    }
  }
}

// Zero, a negative number and a word are all refused as wrong usage, with a message about the
// number of threads. The "-2" must be taken as the value of --threads and not as an option of its
// own, or the message would be another.
TEST(BandedRoadTest, ThreadCountMustBePositive) {
  TempFolder folder;
  WriteFileBytes("cube.bmp", Bmp(160, 64, 24));
  for (const char* threads : {"0", "-2", "many"}) {
    const Outcome outcome =
        Convert({"--threads", threads, "cube.bmp"}, TConvertRoad::Streaming, "sphere.bmp");
    EXPECT_EQ(outcome.exitCode, kExitUsage) << threads;
    EXPECT_NE(outcome.err.find("invalid number of threads"), std::string::npos) << outcome.err;
  }
}

}  // namespace
