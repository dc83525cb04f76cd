#include "cli/Convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
// After cstdio: jpeglib.h needs FILE declared.
#include <jpeglib.h>
#include <libdeflate.h>
#include <zlib.h>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "TempFolder.h"
#include "pictures/Bitmap.h"

namespace {

// A cube picture whose every pixel has its own colour, so that a sphere pixel tells where it
// was read from.
TColor CubeColour(int x, int y) {
  // Red holds the low byte of x, green the low byte of y, and blue the higher bits of both, four
  // bits for x and the rest for y. For (448, 191) that is red 192, green 191, blue 1. Colours stay
  // distinct while x and y are both below 4096.
  return (x & 0xFF) | ((y & 0xFF) << 8) | (((x >> 8) + 16 * (y >> 8)) << 16);
}

// The picture is five faces wide and two high, so a face size of 128 gives 640 x 256. Up to a face
// size of 819 the width stays below 4096 and no two pixels share a colour.
void WriteCubePicture(const std::string& fileName, int faceSize) {
  TBitmap cube;
  cube.NewStore(5 * faceSize, 2 * faceSize, 24, {}, {});
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) cube.SetPixels(x, y, CubeColour(x, y));
  }
  cube.SaveToFile(fileName);
}

// Reads a pixel straight from the bytes of a 24-bit BMP, without the converter's own reader. The
// pixels start after 54 bytes of headers, the bottom row comes first, and each pixel is stored
// blue, green, red. In a 512 x 128 file, pixel (0, 0) is therefore at 54 + 127 * 1536 = 195126.
// The caller must have checked the file's size, as nothing here guards the index.
TColor PixelOfBmpFile(const std::vector<std::uint8_t>& bytes, int width, int height, int x, int y) {
  const std::size_t offset =
      54 + static_cast<std::size_t>(height - 1 - y) * TBitmap::RowLengthFor(width, 24) +
      3 * static_cast<std::size_t>(x);
  return bytes[offset + 2] | (bytes[offset + 1] << 8) | (bytes[offset] << 16);
}

TEST(ConvertTest, WritesSphereBesideTheCubeByDefault) {
  TempFolder folder;
  // The cube goes into a subfolder so that "beside the cube" and "in the current folder" are
  // different places; the check for a stray sphere.bmp below depends on it.
  std::filesystem::create_directory("pictures");
  WriteCubePicture("pictures/cube.bmp", 128);
  const Outcome outcome = RunConverter({"pictures/cube.bmp"});
  EXPECT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(std::filesystem::exists("sphere.bmp"));
  const auto bytes = ReadFileBytes("pictures/sphere.bmp");
  // 54 header bytes plus 128 rows of 512 * 3 bytes, which is the default 512 x 128 panorama. This
  // has to be an ASSERT, because the pixel reads below index into the bytes.
  ASSERT_EQ(bytes.size(), 196662u);
  // Longitude 0 on the horizon comes from the front face, row 0 from the top face.
  EXPECT_EQ(PixelOfBmpFile(bytes, 512, 128, 256, 64), CubeColour(448, 191));
  // With faces of 128, column 576 is 4 * 128 + 64 and row 192 is 128 + 64, the middle of the fifth
  // cell in the lower row. The front face pixel above, (448, 191), is likewise at the middle of
  // the fourth cell.
  EXPECT_EQ(PixelOfBmpFile(bytes, 512, 128, 0, 0), CubeColour(576, 192));
}

