// Registering formats changes the one table of the process, so these tests live in an
// executable of their own, and run in the order written when run together.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Metafile.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

namespace {

// Stands in for a picture kind that registers itself at start-up (JPEG, PNG).
template <const char* kClassName>
class StandIn : public TGraphic {
 public:
  const char* ClassName() const override { return kClassName; }
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void LoadFromStream(TStream& /*stream*/) override {}
  void Draw(TCanvas& /*canvas*/, int /*left*/, int /*top*/) override {}
};

constexpr char kJpegClass[] = "TJPEGImage";
constexpr char kPngClass[] = "TPngImage";

std::unique_ptr<TGraphic> NewStandInJpeg() {
  return std::make_unique<StandIn<kJpegClass>>();
}
std::unique_ptr<TGraphic> NewStandInPng() {
  return std::make_unique<StandIn<kPngClass>>();
}

// The converter's table: it links no metafile reader.
TEST(FormatRegistrationTest, MetafilesAreUnknownUntilRegistered) {
  EXPECT_EQ(GraphicFilter(),
            "All (*.bmp;*.ico)|*.bmp;*.ico|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico");
  for (const char* name : {"a.wmf", "a.emf"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(NewGraphicForFile(name), EInvalidGraphic);
  }
}

// The window program's table. The metafiles take the oldest places whenever they register,
// also after a newer format.
TEST(FormatRegistrationTest, FilterListsEveryFormatNewestFirst) {
  RegisterFileFormat("jpeg", "JPEG Image File", NewStandInJpeg);
  RegisterFileFormat("jpg", "JPEG Image File", NewStandInJpeg);
  RegisterMetafileFormats();
  RegisterMetafileFormats();  // enters them once
  EXPECT_EQ(GraphicFilter(),
            "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
            "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|"
            "Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf");
  for (const char* name : {"/home/me/Cube.JPG", "cube.Jpeg"}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(NewGraphicForFile(name)->ClassName(), "TJPEGImage");
  }
}

// The converter's choice: the signature of the first bytes wins over the name, the name decides
// where none matches.
TEST(FormatRegistrationTest, FirstBytesChooseTheKindBeforeTheName) {
  RegisterFileFormat("jpeg", "JPEG Image File", NewStandInJpeg);
  RegisterFileFormat("jpg", "JPEG Image File", NewStandInJpeg);
  RegisterFileFormat("png", "Portable Network Graphics", NewStandInPng);
  using Bytes = std::vector<std::uint8_t>;
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
  const Bytes bmp = {'B', 'M', 0x36, 0, 0, 0};
  struct Row {
    const char* name;
    const char* fileName;
    Bytes bytes;
    const char* className;
  };
  const std::vector<Row> rows = {
      {"PNG named .jpg", "cube.jpg", png, "TPngImage"},
      {"JPEG named .bmp", "cube.BMP", jpeg, "TJPEGImage"},
      {"BMP named .png", "cube.png", bmp, "TBitmap"},
      {"BMP with no extension", "/dev/shm/cube", bmp, "TBitmap"},
      {"PNG signature cut short, named .bmp", "cube.bmp", Bytes(png.begin(), png.begin() + 7),
       "TBitmap"},
      {"start-of-image alone, named .png", "cube.png", Bytes(jpeg.begin(), jpeg.begin() + 2),
       "TPngImage"},
      {"text named .jpeg", "cube.jpeg", {'B', 'u', 't'}, "TJPEGImage"},
      {"empty, named .ico", "cube.ico", {}, "TIcon"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream file(row.bytes);
    file.Seek(1);
    EXPECT_STREQ(NewGraphicForContent(row.fileName, file)->ClassName(), row.className);
    EXPECT_EQ(file.Position(), 1u);
  }
  const Bytes text = {'G', 'I', 'F'};
  TMemoryStream file(text);
  EXPECT_THROW(NewGraphicForContent("cube.gif", file), EInvalidGraphic);
}

TEST(FormatRegistrationTest, NewerEntryWinsAndIsLowerCased) {
  RegisterFileFormat("BMP", "Other Bitmaps", NewStandInJpeg);
  EXPECT_STREQ(NewGraphicForFile("cube.bmp")->ClassName(), "TJPEGImage");
  EXPECT_EQ(FileFormatsInSearchOrder().front().extension, "bmp");
}

}  // namespace
