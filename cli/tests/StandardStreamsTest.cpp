// Standard input and output: "-" as the input reads standard input, "-o -" writes standard
// output, run as the program itself with its streams on pipes, files and devices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConverterRun.h"
#include "TempFolder.h"
#include "cli/Convert.h"

namespace {

// The same conversion as a file, the input named: what standard output must match.
std::vector<std::uint8_t> AsFile(std::vector<std::string> arguments, const std::string& input,
                                 const std::string& output) {
  arguments.insert(arguments.end(), {"-o", output, input});
  const ProgramRun run = RunConverterProgram(arguments);
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  return ReadFileBytes(output);
}

struct StreamCase {
  const char* name;
  std::vector<std::string> options;
  const char* format;
  // The extension of the file that the same conversion writes, for comparison.
  const char* extension;
  bool toCube;
};

const StreamCase kStreamCases[] = {
    {"bmp panorama", {}, "bmp", "bmp", false},
    {"png panorama", {"--size", "256x128", "--filter", "bilinear"}, "png", "png", false},
    {"jpeg panorama in strips", {"--size", "256x128", "--filter", "area"}, "jpeg", "jpg", false},
    {"jpg names jpeg too", {}, "jpg", "jpeg", false},
    {"png cube", {"--to-cube", "--layout", "hcross", "--face-size", "32"}, "png", "png", true},
    {"bmp cube", {"--to-cube", "--face-size", "16"}, "bmp", "bmp", true},
};

// Every format on standard output, from standard input on a pipe and from a named file, gives
// the bytes of the same conversion written to a file.
TEST(StandardStreamsTest, PicturesThroughPipesAreTheFilesBytes) {
  TempFolder folder;
  const std::vector<std::uint8_t> cube = ReadFileBytes(CUBESPHERE_SAMPLE_CUBE);
  WriteFileBytes("cube.jpg", cube);
  // A panorama for --to-cube, made by the converter itself.
  ASSERT_EQ(RunConverterProgram({"--size", "128x64", "-o", "pano.png", "cube.jpg"}).exitCode,
            kExitSuccess);
  const std::vector<std::uint8_t> panorama = ReadFileBytes("pano.png");
  for (const StreamCase& row : kStreamCases) {
    SCOPED_TRACE(row.name);
    const std::string input = row.toCube ? "pano.png" : "cube.jpg";
    const std::vector<std::uint8_t> expected =
        AsFile(row.options, input, std::string("expected.") + row.extension);
    ASSERT_FALSE(expected.empty());

    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"--format", row.format, "-o", "-"});
    std::vector<std::string> fromPipe = arguments;
    fromPipe.push_back("-");
    const ProgramRun piped =
        RunConverterProgram(fromPipe, ProgramStreams::Fed(row.toCube ? panorama : cube));
    EXPECT_EQ(piped.exitCode, kExitSuccess) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes, not " << expected.size();

    std::vector<std::string> fromFile = arguments;
    fromFile.push_back(input);
    const ProgramRun named = RunConverterProgram(fromFile);
    EXPECT_EQ(named.exitCode, kExitSuccess) << named.err;
    EXPECT_TRUE(named.out == expected);

    // Standard input on a regular file reads the same.
    const ProgramRun redirected = RunConverterProgram(fromPipe, ProgramStreams::OfFiles(input));
    EXPECT_EQ(redirected.exitCode, kExitSuccess) << redirected.err;
    EXPECT_TRUE(redirected.out == expected);
  }
  // Nothing was left beside the outputs: standard output has no temporary file.
  for (const std::string& entry : folder.Entries()) EXPECT_FALSE(entry.starts_with(".")) << entry;
}

// Without -o, standard input's output goes to standard output; --format names the kind of a
// named file too, whatever its extension.
TEST(StandardStreamsTest, DefaultsAndFormatOverName) {
  TempFolder folder;
  const std::vector<std::uint8_t> cube = ReadFileBytes(CUBESPHERE_SAMPLE_CUBE);
  WriteFileBytes("cube.jpg", cube);
  const std::vector<std::uint8_t> expected = AsFile({}, "cube.jpg", "expected.png");

  const ProgramRun run = RunConverterProgram({"--format", "png", "-"}, ProgramStreams::Fed(cube));
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
  EXPECT_TRUE(run.out == expected);

  EXPECT_EQ(RunConverterProgram({"--format", "PNG", "-o", "panorama.dat", "cube.jpg"}).exitCode,
            kExitSuccess);
  EXPECT_TRUE(ReadFileBytes("panorama.dat") == expected);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  bool withInput;
  int exitCode;
  const char* message;
};

// What standard input and output cannot do, refused with a message and nothing written.
TEST(StandardStreamsTest, RefusalsSayWhy) {
  TempFolder folder;
  WriteFileBytes("cube.jpg", ReadFileBytes(CUBESPHERE_SAMPLE_CUBE));
  const RefusalCase cases[] = {
      {"a picture on standard output needs --format",
       {"-o", "-", "cube.jpg"},
       false,
       kExitUsage,
       "a picture written to standard output (-o -) needs --format (bmp, png, jpeg, jpg, hdr, exr, "
       "tiff)"},
      {"standard input's picture likewise", {"-"}, true, kExitUsage, "needs --format"},
      {"one output for two inputs",
       {"--format", "bmp", "-o", "-", "cube.jpg", "cube.jpg"},
       false,
       kExitUsage,
       "standard output (-o -) takes the output of one input, not of 2"},
      {"standard input among others",
       {"-o", "{name}.bmp", "cube.jpg", "-"},
       true,
       kExitUsage,
       "standard input (-) is converted alone"},
      {"an unknown format",
       {"--format", "gif", "-o", "-", "cube.jpg"},
       false,
       kExitUsage,
       "unknown format 'gif'"},
      {"nothing on standard input",
       {"--format", "bmp", "-"},
       false,
       kExitConversionFailed,
       "Standard input is empty"},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    ProgramStreams streams;
    if (row.withInput) streams.input = ReadFileBytes("cube.jpg");
    const ProgramRun run = RunConverterProgram(row.arguments, streams);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  const ProgramRun noPicture = RunConverterProgram(
      {"--format", "bmp", "-"}, ProgramStreams::Fed({'h', 'e', 'l', 'l', 'o', '\n'}));
  EXPECT_EQ(noPicture.exitCode, kExitConversionFailed);
  EXPECT_NE(noPicture.err.find("Standard input holds no picture"), std::string::npos)
      << noPicture.err;
}

// A standard output that takes nothing more fails with the system's reason, exit code 1.
TEST(StandardStreamsTest, FullStandardOutputFails) {
  TempFolder folder;
  const ProgramRun run =
      RunConverterProgram({"--format", "png", "--size", "1024x512", "-o", "-", "-"},
                          ProgramStreams::OfFiles(CUBESPHERE_SAMPLE_CUBE, "/dev/full"));
  EXPECT_EQ(run.exitCode, kExitConversionFailed);
  EXPECT_NE(run.err.find("Stream write error: No space left on device"), std::string::npos)
      << run.err;
}

}  // namespace
