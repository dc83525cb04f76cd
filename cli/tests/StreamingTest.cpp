#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "BmpFixtures.h"
#include "JpegFixtures.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/JpegReader.h"
#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bmp_fixtures::BmpFile;
using bmp_fixtures::WriteBmp;

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
  TConvertRoad taken;
  Bytes output;
};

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

Bytes Bmp(int width, int height, int bitsPerPixel,
          const std::function<void(BmpFile&)>& adjust = nullptr) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
  if (bitsPerPixel <= 8) {
    for (int index = 0; index < (1 << bitsPerPixel); ++index) {
      file.palette.push_back((0x123456 + index * 0x0A0B0D) & 0xFFFFFF);
    }
  }
  file.pixels.resize(TBitmap::RowLengthFor(width, bitsPerPixel) *
                     static_cast<std::size_t>(height < 0 ? -height : height));
  for (std::size_t index = 0; index < file.pixels.size(); ++index) {
    file.pixels[index] = static_cast<std::uint8_t>((index * 2654435761u) >> 13);
  }
  if (adjust) adjust(file);
  return WriteBmp(file);
}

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
             file.pixels = {20, 3, 0, 0, 60, 9, 0, 2, 5, 7, 40, 1, 0, 1};
           }),
       false},
      {"BMP empty", "cube.bmp", {}, false},
  };
  const std::vector<std::vector<std::string>> sizes = {
      {}, {"--size", "2048x1024"}, {"--size", "1x1"}, {"--size", "7x3"}, {"--size", "1000x10"}};
  TempFolder folder;
  for (const Cube& cube : cubes) {
    DefaultPixelFormat pixelFormat(cube.eightBitDisplay ? TPixelFormat::pf8bit
                                                        : TPixelFormat::pf24bit);
    WriteFileBytes(cube.fileName, cube.bytes);
    for (const auto& size : sizes) {
      for (const char* filter : {"nearest", "bilinear", "area"}) {
        // The smooth filters on the large panorama too would only take long.
        if (size.size() == 2 && size[1] == "2048x1024" && filter != std::string("nearest"))
          continue;
        SCOPED_TRACE(std::string(cube.name) + (size.empty() ? "" : ", " + size[1]) + ", " + filter);
        std::vector<std::string> arguments = size;
        arguments.insert(arguments.end(), {"--filter", filter, "-o", "sphere.bmp", cube.fileName});
        const Outcome ordinary = Convert(arguments, TConvertRoad::Ordinary, "sphere.bmp");
        ASSERT_EQ(ordinary.exitCode, kExitSuccess) << ordinary.err;
        std::filesystem::remove("sphere.bmp");
        const Outcome streaming = Convert(arguments, TConvertRoad::Streaming, "sphere.bmp");
        EXPECT_EQ(streaming.exitCode, kExitSuccess) << streaming.err;
        EXPECT_EQ(streaming.taken,
                  cube.streamed ? TConvertRoad::Streaming : TConvertRoad::Ordinary);
        EXPECT_EQ(streaming.err, "");
        EXPECT_TRUE(streaming.output == ordinary.output) << "the files differ";
      }
    }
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
    EXPECT_EQ(streaming.exitCode, kExitSuccess) << streaming.err;
    EXPECT_EQ(streaming.taken, row.taken);
    EXPECT_TRUE(streaming.output == ordinary.output) << "the files differ";
  }
}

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
  const Bytes bmp = Bmp(160, 64, 24);
  JpegRecipe arithmetic;
  arithmetic.arithmetic = true;
  const std::vector<Row> rows = {
      {"no such JPEG file", "absent.jpg", std::nullopt, true, "Cannot open file absent.jpg"},
      {"no such BMP file", "absent.bmp", std::nullopt, true, "Cannot open file absent.bmp"},
      {"unknown extension", "cube.gif", bmp, true, "Unknown picture file extension (.gif)"},
      {"BMP named .png", "cube.png", bmp, false, "PNG error: Not a PNG file"},
      {"BMP named .jpg", "cube.jpg", bmp, true, "JPEG error #52"},
      {"JPEG cut short before the first scan", "cube.jpg",
       Bytes(baseline.begin(),
             baseline.begin() + static_cast<std::ptrdiff_t>(FindMarker(baseline, 0xDA))),
       true, "JPEG error #50"},
      {"empty JPEG", "cube.jpg", Bytes{}, false, "JPEG error #41"},
      {"JPEG of one row: faces of nothing", "cube.jpg", Jpeg(40, 1, 3), true,
       "Cube picture of 40 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
      {"arithmetic coding", "cube.jpg", CompressJpeg(arithmetic), true, "JPEG error #1"},
      {"a second scan in a one-scan file", "cube.jpg", WithExtraScanHeader(baseline), true,
       "JPEG error #34"},
      {"JPEG frame too large", "cube.jpg", WithFrameSize(baseline, 60000, 60000), true,
       "Out of system resources"},
      {"arithmetic coding in a frame too large", "cube.jpg",
       WithFrameSize(CompressJpeg(arithmetic), 60000, 60000), true, "Out of system resources"},
      {"JPEG named .bmp", "cube.bmp", baseline, true, "Bitmap image is not valid"},
      {"BMP too short", "cube.bmp", Bytes{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8}, true,
       "Stream read error"},
      {"BMP too large for a bitmap", "cube.bmp",
       Bmp(1, 1, 24,
           [](BmpFile& file) {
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
    WriteFileBytes("sphere.bmp", earlier);
    const Outcome ordinary = Convert({row.fileName}, TConvertRoad::Ordinary, "sphere.bmp");
    const Outcome streaming = Convert({row.fileName}, TConvertRoad::Streaming, "sphere.bmp");
    EXPECT_EQ(ordinary.exitCode, kExitConversionFailed);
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
    bool streamed;  // whether the streaming road serves it
    bool eightBitDisplay = false;
  };
  const auto runLengths = [](std::uint8_t colour) {
    return Bmp(160, 64, 8, [colour](BmpFile& file) {
      file.compression = 1;
      file.pixels = {200, colour, 0, 0, 200, static_cast<std::uint8_t>(colour + 1), 0, 1};
    });
  };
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
    ASSERT_FALSE(replaced.output == expected.output) << "the replacement makes the same panorama";

    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      SCOPED_TRACE(road == TConvertRoad::Streaming ? "streaming" : "ordinary");
      WriteFileBytes(row.fileName, row.cube);
      WriteFileBytes("replacement", row.replacement);
      std::filesystem::remove("sphere.bmp");
      std::ostringstream out;
      std::ostringstream err;
      TConvertRoad taken{};
      const int exitCode = RunConvertBy(withCube, out, err, road, &taken, [&] {
        std::filesystem::rename("replacement", row.fileName);
      });
      EXPECT_EQ(exitCode, kExitSuccess) << err.str();
      EXPECT_EQ(taken, road == TConvertRoad::Streaming && row.streamed ? TConvertRoad::Streaming
                                                                       : TConvertRoad::Ordinary);
      EXPECT_TRUE(ReadFileBytes("sphere.bmp") == expected.output) << "not the opened file's";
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
    for (const char* threads : {"1", "3", "8"}) {
      std::vector<std::string> arguments = row.arguments;
      arguments.insert(arguments.end(), {"--threads", threads, "-o", row.output, "cube.bmp"});
      const Outcome outcome = Convert(arguments, TConvertRoad::Streaming, row.output);
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      outputs.push_back(outcome.output);
    }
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
    ASSERT_EQ(Convert(arguments, row.road, "sphere.bmp").exitCode, kExitSuccess);
    TBitmap panorama;
    {
      TFileStream file("sphere.bmp");
      panorama.LoadFromStream(file);
    }
    const std::string xmp = IsWholeSpherePanorama(panorama.Width(), panorama.Height())
                                ? PanoramaXmp(panorama.Width(), panorama.Height())
                                : std::string();
    const Bytes expected = LibraryJpegOfBitmap(panorama, 90, xmp);
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(threads);
      arguments = row.arguments;
      arguments.insert(arguments.begin(), {"--threads", threads, "-o", "sphere.jpg"});
      const Outcome outcome = Convert(arguments, row.road, "sphere.jpg");
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      EXPECT_TRUE(outcome.output == expected);
    }
  }
}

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
