// Registering formats changes the one table of the process, so these tests live in an
// executable of their own, and run in the order written when run together.

#include <gtest/gtest.h>

#include <memory>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Metafile.h"
#include "pictures/PictureFormats.h"

namespace {

// Stands in for the JPEG picture kind, which registers itself at start-up.
class StandInJpeg : public TGraphic {
 public:
  const char* ClassName() const override { return "TJPEGImage"; }
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void LoadFromStream(TStream& /*stream*/) override {}
  void Draw(TCanvas& /*canvas*/, int /*left*/, int /*top*/) override {}
};

std::unique_ptr<TGraphic> NewStandInJpeg() {
  return std::make_unique<StandInJpeg>();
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

TEST(FormatRegistrationTest, NewerEntryWinsAndIsLowerCased) {
  RegisterFileFormat("BMP", "Other Bitmaps", NewStandInJpeg);
  EXPECT_STREQ(NewGraphicForFile("cube.bmp")->ClassName(), "TJPEGImage");
  EXPECT_EQ(FileFormatsInSearchOrder().front().extension, "bmp");
}

}  // namespace
