#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"

namespace {

// The converter never writes over the picture it reads, however the two are named; it
// refuses before reading it, as a usage error.
TEST(SameFileTest, OutputThatIsTheCubePictureIsRefused) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    void (*prepare)();
  };
  const std::vector<Row> rows = {
      {"the same name", {"-o", "cube.bmp", "cube.bmp"}, [] {}},
      {"another spelling",
       {"-o", "./in/../cube.bmp", "cube.bmp"},
       [] { std::filesystem::create_directory("in"); }},
      {"a hard link",
       {"-o", "other.bmp", "cube.bmp"},
       [] { std::filesystem::create_hard_link("cube.bmp", "other.bmp"); }},
      {"a symbolic link",
       {"-o", "link.bmp", "cube.bmp"},
       [] { std::filesystem::create_symlink("cube.bmp", "link.bmp"); }},
      {"the default output",
       {"sphere.bmp"},
       [] { std::filesystem::rename("cube.bmp", "sphere.bmp"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    TBitmap cube;
    cube.NewStore(40, 16, 24, {}, {});
    cube.SaveToFile("cube.bmp");
    row.prepare();
    const std::string cubeName = row.arguments.back();
    const std::vector<std::uint8_t> before = ReadFileBytes(cubeName);

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunConvert(row.arguments, out, err), kExitUsage);
    EXPECT_TRUE(err.str().starts_with("cubesphere-convert: output '")) << err.str();
    EXPECT_NE(err.str().find("' is the input picture itself\n"), std::string::npos) << err.str();
    EXPECT_EQ(ReadFileBytes(cubeName), before);
  }
}

// Refused before the cube picture is read: a file that is no picture gives the same usage error.
TEST(SameFileTest, RefusedBeforeReading) {
  TempFolder folder;
  WriteFileBytes("cube.bmp", {'n', 'o'});
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunConvert({"-o", "cube.bmp", "cube.bmp"}, out, err), kExitUsage);
  EXPECT_TRUE(
      err.str().starts_with("cubesphere-convert: output 'cube.bmp' is the input picture "
                            "itself\n"))
      << err.str();
  EXPECT_EQ(ReadFileBytes("cube.bmp"), (std::vector<std::uint8_t>{'n', 'o'}));
}

}  // namespace
