/*
 * Tests how a file name selects a picture class. FileExtension is checked on names alone, then
 * NewGraphicForFile, which raises EInvalidGraphic for an unknown extension and otherwise returns
 * an object whose ClassName shows the choice. The names are plain strings; no test creates files
 * for them.
 */
#include "pictures/PictureFormats.h"

#include <gtest/gtest.h>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Metafile.h"

namespace {

TEST(PictureFormatsTest, ExtensionRule) {
  struct Row {
    const char* fileName;
    const char* extension;
  };
  // Only a dot after the last separator counts: in cube.maps/cube it belongs to the folder, so the
  // result is empty. Of several dots the last one decides.
  const Row rows[] = {
      {"/home/me/Cube.JPG", "JPG"},
      {"cube.Jpeg", "Jpeg"},
      {"cube", ""},
      {"/home/me/cube.maps/cube", ""},
      {"C:\\cube.maps\\cube", ""},
      {"C:cube", ""},
      {"cube.png", "png"},
      {"notes.txt", "txt"},
      {"archive.tar.bmp", "bmp"},
      {"cube.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileName);
    EXPECT_EQ(FileExtension(row.fileName), row.extension);
  }
}

TEST(PictureFormatsTest, UnknownExtensionKeepsItsCase) {
  struct Row {
    const char* fileName;
    const char* message;
  };
  const Row rows[] = {
      {"cube.png", "Unknown picture file extension (.png)"},
      {"cube.PNG", "Unknown picture file extension (.PNG)"},
      {"/data/notes.txt", "Unknown picture file extension (.txt)"},
      {"/home/me/cube.maps/cube", "Unknown picture file extension (.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileName);
    try {
      NewGraphicForFile(row.fileName);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
  }
}

TEST(PictureFormatsTest, BitmapExtensionInAnyCase) {
  for (const char* name : {"a.bmp", "a.BMP", "a.Bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(NewGraphicForFile(name)->ClassName(), "TBitmap");
  }
  EXPECT_STREQ(NewGraphicForFile("a.ICO")->ClassName(), "TIcon");
  // Registered before the two lookups below, so they do not depend on another test having done it.
  RegisterMetafileFormats();
  EXPECT_STREQ(NewGraphicForFile("a.emf")->ClassName(), "TMetafile");
  EXPECT_STREQ(NewGraphicForFile("a.wmf")->ClassName(), "TMetafile");
}

}  // namespace
