/*
 * Tests loading pictures from files and copying them into a working bitmap. The fixture gives each
 * test a temporary folder, where small BMP files are written byte by byte, loaded through TPicture
 * and passed to a TBitmap with Assign. The checks cover what a copy shares with its source, what
 * survives a failed load, and which kinds of graphic a bitmap refuses.
 */
#include "pictures/Picture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BmpFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Icon.h"
#include "pictures/Metafile.h"

namespace {

using bmp_fixtures::BmpFile;
using bmp_fixtures::PadRows;
using bmp_fixtures::WriteBmp;

// TColor holds red in its lowest byte and blue in its third, so 0x0000FF is red.
constexpr TColor kPaletteRed = 0x0000FF;
constexpr TColor kPaletteBlue = 0xFF0000;

// An 8-bit 2 × 1 picture: red, blue.
std::vector<std::uint8_t> PaletteFile() {
  BmpFile file;
  file.width = 2;
  file.height = 1;
  file.bitsPerPixel = 8;
  file.coloursUsed = 2;
  file.palette = {kPaletteRed, kPaletteBlue};
  // The pixels are palette indexes: 0 gives red at x = 0, and 1 gives blue at x = 1.
  file.pixels = PadRows({{0, 1}});
  return WriteBmp(file);
}

// A folder of its own for the files of each test.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so pattern must be writable and holds the
    // real folder name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "picture-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Returns the full path, ready for LoadFromFile. The stream closes as the function returns, so
  // the bytes are in the file before a caller opens it.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

// The working copy as the program makes it: 24 bits, resized, then assigned.
void CopyInto(TBitmap& bmCube, TPicture& picture) {
  bmCube.SetHeight(picture.Height());
  bmCube.SetWidth(picture.Width());
  bmCube.Assign(picture.Graphic());
}

TEST_F(PictureTest, FilesThatCannotBeOpenedNameTheFullPath) {
  // A folder with a .bmp name has a known extension, so the failure has to come from opening it.
  std::filesystem::create_directory(folder_ / "folder.bmp");
  for (const std::string& name : {PathOf("missing.bmp"), PathOf("folder.bmp")}) {
    SCOPED_TRACE(name);
    TPicture picture;
    try {
      picture.LoadFromFile(name);
      ADD_FAILURE() << "loaded";
    } catch (const EFOpenError& failure) {
      EXPECT_EQ(failure.Message(), "Cannot open file " + name);
    }
    EXPECT_EQ(picture.Graphic(), nullptr);
  }
}

TEST_F(PictureTest, FailedLoadKeepsThePictureAndTheCopy) {
  TPicture picture;
  picture.LoadFromFile(Write("cube.bmp", PaletteFile()));
  // Kept to show by address that a failed load leaves the same graphic object in place.
  TGraphic* const loaded = picture.Graphic();
  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  CopyInto(bmCube, picture);

  // The last entry holds a valid bitmap under a .png name: it fails because of its extension, not
  // its content.
  const std::vector<std::string> failing = {
      Write("broken.bmp", {'B', 'M', 0, 0}),
      Write("notbmp.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      PathOf("missing.bmp"),
      Write("cube.png", PaletteFile()),
  };
  for (const std::string& name : failing) {
    SCOPED_TRACE(name);
    EXPECT_THROW(picture.LoadFromFile(name), Exception);
    EXPECT_EQ(picture.Graphic(), loaded);
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_TRUE(bmCube.SharesStoreWith(static_cast<TBitmap&>(*loaded)));
    EXPECT_EQ(bmCube.Pixels(1, 0), kPaletteBlue);
  }
}

TEST_F(PictureTest, CopySharesTheStoreAndFormat) {
  TPicture picture;
  picture.LoadFromFile(Write("Cube.BMP", PaletteFile()));
  auto& loaded = static_cast<TBitmap&>(*picture.Graphic());
  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  CopyInto(bmCube, picture);
  EXPECT_TRUE(bmCube.SharesStoreWith(loaded));
  // Assign brings the source's format along, so the 24 bits set before the copy give way to 8.
  EXPECT_EQ(bmCube.BitsPerPixel(), 8);
  EXPECT_EQ(bmCube.Width(), 2);
  EXPECT_EQ(bmCube.Height(), 1);
  EXPECT_EQ(bmCube.Pixels(0, 0), kPaletteRed);
  EXPECT_EQ(bmCube.Pixels(1, 0), kPaletteBlue);
}

TEST_F(PictureTest, EmptyBitmapFileLoadsAndEmptiesTheCopy) {
  TPicture picture;
  // A file of zero bytes is no error: it gives a bitmap of 0 × 0.
  picture.LoadFromFile(Write("empty.bmp", {}));
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);

  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  // A size other than zero first, so that the zeros checked below can only come from Assign.
  bmCube.SetHeight(5);
  bmCube.SetWidth(7);
  bmCube.Assign(picture.Graphic());
  EXPECT_EQ(bmCube.Width(), 0);
  EXPECT_EQ(bmCube.Height(), 0);
  EXPECT_FALSE(bmCube.HasStore());
  EXPECT_EQ(bmCube.Height() / 2, 0);
}

TEST(PictureCopyTest, IconsAndMetafilesCannotBeCopiedIntoABitmap) {
  TIcon icon;
  TMetafile metafile;
  struct Row {
    TGraphic* picture;
    const char* message;
  };
  for (const Row& row : {Row{&icon, "Cannot assign a TIcon to a TBitmap"},
                         Row{&metafile, "Cannot assign a TMetafile to a TBitmap"}}) {
    SCOPED_TRACE(row.message);
    TBitmap bmCube;
    bmCube.SetPixelFormat(TPixelFormat::pf24bit);
    bmCube.SetHeight(32);
    bmCube.SetWidth(32);
    try {
      bmCube.Assign(row.picture);
      ADD_FAILURE() << "copied";
    } catch (const EConvertError& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
    // The resize stays; nothing of the picture came in.
    EXPECT_EQ(bmCube.Width(), 32);
    EXPECT_EQ(bmCube.Height(), 32);
    // The far corner of the 32 × 32 bitmap, still in the white the resize left there.
    EXPECT_EQ(bmCube.Pixels(31, 31), clWhite);
  }
}

}  // namespace
