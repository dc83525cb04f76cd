#include "cli/Convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"

namespace {

// A cube picture whose every pixel has its own colour, so that a sphere pixel tells where it
// was read from.
TColor CubeColour(int x, int y) {
  return (x & 0xFF) | ((y & 0xFF) << 8) | (((x >> 8) + 16 * (y >> 8)) << 16);
}

void WriteCubePicture(const std::string& fileName, int faceSize) {
  TBitmap cube;
  cube.NewStore(5 * faceSize, 2 * faceSize, 24, {}, {});
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) cube.SetPixels(x, y, CubeColour(x, y));
  }
  cube.SaveToFile(fileName);
}

TColor PixelOfBmpFile(const std::vector<std::uint8_t>& bytes, int width, int height, int x, int y) {
  const std::size_t offset =
      54 + static_cast<std::size_t>(height - 1 - y) * TBitmap::RowLengthFor(width, 24) +
      3 * static_cast<std::size_t>(x);
  return bytes[offset + 2] | (bytes[offset + 1] << 8) | (bytes[offset] << 16);
}

TEST(ConvertTest, WritesSphereBesideTheCubeByDefault) {
  TempFolder folder;
  std::filesystem::create_directory("pictures");
  WriteCubePicture("pictures/cube.bmp", 128);
  const Outcome outcome = RunConverter({"pictures/cube.bmp"});
  EXPECT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(std::filesystem::exists("sphere.bmp"));
  const auto bytes = ReadFileBytes("pictures/sphere.bmp");
  ASSERT_EQ(bytes.size(), 196662u);
  // Longitude 0 on the horizon comes from the front face, row 0 from the top face.
  EXPECT_EQ(PixelOfBmpFile(bytes, 512, 128, 256, 64), CubeColour(448, 191));
  EXPECT_EQ(PixelOfBmpFile(bytes, 512, 128, 0, 0), CubeColour(576, 192));
}

TEST(ConvertTest, LargerPanoramaWithSize) {
  TempFolder folder;
  WriteCubePicture("cube.bmp", 64);
  const Outcome outcome = RunConverter({"--size", "2048x1024", "-o", "wide.bmp", "cube.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  const auto bytes = ReadFileBytes("wide.bmp");
  ASSERT_EQ(bytes.size(), 54u + 2048u * 3 * 1024);
  // Every pixel of a 2048 x 1024 panorama at face size 64 is taken by some face.
  std::size_t white = 0;
  for (std::size_t offset = 54; offset + 2 < bytes.size(); offset += 3) {
    white += bytes[offset] == 0xFF && bytes[offset + 1] == 0xFF && bytes[offset + 2] == 0xFF;
  }
  EXPECT_LT(white, 2048u * 1024 / 100);
}

TEST(ConvertTest, PngOutputHasTheBmpOutputsPixels) {
  TempFolder folder;
  WriteCubePicture("cube.bmp", 32);
  ASSERT_EQ(RunConverter({"-o", "out.bmp", "cube.bmp"}).exitCode, kExitSuccess);
  ASSERT_EQ(RunConverter({"-o", "OUT.PNG", "cube.bmp"}).exitCode, kExitSuccess);
  const auto bmp = ReadFileBytes("out.bmp");
  const DecodedPicture png = DecodePicture("OUT.PNG");
  ASSERT_EQ(png.width, 512);
  ASSERT_EQ(png.height, 128);
  ASSERT_FALSE(png.Empty());
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 512; ++x) {
      ASSERT_EQ(png.Colour(x, y), PixelOfBmpFile(bmp, 512, 128, x, y)) << x << "," << y;
    }
  }
}

