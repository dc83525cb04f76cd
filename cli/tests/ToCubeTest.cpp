/*
 * Runs the converter in the sphere-to-cube direction on small panoramas and checks exit codes,
 * messages and the files it leaves. The expected pictures come from calling the projection and
 * layout functions directly on the same panorama file, so these tests check how the command line
 * picks face size, filter, layout and file names rather than the projection itself. The round trip
 * and the partial panorama also run the opposite direction. Each test makes a TempFolder before it
 * touches a file, and the relative names used after that land in it. The last tests cover failures
 * found while converting and errors in the arguments, which have different exit codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ConverterRun.h"
#include "DecodedPicture.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/Picture.h"
#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"
#include "projection/CubeLayout.h"
#include "projection/SphereToCube.h"

namespace {

// Serves BMP and JPEG outputs alike, since the picture is loaded first and then assigned to a
// bitmap. 24 bits are asked for on both sides of a comparison because SamePixels compares raw
// stores, where equal colours in different pixel formats would not match.
void LoadBitmap(const std::string& fileName, TBitmap& bitmap) {
  TPicture picture;
  picture.LoadFromFile(fileName);
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.Assign(picture.Graphic());
}

// Compares sizes as well as bytes, as equal bytes could belong to pictures of another shape. The
// form of std::equal with two end iterators returns false for stores of different length instead
// of reading past the shorter one.
bool SamePixels(const TBitmap& first, const TBitmap& second) {
  const auto a = first.Store();
  const auto b = second.Store();
  return first.Width() == second.Width() && first.Height() == second.Height() &&
         std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void WriteScenePanorama(const std::string& fileName, int width, int height) {
  TBitmap panorama;
  RenderScenePanorama(SmoothScene, width, height, panorama);
  panorama.SaveToFile(fileName);
}

// The cube picture the library makes of the panorama file.
void ExpectedCube(const std::string& panoramaFile, int faceSize, TSampleFilter filter,
                  const TCubeLayout& layout, TBitmap& cube) {
  // Reads the panorama back from its file, so that the expected faces start from the same stored
  // pixels as the converter's.
  TBitmap panorama;
  LoadBitmap(panoramaFile, panorama);
  TFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, filter, faces);
  ComposeCubePicture(faces, layout, cube);
}

// No face size, layout, filter or output name is given, so this pins the defaults. The faces are
// 200 / 4 = 50 pixels wide, and the window layout of 5 columns by 2 rows makes a picture of 250 x
// 100.
TEST(ToCubeTest, WritesCubeBesideThePanoramaWithFacesOfAQuarterOfItsWidth) {
  TempFolder folder;
  std::filesystem::create_directory("pictures");
  WriteScenePanorama("pictures/pano.bmp", 200, 100);
  const Outcome outcome = RunConverter({"--to-cube", "pictures/pano.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  // The output belongs in the panorama's folder, not in the folder the converter runs in.
  EXPECT_FALSE(std::filesystem::exists("cube.bmp"));
  TBitmap cube;
  LoadBitmap("pictures/cube.bmp", cube);
  TBitmap expected;
  // bilinear unless a filter is given.
  ExpectedCube("pictures/pano.bmp", 50, TSampleFilter::Bilinear, WindowLayout(), expected);
  EXPECT_EQ(cube.Width(), 250);
  EXPECT_EQ(cube.Height(), 100);
  EXPECT_TRUE(SamePixels(cube, expected));
}

TEST(ToCubeTest, EveryLayoutFaceSizeAndFilter) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int faceSize;
    TSampleFilter filter;
  };
  // The first row leaves out the filter and the second the face size, which is then 120 / 4 = 30.
  // The third row also covers the spelling of options with an equals sign.
  const Case cases[] = {
      {"faces of 7, bilinear by default", {"--face-size", "7"}, 7, TSampleFilter::Bilinear},
      {"nearest", {"--filter", "nearest"}, 30, TSampleFilter::Nearest},
      {"area into faces of 5", {"--filter=area", "--face-size=5"}, 5, TSampleFilter::Area},
  };
  TempFolder folder;
  // A 4:1 panorama covers the whole sphere too, with pixels twice as high as wide.
  WriteScenePanorama("pano.bmp", 120, 30);
  for (const TCubeLayout& layout : CubeLayouts()) {
    // The layout with a file for each face makes no single picture to compare;
    // SeparateFacesGoToTheFilesThePatternNames covers it.
    if (layout.SeparateFiles()) continue;
    SCOPED_TRACE(std::string(layout.name));
    for (const Case& row : cases) {
      SCOPED_TRACE(row.name);
      std::vector<std::string> arguments = {"--to-cube", "--layout", std::string(layout.name),
                                            "-o",        "out.bmp",  "pano.bmp"};
      // The row's options go in just after --to-cube, before the layout, so an option and its
      // value stay together.
      arguments.insert(arguments.begin() + 1, row.options.begin(), row.options.end());
      const Outcome outcome = RunConverter(arguments);
      // Every run writes the same out.bmp, so a failed run must end the test here: going on could
      // compare the picture of an earlier run.
      ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
      TBitmap cube;
      LoadBitmap("out.bmp", cube);
      TBitmap expected;
      ExpectedCube("pano.bmp", row.faceSize, row.filter, layout, expected);
      EXPECT_EQ(cube.Width(), layout.columns * row.faceSize);
      EXPECT_EQ(cube.Height(), layout.rows * row.faceSize);
      EXPECT_TRUE(SamePixels(cube, expected));
    }
  }
}

// A panorama into a cube picture in each layout and back with the converter, with the area filter
// both ways: the same panorama every time.
TEST(ToCubeTest, TheRoundTripThroughEveryLayoutGivesOnePanorama) {
  TempFolder folder;
  WriteScenePanorama("pano.bmp", 256, 128);
  // Holds the bytes of the first layout's panorama; being empty marks that no layout has been
  // through yet.
  std::vector<std::uint8_t> first;
  for (const TCubeLayout& layout : CubeLayouts()) {
    const std::string name(layout.name);
    SCOPED_TRACE(name);
    // The same name serves as output of the first run and input of the second. With separate files
    // it is a pattern, in which the converter puts each face's name for {face}.
    const std::string cube = layout.SeparateFiles() ? "cube-{face}.bmp" : "cube-" + name + ".bmp";
    const Outcome there = RunConverter({"--to-cube", "--filter", "area", "--face-size", "48",
                                        "--layout", name, "-o", cube, "pano.bmp"});
    ASSERT_EQ(there.exitCode, kExitSuccess) << there.err;
    const Outcome back = RunConverter(
        {"--layout", name, "--filter", "area", "--size", "256x128", "-o", "back.bmp", cube});
    ASSERT_EQ(back.exitCode, kExitSuccess) << back.err;
    const std::vector<std::uint8_t> panorama = ReadFileBytes("back.bmp");
    if (first.empty()) {
      first = panorama;
    } else {
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both files on a
      // mismatch.
      EXPECT_TRUE(panorama == first);
    }
  }
  // And that panorama is the scene.
  TBitmap back;
  // back.bmp is the last layout's result, which stands for the others because their bytes were
  // compared above.
  LoadBitmap("back.bmp", back);
  TBitmap direct;
  LoadBitmap("pano.bmp", direct);
  // Area filtering twice blurs a little, so the scene is compared by closeness. With a peak of
  // 255, 40 dB is a root mean square error of 2.55 levels.
  EXPECT_GE(PeakSignalToNoise(back, direct), 40);
}

// A JPEG file keeps its colour at half the resolution, and the decoder blends each colour sample
// with the ones beside it: a face pixel beside a cell that no face uses gets colour from that
// cell. A panorama of one strong colour gives faces of that colour; decoded, the faces' pixels
// beside unused cells have it too, as those cells hold the faces' edges.
TEST(ToCubeTest, JpegFacesBesideUnusedCellsKeepTheirColour) {
  TempFolder folder;
  TBitmap panorama;
  panorama.NewStore(256, 128, 24, {}, {});
  constexpr TColor kRed = 0x002020C8;
  for (int y = 0; y < panorama.Height(); ++y) {
    for (int x = 0; x < panorama.Width(); ++x) panorama.SetPixels(x, y, kRed);
  }
  panorama.SaveToFile("pano.bmp");
  // Gives the largest difference in any of the three colour bytes, whichever channel each one
  // holds. For 0x2020C8 and 0x2022C5 the differences are 3, 2 and 0, so the result is 3.
  const auto channelsApart = [](TColor first, TColor second) {
    int largest = 0;
    for (const int shift : {0, 8, 16}) {
      largest = std::max(largest, std::abs(static_cast<int>((first >> shift) & 0xFF) -
                                           static_cast<int>((second >> shift) & 0xFF)));
    }
    return largest;
  };
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    SCOPED_TRACE(std::string(layout.name));
    const Outcome outcome = RunConverter(
        {"--to-cube", "--layout", std::string(layout.name), "-o", "cube.jpg", "pano.bmp"});
    ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
    TBitmap cube;
    LoadBitmap("cube.jpg", cube);
    // The default face size for this panorama, 256 / 4. The cell corners below are worked out from
    // it, so it must change along with the panorama's width.
    const int p = 64;
    ASSERT_EQ(cube.Width(), layout.columns * p);
    // Places outside the picture count as used: there is no neighbouring cell there to bleed
    // colour into the face, so the outer borders are not measured.
    const auto used = [&](int column, int row) {
      if (column < 0 || column >= layout.columns || row < 0 || row >= layout.rows) return true;
      return std::any_of(layout.cells.begin(), layout.cells.end(), [&](const TLayoutCell& cell) {
        return cell.column == column && cell.row == row;
      });
    };
    int largest = 0;
    // Walks the four edges of each face and measures an edge if the cell beyond it is unused. A
    // cell in column 1, row 0 has its left edge at x = 64 and its right edge at x = 127. A layout
    // whose faces fill the whole grid measures nothing and leaves largest at 0.
    for (const TLayoutCell& cell : layout.cells) {
      const int left = cell.column * p;
      const int top = cell.row * p;
      for (int along = 0; along < p; ++along) {
        if (!used(cell.column - 1, cell.row)) {
          largest = std::max(largest, channelsApart(cube.Pixels(left, top + along), kRed));
        }
        if (!used(cell.column + 1, cell.row)) {
          largest = std::max(largest, channelsApart(cube.Pixels(left + p - 1, top + along), kRed));
        }
        if (!used(cell.column, cell.row - 1)) {
          largest = std::max(largest, channelsApart(cube.Pixels(left + along, top), kRed));
        }
        if (!used(cell.column, cell.row + 1)) {
          largest = std::max(largest, channelsApart(cube.Pixels(left + along, top + p - 1), kRed));
        }
      }
    }
    // A face's inner pixels come out within a level or two of the colour.
    EXPECT_LE(largest, 3);
  }
}

TEST(ToCubeTest, SeparateFacesGoToTheFilesThePatternNames) {
  TempFolder folder;
  WriteScenePanorama("pano.bmp", 64, 32);
  const Outcome outcome =
      RunConverter({"--to-cube", "--layout", "faces", "-o", "sky_{face}.png", "pano.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  TBitmap panorama;
  LoadBitmap("pano.bmp", panorama);
  TFacePictures faces;
  // 16 is the default face size, 64 / 4, and bilinear the default filter, as the command gives
  // neither.
  ProjectSphereToFaces(panorama, 16, TSampleFilter::Bilinear, faces);
  for (const TCubeFace face : kFacesInNameOrder) {
    SCOPED_TRACE(std::string(FaceName(face)));
    const DecodedPicture png = DecodePicture("sky_" + std::string(FaceName(face)) + ".png");
    ASSERT_EQ(png.width, 16);
    ASSERT_EQ(png.height, 16);
    ASSERT_FALSE(png.Empty());
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // The faces are indexed by the enum's value, not by their place in kFacesInNameOrder,
        // whose order may differ. PNG is lossless, so the colours must match exactly; ASSERT stops
        // at the first wrong pixel instead of reporting up to 256 for each face.
        ASSERT_EQ(png.Colour(x, y), faces[static_cast<std::size_t>(face)].Pixels(x, y));
      }
    }
  }
  // Without -o the six files lie beside the panorama.
  ASSERT_EQ(RunConverter({"--to-cube", "--layout", "faces", "pano.bmp"}).exitCode, kExitSuccess);
  for (const TCubeFace face : kFacesInNameOrder) {
    EXPECT_TRUE(std::filesystem::exists("cube_" + std::string(FaceName(face)) + ".bmp"));
  }
}

// A panorama of part of the sphere, written by the forward direction with --pano-area, carries
// its area in its metadata; --to-cube reads it there, or from --pano-area for a file without
// metadata, and both give the same faces.
TEST(ToCubeTest, APartialPanoramaIsReadWhereItsMetadataOrPanoAreaPutsIt) {
  TempFolder folder;
  WriteScenePanorama("whole.bmp", 256, 128);
  ASSERT_EQ(RunConverter({"--to-cube", "--layout", "6x1", "-o", "cube.bmp", "whole.bmp"}).exitCode,
            kExitSuccess);
  // The area is left, top, whole width and whole height. The part spans columns 200 to 328 of a
  // whole 256 wide, so it crosses the sphere's seam: 56 columns up to the right edge and 72 more
  // from the left. Its rows, 40 to 88, stay within the 128.
  const std::vector<std::string> part = {"--layout", "6x1",         "--size",
                                         "128x48",   "--pano-area", "200,40,256,128"};
  for (const char* name : {"part.png", "part.jpg", "part.bmp"}) {
    std::vector<std::string> arguments = part;
    arguments.insert(arguments.end(), {"-o", name, "cube.bmp"});
    const Outcome made = RunConverter(arguments);
    ASSERT_EQ(made.exitCode, kExitSuccess) << made.err;
  }
  for (const char* name : {"part.png", "part.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(name);
    const TMemoryStream file(bytes);
    // The metadata holds the part's own size first, then the four numbers of --pano-area in the
    // order they were given.
    EXPECT_EQ(GPanoAreaOf(ReadXmpPacket(file)), (TGPanoArea{128, 48, 200, 40, 256, 128}));
    const Outcome described = RunConverter({"--to-cube", "-o", "described.bmp", name});
    ASSERT_EQ(described.exitCode, kExitSuccess) << described.err;
    const Outcome given =
        RunConverter({"--to-cube", "--pano-area", "200,40,256,128", "-o", "given.bmp", name});
    ASSERT_EQ(given.exitCode, kExitSuccess) << given.err;
    // Both runs decode the same file, so even for the JPEG the loss is the same and the outputs
    // can be compared byte by byte.
    EXPECT_TRUE(ReadFileBytes("described.bmp") == ReadFileBytes("given.bmp"));
  }
  // The BMP panorama carries no metadata: read as the whole sphere unless told.
  ASSERT_EQ(
      RunConverter({"--to-cube", "--pano-area", "200,40,256,128", "-o", "given.bmp", "part.bmp"})
          .exitCode,
      kExitSuccess);
  ASSERT_EQ(RunConverter({"--to-cube", "-o", "whole-of-part.bmp", "part.bmp"}).exitCode,
            kExitSuccess);
  // If --pano-area were ignored for a file without metadata, both runs would read the whole sphere
  // and these files would be equal.
  EXPECT_FALSE(ReadFileBytes("given.bmp") == ReadFileBytes("whole-of-part.bmp"));
  // A part that does not fit the whole it is given.
  const Outcome unfit =
      RunConverter({"--to-cube", "--pano-area", "0,100,256,128", "-o", "unfit.bmp", "part.bmp"});
  // The rows would end at 100 + 48 = 148, below the whole's 128. The part's size is known only
  // once the file is read, so this is a failed conversion; UsageErrors has the case where --size
  // gives the size in advance.
  EXPECT_EQ(unfit.exitCode, kExitConversionFailed);
  EXPECT_EQ(unfit.err,
            "cubesphere-convert: Panorama of 128 x 48 pixels does not fit its area (left 0, top "
            "100 of 256 x 128)\n");
}

// A BMP file of 0 x 0 pixels: a picture, but no panorama.
std::vector<std::uint8_t> EmptyBmpFile() {
  TBitmap empty;
  empty.SetPixelFormat(TPixelFormat::pf24bit);
  // The headers alone make the complete file, since 0 x 0 pixels have no pixel data to follow
  // them.
  return empty.FileHeaders();
}

TEST(ToCubeTest, FailuresPrintTheMessageAndKeepTheOutput) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> panoramaBytes;
    const char* panoramaName;
    const char* message;
  };
  // Each row fails at a different stage: opening, choosing a format by extension, reading, turning
  // the loaded picture into a bitmap, and checking that it has pixels. Empty bytes mean that no
  // file is written, which is how the first row gets its missing file.
  const std::vector<Row> rows = {
      {"missing file", {}, "absent.bmp", "Cannot open file absent.bmp: No such file or directory"},
      {"unknown extension", {'h', 'i'}, "notes.txt", "Unknown picture file extension (.txt)"},
      {"short bitmap", {'B', 'M', 0, 0}, "short.bmp", "Stream read error"},
      {"icon", {0, 0, 1, 0, 0, 0}, "pano.ico", "Cannot assign a TIcon to a TBitmap"},
      {"no pixels", EmptyBmpFile(), "empty.bmp", "Bitmap image is not valid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    if (!row.panoramaBytes.empty()) WriteFileBytes(row.panoramaName, row.panoramaBytes);
    // cube.bmp is the default output name, so a converter that opened its output before it had a
    // result would destroy these bytes.
    WriteFileBytes("cube.bmp", {'o', 'l', 'd'});
    const Outcome outcome = RunConverter({"--to-cube", row.panoramaName});
    EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
    EXPECT_EQ(outcome.err, std::string("cubesphere-convert: ") + row.message + "\n");
    EXPECT_EQ(ReadFileBytes("cube.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
}

// Faces that each fit in a bitmap but whose cube picture does not fail before any face is made;
// a face size asked for fails before the panorama is read (a file that is no picture fails as
// the size does).
TEST(ToCubeTest, TooLargeACubePictureFailsAtOnce) {
  TempFolder folder;
  WriteScenePanorama("pano.bmp", 8, 4);
  // These bytes give "Stream read error" when they are read, as the short bitmap above shows.
  // Getting the size message for this file instead proves that the size is checked first.
  WriteFileBytes("broken.bmp", {'B', 'M', 0, 0});
  for (const char* panorama : {"pano.bmp", "broken.bmp"}) {
    // At 3 bytes a pixel a face of 20000 takes 1.2 billion bytes, but the 5 x 2 cells of the
    // default layout take 12 billion. A face of 60000 has 3.6 billion pixels, more than a signed
    // 32-bit number holds.
    for (const char* faceSize : {"20000", "60000"}) {
      SCOPED_TRACE(std::string(panorama) + " " + faceSize);
      const Outcome outcome = RunConverter({"--to-cube", "--face-size", faceSize, panorama});
      EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
      EXPECT_EQ(outcome.err, "cubesphere-convert: Out of system resources\n");
      EXPECT_FALSE(std::filesystem::exists("cube.bmp"));
    }
  }
}

TEST(ToCubeTest, UsageErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    // The file written before the run. Rows leave it out unless the panorama's name matters to the
    // error.
    std::string panorama = "a.bmp";
  };
  // Some rows sit right at a limit: a left of 8 in a whole 8 wide is already outside, as columns
  // run from 0 to 7. The last two would overwrite their input: ./a.bmp is a.bmp spelled
  // differently, and {face}.bmp becomes front.bmp for the front face.
  const std::vector<Row> rows = {
      {"no panorama", {"--to-cube"}},
      {"two panoramas", {"--to-cube", "a.bmp", "b.bmp"}},
      {"face size zero", {"--to-cube", "--face-size", "0", "a.bmp"}},
      {"face size not a number", {"--to-cube", "--face-size", "big", "a.bmp"}},
      {"unknown layout", {"--to-cube", "--layout", "4x4", "a.bmp"}},
      {"unknown filter", {"--to-cube", "--filter", "cubic", "a.bmp"}},
      {"faces without a pattern", {"--to-cube", "--layout", "faces", "-o", "x.bmp", "a.bmp"}},
      {"unknown output format", {"--to-cube", "-o", "cube.gif", "a.bmp"}},
      {"a panorama size", {"--to-cube", "--size", "64x32", "a.bmp"}},
      {"a face size for a panorama", {"--face-size", "8", "a.bmp"}},
      {"a panorama area of three numbers", {"--to-cube", "--pano-area", "0,0,8", "a.bmp"}},
      {"a panorama area left of its whole's width",
       {"--to-cube", "--pano-area", "8,0,8,4", "a.bmp"}},
      {"a negative panorama area", {"--to-cube", "--pano-area", "-1,0,8,4", "a.bmp"}},
      {"a panorama larger than its area", {"--size", "64x32", "--pano-area", "0,0,32,16", "a.bmp"}},
      {"an angle that is no number", {"--to-cube", "--yaw", "north", "a.bmp"}},
      {"an angle of no size", {"--pitch", "inf", "a.bmp"}},
      {"the panorama itself", {"--to-cube", "-o", "./a.bmp", "a.bmp"}},
      {"a face file that is the panorama",
       {"--to-cube", "--layout", "faces", "-o", "{face}.bmp", "front.bmp"},
       "front.bmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    WriteScenePanorama(row.panorama, 8, 4);
    const Outcome outcome = RunConverter(row.arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_TRUE(outcome.err.starts_with("cubesphere-convert: ")) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\nTry 'cubesphere-convert --help' for more information.\n"))
        << outcome.err;
    // Wrong arguments must leave no output behind, not even a partial one, so the panorama is the
    // only entry. This needs a new folder for each row.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{row.panorama});
  }
}

}  // namespace
