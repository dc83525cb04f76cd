/*
 * Checks a JPEG picture class against a decode made by the JPEG library itself. Most tests
 * compress a picture from a recipe, sometimes damage or rearrange its bytes, load them, then copy,
 * draw or read rows and compare the result. Loading and decoding are separate steps: a load
 * reports the size and refuses some broken files, while other failures wait for the first copy or
 * draw. The decoded bitmap is kept by the picture, and several tests compare pixel stores to show
 * that copies and drawings share it. The limits on scans are checked on two decoders, the whole
 * picture's and the row reader's, which must agree.
 */
#include "pictures/JpegReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "JpegFixtures.h"
#include "pictures/Errors.h"
#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream ends with this call, so a later decode of the returned picture cannot read from it.
// An exception from the load passes to the caller.
std::unique_ptr<TJPEGImage> Load(const Bytes& bytes) {
  auto image = std::make_unique<TJPEGImage>();
  TMemoryStream stream(bytes);
  image->LoadFromStream(stream);
  return image;
}

// `length` must not exceed the size of `bytes`, or the end iterator would lie outside them.
Bytes CutShort(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Every pixel of the bitmap against the library's decode: colours for 24 bits, palette indices
// and the palette itself for 8 bits.
void ExpectSamePixels(const TBitmap& bitmap, const LibraryDecode& reference) {
  // These assertions return from this helper alone, and the calling test goes on. They come first
  // because the loops below index the bitmap with the reference's sizes.
  ASSERT_TRUE(reference.succeeded);
  ASSERT_EQ(bitmap.Width(), reference.width);
  ASSERT_EQ(bitmap.Height(), reference.height);
  ASSERT_EQ(bitmap.BitsPerPixel(), reference.components == 3 ? 24 : 8);
  if (reference.components == 1) {
    ASSERT_EQ(bitmap.Palette().size(), reference.palette.size());
    for (std::size_t index = 0; index < reference.palette.size(); ++index) {
      ASSERT_EQ(static_cast<std::uint32_t>(bitmap.Palette()[index]), reference.palette[index])
          << "palette entry " << index;
    }
  }
  // Mismatches are counted and reported once, with the place of the first, rather than as one
  // failure for each pixel.
  int mismatches = 0;
  std::string first;
  for (int y = 0; y < reference.height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < reference.width; ++x) {
      // The reference's rows follow each other without padding. With a width of 61 and 3
      // components, pixel (2, 1) starts at (61 + 2) * 3 = 189.
      const std::uint8_t* samples =
          reference.samples.data() +
          (static_cast<std::size_t>(y) * reference.width + x) * reference.components;
      bool same = false;
      if (reference.components == 3) {
        // The first sample goes to the lowest byte: samples 0x10, 0x20, 0x30 make the colour
        // 0x302010.
        const TColor expected = samples[0] | (samples[1] << 8) | (samples[2] << 16);
        same = bitmap.Pixels(x, y) == expected;
      } else {
        // The index itself is compared, so two palette entries of the same colour would still
        // count as different.
        same = row[x] == samples[0];
      }
      // The increment runs just for pixels that differ, and its old value is 0 at the first of
      // them, so `first` is set once.
      if (!same && mismatches++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at " << first;
}

TEST(JpegTest, DecodedPixelsEqualTheLibrarysOwnDecode) {
  struct Row {
    const char* name;
    JpegRecipe recipe;
    // Sets the default pixel format for the case, and asks the reference for a quantized decode to
    // match.
    bool eightBitDisplay = false;
    // Changes the compressed bytes before they are loaded; a null function leaves the file whole.
    std::function<Bytes(const Bytes&)> damage;
  };
  JpegRecipe subsampled;
  JpegRecipe full;
  full.subsampled = false;
  JpegRecipe progressive;
  progressive.progressive = true;
  JpegRecipe gray;
  gray.components = 1;
  JpegRecipe progressiveGray = gray;
  progressiveGray.progressive = true;
  JpegRecipe large;
  large.width = 333;
  large.height = 201;
  const Row rows[] = {
      {"baseline colour 4:2:0", subsampled, false, nullptr},
      {"baseline colour 4:4:4", full, false, nullptr},
      {"progressive colour", progressive, false, nullptr},
      {"gray", gray, false, nullptr},
      {"progressive gray", progressiveGray, false, nullptr},
      {"larger colour 4:2:0", large, false, nullptr},
      {"colour quantized for an 8-bit display", subsampled, true, nullptr},
      {"cut short inside the scans", large, false, CutInsideTheFirstScan},
      {"progressive cut short inside the scans", progressive, false, CutInsideTheFirstScan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A named object, so that it lives to the end of the iteration, across both the load and the
    // copy.
    DefaultPixelFormat pixelFormat(row.eightBitDisplay ? TPixelFormat::pf8bit
                                                       : TPixelFormat::pf24bit);
    Bytes bytes = CompressJpeg(row.recipe);
    if (row.damage) bytes = row.damage(bytes);
    auto image = Load(bytes);
    // The damaged files are cut inside the scans, after the frame header, so these properties must
    // hold for them too.
    EXPECT_EQ(image->Width(), row.recipe.width);
    EXPECT_EQ(image->Height(), row.recipe.height);
    EXPECT_EQ(image->Grayscale(), row.recipe.components == 1);
    EXPECT_EQ(image->ProgressiveEncoding(), row.recipe.progressive);

    TBitmap bitmap;
    ASSERT_NO_THROW(image->AssignTo(bitmap));
    const bool quantized = row.eightBitDisplay || row.recipe.components == 1;
    // The reference decodes the same bytes, damage included: what a cut file lacks must be filled
    // in just as the library fills it.
    ExpectSamePixels(bitmap, DecodeWithLibrary(bytes, quantized));
    // The copy must take over the decoded store, not duplicate its pixels.
    EXPECT_TRUE(bitmap.SharesStoreWith(image->DecodedBitmap()));
  }
}

TEST(JpegTest, ScaledDecodeIsTheLibrarysScaledDecode) {
  JpegRecipe colour;
  colour.width = 203;  // not a multiple of any scale: sides round up
  colour.height = 77;
  JpegRecipe gray = colour;
  gray.components = 1;
  JpegRecipe progressive = colour;
  progressive.progressive = true;
  const struct {
    const char* name;
    JpegRecipe recipe;
  } rows[] = {{"colour", colour}, {"gray", gray}, {"progressive", progressive}};
  for (const auto& row : rows) {
    const Bytes bytes = CompressJpeg(row.recipe);
    for (const int denominator : {2, 4, 8}) {
      SCOPED_TRACE(std::string(row.name) + " 1/" + std::to_string(denominator));
      // Loaded afresh for each denominator, so that the scale is set before anything has been
      // decoded.
      const auto image = Load(bytes);
      image->SetScaleDenominator(denominator);
      const TBitmap& decoded = image->DecodedBitmap();
      // Rounds up: at 1/8, (203 + 7) / 8 = 26, where a plain division would give 25. The picture's
      // own width stays 203.
      EXPECT_EQ(decoded.Width(), (203 + denominator - 1) / denominator);
      EXPECT_EQ(image->Width(), 203);
      ExpectSamePixels(decoded, DecodeWithLibrary(bytes, false, denominator));
    }
  }
}

TEST(JpegTest, GrayIsDitheredOverAtMost236GrayLevels) {
  JpegRecipe recipe;
  recipe.components = 1;
  recipe.width = 64;
  recipe.height = 64;
  // The highest quality, to keep the flat gray painted below as near as possible to the value
  // chosen for it.
  recipe.quality = 100;
  // The palette's levels, from any gray picture; then a level between two of them.
  const std::vector<TColor> palette = Load(CompressJpeg(recipe))->DecodedBitmap().Palette();
  ASSERT_LE(palette.size(), 236u);
  ASSERT_GT(palette.size(), 2u);
  std::set<int> levels;
  for (const TColor entry : palette) {
    const int level = entry & 0xFF;
    // The level repeated in all three colour bytes, as 0x404040 for level 0x40, with nothing above
    // them.
    EXPECT_EQ(entry, level | (level << 8) | (level << 16)) << "not gray";
    levels.insert(level);
  }
  // Finds the lowest value from 1 up that is no palette level: with levels 0, 1 and 3 it stops at
  // 2. At most 236 levels were allowed above, so it stops by 237.
  int between = 1;
  while (levels.contains(between)) ++between;
  ASSERT_LT(between, 255);

  // `between` is captured by value, so the function stored in the recipe holds its own copy.
  recipe.paint = [between](int, int, std::uint8_t* samples) {
    samples[0] = static_cast<std::uint8_t>(between);
  };
  auto image = Load(CompressJpeg(recipe));
  const TBitmap& flat = image->DecodedBitmap();
  ASSERT_EQ(flat.BitsPerPixel(), 8);
  // The source has a single gray, so without dithering each pixel would take the same level and
  // the set would hold one entry.
  std::set<int> used;
  for (int y = 0; y < flat.Height(); ++y) {
    for (int x = 0; x < flat.Width(); ++x) used.insert(flat.Pixels(x, y) & 0xFF);
  }
  EXPECT_GT(used.size(), 1u) << "a flat gray between two levels is not dithered";
}

TEST(JpegTest, FailuresCarryTheClassicMessageCodes) {
  // Tells which call must throw: the load, or the copy after a load that succeeds.
  enum Step { kLoad, kCopy };
  struct Row {
    const char* name;
    Bytes bytes;
    Step step;
    const char* message;
  };
  const Bytes baseline = CompressJpeg({});
  JpegRecipe tablesOnly;
  tablesOnly.tablesOnly = true;
  JpegRecipe arithmetic;
  arithmetic.arithmetic = true;
  JpegRecipe progressiveArithmetic = arithmetic;
  progressiveArithmetic.progressive = true;
  const Row rows[] = {
      {"not a JPEG file (a BMP file)", SmallBmpFile(), kLoad, "JPEG error #52"},
      // Data too short to begin with the start-of-image marker does not begin with it either.
      {"one byte, the marker's first", {0xFF}, kLoad, "JPEG error #52"},
      {"one byte of something else", {'B'}, kLoad, "JPEG error #52"},
      {"cut short before the first scan", CutShort(baseline, FindMarker(baseline, 0xDA)), kLoad,
       "JPEG error #50"},
      {"cut short after the frame header", CutShort(baseline, FindMarker(baseline, 0xC4)), kLoad,
       "JPEG error #50"},
      {"cut short inside a table", CutShort(baseline, FindMarker(baseline, 0xC4) + 9), kLoad,
       "JPEG error #50"},
      {"only the start-of-image marker", CutShort(baseline, 2), kLoad, "JPEG error #50"},
      {"tables only", CompressJpeg(tablesOnly), kLoad, "JPEG error #50"},
      {"empty", {}, kCopy, "JPEG error #41"},
      {"arithmetic coding", CompressJpeg(arithmetic), kCopy, "JPEG error #1"},
      {"progressive arithmetic coding", CompressJpeg(progressiveArithmetic), kCopy,
       "JPEG error #1"},
      {"a second scan in a one-scan file", WithExtraScanHeader(baseline), kCopy, "JPEG error #34"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case starts with a good picture already loaded, so that a failed load can be shown to
    // leave its bytes as they were.
    auto image = Load(baseline);
    TMemoryStream stream(row.bytes);
    if (row.step == kLoad) {
      try {
        image->LoadFromStream(stream);
        // Reached when nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE() << "loaded";
      } catch (const EJPEG& failure) {
        EXPECT_EQ(failure.Message(), row.message);
      }
      EXPECT_EQ(image->Bytes(), baseline) << "a failed load changed the picture";
      continue;
    }
    ASSERT_NO_THROW(image->LoadFromStream(stream));
    TBitmap destination;
    // A size unlike the 61 x 35 of the default recipe, so that a destination overwritten by a
    // failed copy would show in its width.
    destination.NewStore(5, 5, 24, {}, {});
    try {
      image->AssignTo(destination);
      ADD_FAILURE() << "copied";
    } catch (const EJPEG& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
    EXPECT_EQ(destination.Width(), 5) << "a failed copy changed the destination";
  }
}

// On a large picture the scans are bounded by the blocks they cover, well before their number
// reaches its limit: a gray picture of 2048 x 1024 has 32,768 blocks, and its scans stop where
// they have covered 2^20 blocks, after 32 of them; one of 4096 x 2048 (131,072 blocks) after
// twelve passes over the picture, twelve scans. What follows is left out as from a file cut
// short there, on both decoders.
TEST(JpegTest, ScansAreBoundedByTheBlocksTheyCover) {
  struct Row {
    const char* name;
    int width;
    int height;
    // How many of the joined scans must count; also the number kept when the shortened file to
    // compare with is built.
    std::size_t scansDecoded;
  };
  const Row rows[] = {
      {"the free budget of a smaller picture", 2048, 1024, 32},
      {"twelve passes over a larger picture", 4096, 2048, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JpegRecipe recipe;
    recipe.width = row.width;
    recipe.height = row.height;
    recipe.components = 1;
    recipe.progressive = true;
    recipe.quality = 50;
    const JpegScans parts = SplitScans(CompressJpeg(recipe));
    // Sixty copies of the first band of AC coefficients after the first scan, each setting the
    // same coefficients, then the file's own scans: 66 scans, fewer than kMaxJpegScans.
    JpegScans many = parts;
    // The copies stand between the first scan and the file's other five. A cut after 32 scans
    // keeps the first and 31 copies, one after 12 the first and 11 copies, so the file's later
    // scans are lost both times.
    many.scans.insert(many.scans.begin() + 1, 60, parts.scans[1]);
    const auto decoded = [](const Bytes& bytes) {
      TBitmap bitmap;
      // The temporary picture is destroyed at the end of this statement; the bitmap must keep the
      // pixels by itself.
      bitmap.Assign(Load(bytes).get());
      return Bytes(bitmap.Store().begin(), bitmap.Store().end());
    };
    const Bytes bytes = JoinScans(many);
    const Bytes withinTheBudget = decoded(JoinScans(many, row.scansDecoded));
    // Without this difference the comparison below would also pass if no scan were left out.
    ASSERT_NE(withinTheBudget, decoded(JoinScans(parts))) << "the scans left out change nothing";
    EXPECT_TRUE(decoded(bytes) == withinTheBudget);

    // The row reader must stop at the same scan as the decode of the whole picture.
    TMemoryStream file(bytes);
    TJPEGRowReader reader(file, Load(bytes)->Settings());
    TBitmap expected;
    expected.Assign(Load(JoinScans(many, row.scansDecoded)).get());
    // Asks for the full width of every row.
    TRowDemand demand(static_cast<std::size_t>(reader.Height()), TColumnRange{0, reader.Width()});
    int mismatches = 0;
    reader.ReadRows(demand, [&](int y, const TBitmap& rowBitmap, int firstColumn) {
      // Each bitmap handed over holds one row, at y 0, whose first pixel is column `firstColumn`
      // of the picture, hence the subtraction. Every seventh column is compared, 586 of the 4096
      // in the wider picture.
      for (int x = 0; x < reader.Width(); x += 7) {
        mismatches += rowBitmap.Pixels(x - firstColumn, 0) != expected.Pixels(x, y);
      }
    });
    EXPECT_EQ(mismatches, 0);
  }
}

// Scans beyond the limit are left out, as they would be from a file cut short after the last
// scan within it: the work of a file of many scans is bounded, and the file does not fail.
// Every scan up to the limit counts. The many scans are copies of the first band of AC
// coefficients, each setting the same coefficients.
TEST(JpegTest, ScansBeyondTheLimitAreLeftOutAsFromAFileCutShortThere) {
  for (const int components : {1, 3}) {
    SCOPED_TRACE(components == 1 ? "gray" : "colour");
    JpegRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.components = components;
    recipe.progressive = true;
    const JpegScans parts = SplitScans(CompressJpeg(recipe));
    // The number of scans matters below: `withScans` subtracts it from an unsigned count, which
    // must not be smaller.
    ASSERT_EQ(parts.scans.size(), components == 1 ? 6u : 10u);
    const auto withScans = [&](std::size_t count) {
      JpegScans many = parts;
      // Fills up to exactly `count` scans. The file's own last scans stay at the end, so these are
      // the ones lost when the count passes the limit.
      many.scans.insert(many.scans.begin() + 1, count - parts.scans.size(), parts.scans[1]);
      return many;
    };
    const auto decoded = [](const Bytes& bytes) {
      TBitmap bitmap;
      bitmap.Assign(Load(bytes).get());
      // The palette belongs to the comparison: in an 8-bit bitmap equal indices mean equal colours
      // just when the palettes match.
      return std::pair{Bytes(bitmap.Store().begin(), bitmap.Store().end()), bitmap.Palette()};
    };
    const auto all = decoded(JoinScans(parts));

    struct Row {
      const char* name;
      std::size_t scans;
    };
    const Row rows[] = {
        {"as many scans as the limit", kMaxJpegScans},
        {"one scan more", kMaxJpegScans + 1},
        {"thousands of scans more", kMaxJpegScans + 5000},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const JpegScans many = withScans(row.scans);
      const Bytes bytes = JoinScans(many);
      if (row.scans <= kMaxJpegScans) {
        // Nothing is left out at the limit itself, and the copies set coefficients to what they
        // were, so the result equals that of the file without copies.
        EXPECT_TRUE(decoded(bytes) == all);
      } else {
        const auto upToTheLimit = decoded(JoinScans(many, kMaxJpegScans));
        // One scan over the limit already drops the file's last scan, which must change the pixels
        // for the next check to prove anything.
        ASSERT_NE(upToTheLimit, all) << "the scans left out change nothing";
        EXPECT_TRUE(decoded(bytes) == upToTheLimit);
      }

      const std::unique_ptr<TJPEGImage> image = Load(bytes);
      TMemoryStream file(bytes);
      TJPEGRowReader reader(file, image->Settings());
      TRowDemand demand(static_cast<std::size_t>(reader.Height()), TColumnRange{0, reader.Width()});
      int mismatches = 0;
      reader.ReadRows(demand, [&](int y, const TBitmap& rowBitmap, int firstColumn) {
        // The picture is small enough here to compare every column.
        for (int x = 0; x < reader.Width(); ++x) {
          mismatches += rowBitmap.Pixels(x - firstColumn, 0) != image->DecodedBitmap().Pixels(x, y);
        }
      });
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// No bytes at all is not a load error: the picture just has no size, and the failure comes with a
// copy.
TEST(JpegTest, EmptyFileLoadsWithoutSize) {
  auto image = Load({});
  EXPECT_EQ(image->Width(), 0);
  EXPECT_EQ(image->Height(), 0);
  EXPECT_TRUE(image->Empty());
}

TEST(JpegTest, FailureAfterTheRowsKeepsThemAndIsNotRepeated) {
  const Bytes baseline = CompressJpeg({});
  // The surplus scan header follows the data of the whole picture, so the decode fails when the
  // rows are already there.
  auto image = Load(WithExtraScanHeader(baseline));
  TBitmap first;
  EXPECT_THROW(image->AssignTo(first), EJPEG);
  ExpectSamePixels(image->DecodedBitmap(), DecodeWithLibrary(baseline, false));

  TBitmap second;
  // The error was raised by the first copy; the second finds the kept bitmap and hands it on
  // without decoding again.
  ASSERT_NO_THROW(image->AssignTo(second));
  EXPECT_TRUE(second.SharesStoreWith(image->DecodedBitmap()));
}

TEST(JpegTest, FrameTooLargeForABitmapIsRefused) {
  // Changes the size stated in the frame, not the image data. Both sides fit a JPEG frame's 16-bit
  // fields, so the load accepts them; at 24 bits the pixels would take 10.8 billion bytes, and the
  // copy is refused.
  auto image = Load(WithFrameSize(CompressJpeg({}), 60000, 60000));
  EXPECT_EQ(image->Width(), 60000);
  TBitmap destination;
  EXPECT_THROW(image->AssignTo(destination), EOutOfResources);
  EXPECT_FALSE(image->DecodedBitmap().HasStore());
}

TEST(JpegTest, FrameBeyondTheLibrarysMemoryLimitFailsBeforeItsBitmapIsMade) {
  // 46000 x 46000 gray pixels fit one 8-bit bitmap (2.1 GB), but a progressive file keeps the
  // coefficients of every block while it decodes, twice as many bytes: more than the library
  // is allowed to hold, so it refuses at the start instead of taking them.
  JpegRecipe recipe;
  recipe.components = 1;
  recipe.progressive = true;
  auto image = Load(WithFrameSize(CompressJpeg(recipe), 46000, 46000));
  ASSERT_TRUE(image->ProgressiveEncoding());
  TBitmap destination;
  try {
    image->AssignTo(destination);
    ADD_FAILURE() << "copied";
  } catch (const EJPEG& failure) {
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the number open.
    EXPECT_EQ(failure.Message().rfind("JPEG error #", 0), 0u) << failure.Message();
  }
  EXPECT_FALSE(image->DecodedBitmap().HasStore());
  EXPECT_FALSE(destination.HasStore());
}

TEST(JpegTest, CmykFilesDecodeToRgb) {
  struct Row {
    const char* name;
    bool adobeMarker;  // writers with an Adobe marker store inverted inks
  };
  const Row rows[] = {{"Adobe marker, inverted inks", true}, {"plain inks", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JpegRecipe recipe;
    recipe.components = 4;
    recipe.width = 64;
    recipe.height = 16;
    recipe.adobeMarker = row.adobeMarker;
    recipe.quality = 100;
    // Red (magenta and yellow ink) on the left, blue (cyan and magenta) on the right, over a
    // quarter of black ink.
    recipe.paint = [&row](int x, int, std::uint8_t* samples) {
      // In the order cyan, magenta, yellow, black, with 255 for full ink. The colours change at x
      // = 32, on the edge of an 8-pixel block, so no block mixes the two.
      const std::uint8_t inks[4] = {static_cast<std::uint8_t>(x < 32 ? 0 : 255), 255,
                                    static_cast<std::uint8_t>(x < 32 ? 255 : 0), 64};
      for (int index = 0; index < 4; ++index) {
        // With the marker the black ink of 64 is stored as 255 - 64 = 191.
        samples[index] =
            row.adobeMarker ? static_cast<std::uint8_t>(255 - inks[index]) : inks[index];
      }
    };
    TBitmap bitmap;
    Load(CompressJpeg(recipe))->AssignTo(bitmap);
    ASSERT_EQ(bitmap.BitsPerPixel(), 24);
    ASSERT_EQ(bitmap.Width(), 64);
    // Allows each channel to be off by 2, for the loss in compression and conversion.
    const auto near = [](TColor actual, int red, int green, int blue) {
      const auto close = [](int a, int b) { return a >= b - 2 && a <= b + 2; };
      return close(actual & 0xFF, red) && close((actual >> 8) & 0xFF, green) &&
             close((actual >> 16) & 0xFF, blue);
    };
    // On the left there is no cyan, so red is dimmed by the black ink alone: 255 - 64 = 191. Full
    // magenta and yellow bring green and blue to 0. The points lie well inside each half.
    EXPECT_TRUE(near(bitmap.Pixels(8, 8), 191, 0, 0)) << std::hex << bitmap.Pixels(8, 8);
    EXPECT_TRUE(near(bitmap.Pixels(56, 8), 0, 0, 191)) << std::hex << bitmap.Pixels(56, 8);
  }
}

TEST(JpegTest, RegisteredAsJpgThenJpegOnce) {
  RegisterJpegFormat();
  // The second registration must add nothing; the count over the whole list below would find a
  // duplicate anywhere in it.
  RegisterJpegFormat();
  const std::vector<TFileFormat> formats = FileFormatsInSearchOrder();
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats[0].extension, "jpg");
  EXPECT_EQ(formats[0].description, "JPEG Image File");
  EXPECT_EQ(formats[1].extension, "jpeg");
  EXPECT_EQ(formats[1].description, "JPEG Image File");
  int jpegEntries = 0;
  for (const TFileFormat& format : formats) {
    jpegEntries += format.extension == "jpg" || format.extension == "jpeg";
  }
  EXPECT_EQ(jpegEntries, 2);
}

// Gives each test a folder for its files and removes it afterwards with all it holds. The process
// id in its name keeps test programs running at the same time apart. The format is registered
// first because files are loaded by their extension; repeating that for each test adds no entries.
class JpegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterJpegFormat();
    folder_ =
        std::filesystem::temp_directory_path() / ("cubesphere-jpeg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path folder_;
};

TEST_F(JpegFileTest, ExtensionInAnyCaseLoadsAsJpeg) {
  const Bytes bytes = CompressJpeg({});
  // Upper, mixed and lower case, for both registered extensions.
  for (const char* name : {"Cube.JPG", "cube.Jpeg", "cube.jpg", "cube.jpeg"}) {
    SCOPED_TRACE(name);
    TPicture picture;
    picture.LoadFromFile(Write(name, bytes));
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
    EXPECT_EQ(picture.Width(), 61);
    EXPECT_EQ(picture.Height(), 35);
  }
}

TEST_F(JpegFileTest, BmpFileNamedJpgFailsAtLoad) {
  TPicture picture;
  try {
    // The extension picks the reader, not the content, so the BMP bytes reach the JPEG class and
    // fail there. The picture is left without a graphic.
    picture.LoadFromFile(Write("cube.jpg", SmallBmpFile()));
    ADD_FAILURE() << "loaded";
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), "JPEG error #52");
  }
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST_F(JpegFileTest, EmptyFileLoadsAndFailsAtTheCopy) {
  TPicture picture;
  // Outside the try block, because the load must succeed; the failure is due at the copy.
  picture.LoadFromFile(Write("empty.jpg", {}));
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Width(), 0);
  TBitmap destination;
  try {
    destination.Assign(picture.Graphic());
    ADD_FAILURE() << "copied";
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), "JPEG error #41");
  }
}

// Records what a picture draws.
class RecordingCanvas : public TCanvas {
 public:
  struct Drawing {
    int left;
    int top;
    int width;
    int height;
    // Kept for its address alone, to tell whether two drawings used the same pixels.
    const std::uint8_t* store;
  };
  void DrawBitmap(int left, int top, const TBitmap& bitmap) override {
    drawings.push_back({left, top, bitmap.Width(), bitmap.Height(), bitmap.Store().data()});
  }
  // A JPEG picture must be drawn as a decoded bitmap, so this call and the one for SVG fail the
  // test.
  void DrawEncodedImage(int, int, int, int, std::span<const std::uint8_t>) override {
    ADD_FAILURE() << "not a bitmap";
  }
  void DrawSvg(int, int, int, int, std::string_view) override { ADD_FAILURE() << "not a bitmap"; }

  std::vector<Drawing> drawings;
};

TEST(JpegDrawTest, DrawsTheBitmapItDecodedOnce) {
  auto image = Load(CompressJpeg({}));
  RecordingCanvas canvas;
  image->Draw(canvas, 3, 4);
  image->Draw(canvas, 0, 0);
  TBitmap copy;
  image->AssignTo(copy);
  ASSERT_EQ(canvas.drawings.size(), 2u);
  EXPECT_EQ(canvas.drawings[0].left, 3);
  EXPECT_EQ(canvas.drawings[0].top, 4);
  EXPECT_EQ(canvas.drawings[0].width, 61);
  EXPECT_EQ(canvas.drawings[0].height, 35);
  // The copy shares the picture's decoded store, so equal addresses show that both drawings and
  // the copy came from one decode.
  EXPECT_EQ(canvas.drawings[0].store, copy.Store().data());
  EXPECT_EQ(canvas.drawings[1].store, copy.Store().data());
}

TEST(JpegDrawTest, FailingDecodeStillDrawsWhatItDecoded) {
  auto image = Load(WithExtraScanHeader(CompressJpeg({})));
  RecordingCanvas canvas;
  EXPECT_THROW(image->Draw(canvas, 0, 0), EJPEG);
  EXPECT_NO_THROW(image->Draw(canvas, 0, 0));
  // Two drawings, though the first call threw: it drew the decoded rows before raising the error.
  // The second drew the same store and raised nothing.
  ASSERT_EQ(canvas.drawings.size(), 2u);
  EXPECT_EQ(canvas.drawings[0].height, 35);
  EXPECT_EQ(canvas.drawings[1].store, canvas.drawings[0].store);
}

TEST(JpegDrawTest, EmptyPictureDrawsNothingAndLeavesTheFailureToTheCopy) {
  auto image = Load({});
  RecordingCanvas canvas;
  // Drawing an empty picture must not use up the error: the copy below still has to throw it.
  EXPECT_NO_THROW(image->Draw(canvas, 0, 0));
  EXPECT_TRUE(canvas.drawings.empty());
  TBitmap destination;
  EXPECT_THROW(image->AssignTo(destination), EJPEG);
}

}  // namespace