TEST(ConvertTest, LargerPanoramaWithSize) {
  TempFolder folder;
  WriteCubePicture("cube.bmp", 64);
  const Outcome outcome = RunConverter({"--size", "2048x1024", "-o", "wide.bmp", "cube.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  const auto bytes = ReadFileBytes("wide.bmp");
  // A row is 2048 * 3 = 6144 bytes, a multiple of four, so it has no padding. The loop below
  // relies on that to step through the whole file three bytes at a time.
  ASSERT_EQ(bytes.size(), 54u + 2048u * 3 * 1024);
  // Every pixel of a 2048 x 1024 panorama at face size 64 is taken by some face.
  std::size_t white = 0;
  for (std::size_t offset = 54; offset + 2 < bytes.size(); offset += 3) {
    // The cube is only 128 rows high, so its green never exceeds 127 and a white pixel can't have
    // been copied from it.
    white += bytes[offset] == 0xFF && bytes[offset + 1] == 0xFF && bytes[offset + 2] == 0xFF;
  }
  // The limit is 20971 pixels, one percent of the panorama.
  EXPECT_LT(white, 2048u * 1024 / 100);
}

TEST(ConvertTest, PngOutputHasTheBmpOutputsPixels) {
  TempFolder folder;
  WriteCubePicture("cube.bmp", 32);
  ASSERT_EQ(RunConverter({"-o", "out.bmp", "cube.bmp"}).exitCode, kExitSuccess);
  // The name in capitals also checks that the format is chosen from the extension regardless of
  // case.
  ASSERT_EQ(RunConverter({"-o", "OUT.PNG", "cube.bmp"}).exitCode, kExitSuccess);
  const auto bmp = ReadFileBytes("out.bmp");
  const DecodedPicture png = DecodePicture("OUT.PNG");
  ASSERT_EQ(png.width, 512);
  ASSERT_EQ(png.height, 128);
  ASSERT_FALSE(png.Empty());
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 512; ++x) {
      // ASSERT stops at the first differing pixel; EXPECT could report up to 65536 of them.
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
      {"missing file", {}, "absent.bmp", "Cannot open file absent.bmp: No such file or directory"},
      {"unknown extension", {'h', 'i'}, "notes.txt", "Unknown picture file extension (.txt)"},
      {"folder", {}, ".", "Cannot open file .: a folder, not a regular file"},
      {"device",
       {},
       "/dev/zero",
       "Cannot open file /dev/zero: a character device, not a regular file"},
      {"metafile, which only the window program reads",
       {'h', 'i'},
       "drawing.wmf",
       "Unknown picture file extension (.wmf)"},
      {"not a bitmap",
       {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'},
       "bad.bmp",
       "Bitmap image is not valid"},
      {"short bitmap", {'B', 'M', 0, 0}, "short.bmp", "Stream read error"},
      {"icon", {0, 0, 1, 0, 0, 0}, "cube.ico", "Cannot assign a TIcon to a TBitmap"},
      // Named as a deep format that its bytes are not: that format's reader says why.
      {"not an EXR file",
       {'h', 'i', 'x', 'x', 'x', 'x', 'x', 'x'},
       "sky.EXR",
       "EXR error: File is not an image file."},
      {"not a TIFF file",
       {'h', 'i', 'x', 'x', 'x', 'x', 'x', 'x'},
       "sky.tif",
       "TIFF error: Not a TIFF or MDI file, bad magic number 26984 (0x6968)"},
      {"not a Radiance file",
       {'h', 'i', '\n'},
       "sky.hdr",
       "HDR error: not a Radiance picture: it begins with 'hi'"},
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
    // Each argument list ends with the output and then the cube, so the output is the last but
    // one.
    const std::string& output = arguments[arguments.size() - 2];
    SCOPED_TRACE(arguments.front());
    TempFolder folder;
    WriteCubePicture("cube.bmp", 8);
    // A folder that already has the output's name makes creating the file fail whatever rights the
    // user has, which a write-protected folder would not do for root.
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
  // At three bytes a pixel, 40000 x 20000 needs 2,400,000,000 bytes, more than a signed 32-bit
  // number holds. The other two sizes put the largest such number in one dimension at a time, so
  // that a row's length and the row count are each pushed to the extreme.
  for (const char* size : {"40000x20000", "2147483647x1", "1x2147483647"}) {
    for (const char* output : {"out.bmp", "out.jpg", "out.png"}) {
      for (const char* filter : {"nearest", "bilinear", "area"}) {
        // The four-byte file would fail with "Stream read error" if it were read, so getting the
        // size's message for it too shows that the size is checked first.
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
          // The two entries are cube.bmp and the old output. A temporary file left behind would
          // make it three.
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
  // None of the pictures named here exists, so each mistake has to be found from the arguments
  // alone; trying to open a cube first would end with the other exit code. In the row with "--",
  // the -o after it counts as a second cube, and two cubes in one folder would both write
  // sphere.bmp.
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
      {"unknown convention", {"--convention", "unreal", "a.bmp"}},
      {"a turn of no face", {"--face-turn", "up=1", "a.bmp"}},
      {"a turn without its face", {"--face-turn", "1", "a.bmp"}},
      {"a turn not a number", {"--face-turn", "top=once", "a.bmp"}},
      {"a face turned twice", {"--face-turn", "top=1", "--face-turn", "top=2", "a.bmp"}},
      {"a flip neither h nor v", {"--face-flip", "front=x", "a.bmp"}},
      {"a face order of five faces", {"--face-order", "rludf", "a.bmp"}},
      {"a face order with a face twice", {"--face-order", "rrudfb", "a.bmp"}},
      {"a face order for a cross", {"--layout", "hcross", "--face-order", "lrudfb", "a.bmp"}},
      {"a face size without --fit", {"--face-size", "64", "a.bmp"}},
      {"--fit for a panorama", {"--to-cube", "--fit", "p.bmp"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const Outcome outcome = RunConverter(row.arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_EQ(outcome.out, "");
    // The reason on one line, then where to read more.
    const std::string tryHelp = "Try 'cubesphere-convert --help' for more information.\n";
    EXPECT_TRUE(outcome.err.starts_with("cubesphere-convert: ")) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\n" + tryHelp)) << outcome.err;
    // Two newlines in all, one of them ending the help hint, leave exactly one line for the
    // reason.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
    EXPECT_TRUE(folder.Entries().empty());
  }
}

TEST(ConvertTest, HelpAndVersion) {
  // The help request wins wherever it stands, even with a cube that doesn't exist or with no cube
  // at all.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"cube.bmp", "--help"}, {"-o", "x.bmp", "--help"}}) {
    const Outcome help = RunConverter(arguments);
    EXPECT_EQ(help.exitCode, kExitSuccess);
    EXPECT_TRUE(help.out.starts_with("Usage: cubesphere-convert [OPTIONS] CUBE...\n")) << help.out;
    // The leading newline and two spaces match the option only at the start of its own line in the
    // list, not where other text mentions it.
    EXPECT_NE(help.out.find("\n  --size WxH"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --png-level N"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --convention NAME"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nPictures read: JPEG (.jpg, .jpeg), PNG (.png) and BMP (.bmp)"),
              std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
  }
}

// Two steps are needed because # turns its argument into text without expanding it. Used directly,
// the inner macro would give the name LIBJPEG_TURBO_VERSION instead of the number it stands for;
// the outer one expands the name first.
#define CUBESPHERE_TEXT_OF(token) #token
#define CUBESPHERE_TEXT(token) CUBESPHERE_TEXT_OF(token)

// The first line is the program and its version alone (help2man reads it so); then the
// libraries, each as its own headers and the library loaded tell its version.
TEST(ConvertTest, VersionNamesTheLibraries) {
  const Outcome version = RunConverter({"--version"});
  EXPECT_EQ(version.exitCode, kExitSuccess);
  EXPECT_EQ(version.err, "");
  const std::string firstLine = version.out.substr(0, version.out.find('\n'));
  EXPECT_TRUE(firstLine.starts_with("cubesphere-convert ")) << firstLine;
  EXPECT_EQ(firstLine.find(' ', 19), std::string::npos) << firstLine;
  for (const std::string& library :
       {std::string("\n  libjpeg-turbo ") + CUBESPHERE_TEXT(LIBJPEG_TURBO_VERSION) + " ",
        std::string("\n  zlib ") + ZLIB_VERSION + ", loaded " + zlibVersion() + "\n",
        std::string("\n  libdeflate ") + LIBDEFLATE_VERSION_STRING + "\n",
        std::string("\n  OpenEXR "), std::string("\n  libtiff "), std::string("\n  CLI11 ")}) {
    EXPECT_NE(version.out.find(library), std::string::npos) << library << " in\n" << version.out;
  }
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
  // The file --help is tried as a cube picture, and neither its bytes nor its name tell a
  // format.
  WriteFileBytes("--help", {'h', 'e', 'l', 'p'});
  const Outcome bareName = RunConverter({"--", "--help"});
  // This exit code, rather than the one for usage, shows that the name got past the argument
  // checks and was tried as a picture. It has no dot, hence the bare "(.)" in the message.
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
  // With an ending that names a format, the same kind of name is accepted, so the refusal above
  // was about the missing extension and not the leading dashes.
  const Outcome asOutputFile = RunConverter({"-o", "--version.bmp", "cube.bmp"});
  EXPECT_EQ(asOutputFile.exitCode, kExitSuccess) << asOutputFile.err;
  EXPECT_EQ(asOutputFile.out, "");
  EXPECT_EQ(ReadFileBytes("--version.bmp").size(), 196662u);
}

}  // namespace