TEST(ConvertTest, FailuresPrintTheMessageAndKeepTheOutput) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> cubeBytes;
    const char* cubeName;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"missing file", {}, "absent.bmp", "Cannot open file absent.bmp"},
      {"unknown extension", {'h', 'i'}, "notes.txt", "Unknown picture file extension (.txt)"},
      {"not a bitmap",
       {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'},
       "bad.bmp",
       "Bitmap image is not valid"},
      {"short bitmap", {'B', 'M', 0, 0}, "short.bmp", "Stream read error"},
      {"icon", {0, 0, 1, 0, 0, 0}, "cube.ico", "Cannot assign a TIcon to a TBitmap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    if (!row.cubeBytes.empty()) WriteFileBytes(row.cubeName, row.cubeBytes);
    WriteFileBytes("sphere.bmp", {'o', 'l', 'd'});
    const Outcome outcome = RunConverter({row.cubeName});
    EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
    EXPECT_EQ(outcome.err, std::string("cubesphere-convert: ") + row.message + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadFileBytes("sphere.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
}

TEST(ConvertTest, OutputThatCannotBeCreated) {
  // BMP from the bitmap; JPEG from the bitmap, and from the sampled rows of the banded road.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "out.bmp", "cube.bmp"},
        {"-o", "out.jpg", "cube.bmp"},
        {"--filter", "bilinear", "-o", "out.jpg", "cube.bmp"}}) {
    const std::string& output = arguments[arguments.size() - 2];
    SCOPED_TRACE(arguments.front());
    TempFolder folder;
    WriteCubePicture("cube.bmp", 8);
    std::filesystem::create_directory(output);
    const Outcome outcome = RunConverter(arguments);
    EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
    EXPECT_EQ(outcome.err, "cubesphere-convert: Cannot create file " + output + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(output));
  }
}

// A panorama larger than a bitmap holds fails in every format and for every filter, also where
// no bitmap is made, and leaves the earlier file and nothing else. It is refused before the
// cube picture is read, and so before any table for the panorama's columns or rows is made: a
// cube file that is no picture fails as the size does.
TEST(ConvertTest, PanoramaTooLargeForABitmapFailsAndKeepsTheOutput) {
  for (const char* size : {"40000x20000", "2147483647x1", "1x2147483647"}) {
    for (const char* output : {"out.bmp", "out.jpg", "out.png"}) {
      for (const char* filter : {"nearest", "bilinear", "area"}) {
        for (const bool picture : {true, false}) {
          SCOPED_TRACE(std::string(size) + " " + output + " " + filter +
                       (picture ? "" : ", no picture"));
          TempFolder folder;
          if (picture) {
            WriteCubePicture("cube.bmp", 8);
          } else {
            WriteFileBytes("cube.bmp", {'B', 'M', 0, 0});
          }
          WriteFileBytes(output, {'o', 'l', 'd'});
          const Outcome outcome =
              RunConverter({"--filter", filter, "--size", size, "-o", output, "cube.bmp"});
          EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
          EXPECT_EQ(outcome.err, "cubesphere-convert: Out of system resources\n");
          EXPECT_EQ(ReadFileBytes(output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
          EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                                  std::filesystem::directory_iterator()),
                    2);
        }
      }
    }
  }
}

TEST(ConvertTest, UsageErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Row> rows = {
      {"no cube", {}},
      {"two cubes writing one sphere.bmp", {"a.bmp", "b.bmp"}},
      {"two cubes and one output", {"-o", "x.bmp", "a.bmp", "b.bmp"}},
      {"no jobs", {"-j", "0", "a.bmp", "b.bmp"}},
      {"zero width", {"--size", "0x128", "a.bmp"}},
      {"not a size", {"--size", "widexhigh", "a.bmp"}},
      {"size without height", {"--size=512", "a.bmp"}},
      {"size missing", {"a.bmp", "--size"}},
      {"output missing", {"a.bmp", "-o"}},
      {"unknown option", {"--fast", "a.bmp"}},
      {"unknown output format", {"-o", "sphere.gif", "a.bmp"}},
      {"option after the end of options is a cube", {"a.bmp", "--", "-o"}},
      {"quality zero", {"--quality", "0", "-o", "a.jpg", "a.bmp"}},
      {"quality above 100", {"--quality", "101", "-o", "a.jpg", "a.bmp"}},
      {"PNG level zero", {"--png-level", "0", "-o", "a.png", "a.bmp"}},
      {"PNG level above 12", {"--png-level", "13", "-o", "a.png", "a.bmp"}},
      {"PNG level not a number", {"--png-level", "x", "-o", "a.png", "a.bmp"}},
      {"unknown layout", {"--layout", "cross", "a.bmp"}},
      {"layout from the shape of a panorama", {"--to-cube", "--layout", "auto", "p.bmp"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const Outcome outcome = RunConverter(row.arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("cubesphere-convert: ")) << outcome.err;
    EXPECT_NE(outcome.err.find("\nusage: cubesphere-convert"), std::string::npos) << outcome.err;
    EXPECT_TRUE(folder.Entries().empty());
  }
}

TEST(ConvertTest, HelpAndVersion) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"cube.bmp", "--help"}, {"-o", "x.bmp", "--help"}}) {
    const Outcome help = RunConverter(arguments);
    EXPECT_EQ(help.exitCode, kExitSuccess);
    EXPECT_TRUE(help.out.starts_with("usage: cubesphere-convert [OPTIONS] CUBE...\n")) << help.out;
    EXPECT_NE(help.out.find("\n  --size WxH"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --png-level N"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
  const Outcome version = RunConverter({"--version"});
  EXPECT_EQ(version.exitCode, kExitSuccess);
  EXPECT_TRUE(version.out.starts_with("cubesphere-convert "));
}

// An option's value is the next argument, whatever it looks like, and every argument after --
// is a cube picture: neither is taken for --help or --version.
TEST(ConvertTest, HelpAndVersionAsFileNames) {
  TempFolder folder;
  WriteCubePicture("--help.bmp", 8);
  const Outcome afterEnd = RunConverter({"--", "--help.bmp"});
  EXPECT_EQ(afterEnd.exitCode, kExitSuccess) << afterEnd.err;
  EXPECT_EQ(afterEnd.out, "");
  EXPECT_EQ(ReadFileBytes("sphere.bmp").size(), 196662u);
  // The file --help is tried as a cube picture, and its name tells no format.
  const Outcome bareName = RunConverter({"--", "--help"});
  EXPECT_EQ(bareName.exitCode, kExitConversionFailed);
  EXPECT_EQ(bareName.out, "");
  EXPECT_EQ(bareName.err, "cubesphere-convert: Unknown picture file extension (.)\n");

  WriteCubePicture("cube.bmp", 8);
  // The output's name has no extension that names a format: refused as such, not as a request
  // for the version.
  const Outcome asOutput = RunConverter({"-o", "--version", "cube.bmp"});
  EXPECT_EQ(asOutput.exitCode, kExitUsage);
  EXPECT_EQ(asOutput.out, "");
  EXPECT_TRUE(asOutput.err.starts_with("cubesphere-convert: output '--version' must end in"))
      << asOutput.err;
  EXPECT_FALSE(std::filesystem::exists("--version"));
  const Outcome asOutputFile = RunConverter({"-o", "--version.bmp", "cube.bmp"});
  EXPECT_EQ(asOutputFile.exitCode, kExitSuccess) << asOutputFile.err;
  EXPECT_EQ(asOutputFile.out, "");
  EXPECT_EQ(ReadFileBytes("--version.bmp").size(), 196662u);
}

}  // namespace
