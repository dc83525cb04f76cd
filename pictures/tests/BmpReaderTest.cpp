/*
 * Checks the BMP reader against files built in memory. A BmpFile is filled in or changed by a
 * small function, written out as bytes, in some cases cut or patched afterwards, and loaded
 * through a memory stream; the result is compared pixel by pixel with a picture written top row
 * first. The tests cover direct, palette and run-length data, files cut short, and refused files,
 * which must raise the right error and leave the bitmap as it was. Others check the display format
 * taken by run-length files, huge claimed sizes and how the stream is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "BmpFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

using bmp_fixtures::BmpFile;
using bmp_fixtures::PadRows;
using bmp_fixtures::Row24;
using bmp_fixtures::WriteBmp;

// Red is the low byte of a TColor and blue the high one, the reverse of the order in which a
// 24-bit file is usually written out as a hex number.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kBlack = 0x000000;
constexpr TColor kWhite = 0xFFFFFF;
// Colour-table entries that no default table has.
constexpr TColor kP0 = 0x102030;
constexpr TColor kP1 = 0x405060;
constexpr TColor kP2 = 0x708090;
constexpr TColor kP3 = 0xA0B0C0;

// Pixel rows of the picture, top row first.
using Picture = std::vector<std::vector<TColor>>;

// Errors from the load pass through to the caller, which the tests of refused files rely on.
void LoadBytes(TBitmap& bitmap, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  bitmap.LoadFromStream(stream);
}

void ExpectPicture(const TBitmap& bitmap, const Picture& expected) {
  // A failed ASSERT leaves just this function, and the calling test goes on with its next case.
  // Checking the sizes first keeps the indexing of `expected` in range.
  ASSERT_EQ(bitmap.Height(), static_cast<int>(expected.size()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto& row = expected[static_cast<std::size_t>(y)];
    ASSERT_EQ(bitmap.Width(), static_cast<int>(row.size()));
    for (int x = 0; x < bitmap.Width(); ++x) {
      EXPECT_EQ(bitmap.Pixels(x, y), row[static_cast<std::size_t>(x)]) << "at " << x << "," << y;
    }
  }
}

// 256 distinct colours, none of them black.
std::vector<TColor> Ramp256() {
  std::vector<TColor> palette(256);
  for (int index = 0; index < 256; ++index) {
    // From index 245 on the sum passes 0xFFFFFF and the mask cuts it back to 24 bits: index 245
    // gives 0x00F7EB.
    palette[static_cast<std::size_t>(index)] = (0x0A0B0C + index * 0x010203) & 0xFFFFFF;
  }
  return palette;
}

// A 2 × 2 24-bit file, bottom row red and green, top row blue and white.
BmpFile Plain24() {
  BmpFile file;
  file.width = 2;
  file.height = 2;
  // Rows are given in file order, bottom row first. Two pixels take 6 bytes, filled to 8, so the
  // pixel data is 16 bytes long; the cut lengths and offsets in later cases count on that.
  file.pixels = PadRows({Row24({kRed, kGreen}), Row24({kBlue, kWhite})});
  return file;
}

// A 2 × 2 8-bit file with a full table of 256 entries, 1024 bytes in the file. Its bottom row is
// 5, 200 and its top row 255, 0, so both ends of the table are used.
BmpFile Palette8() {
  BmpFile file;
  file.width = 2;
  file.height = 2;
  file.bitsPerPixel = 8;
  file.palette = Ramp256();
  file.pixels = PadRows({{5, 200}, {255, 0}});
  return file;
}

// `compression` is 1 for RLE8 and 2 for RLE4, and the bits per pixel follow from it. The table has
// four entries, so index 4 and above name no colour.
BmpFile RunLength(std::uint32_t compression, int width, int height,
                  std::vector<std::uint8_t> data) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitsPerPixel = compression == 1 ? 8 : 4;
  file.compression = compression;
  file.coloursUsed = 4;
  file.palette = {kP0, kP1, kP2, kP3};
  // The size has to be taken before `data` is moved from.
  file.imageSize = static_cast<std::uint32_t>(data.size());
  file.pixels = std::move(data);
  return file;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// Overwrites four bytes of a finished file, low byte first, so that a header field can hold a
// value that does not fit the rest of the file. `offset + 4` must not pass the end of `bytes`.
std::vector<std::uint8_t> WithU32(std::vector<std::uint8_t> bytes, std::size_t offset,
                                  std::uint32_t value) {
  for (std::size_t index = 0; index < 4; ++index) {
    bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
  return bytes;
}

// The file comes in by value, so a change made for one case does not reach another that starts
// from the same base.
template <class Change>
std::vector<std::uint8_t> Changed(BmpFile file, Change change) {
  change(file);
  return WriteBmp(file);
}

// One file and what it must load as. `bitsPerPixel` is that of the loaded bitmap, which for
// run-length files differs from the file's own.
struct DecodedCase {
  const char* name;
  std::vector<std::uint8_t> file;
  int bitsPerPixel;
  Picture picture;
};

// The cut lengths add up the parts of a file: 14 bytes of file header, 40 of information header,
// the colour table if there is one, then pixels. A cut at 14 + 40 + 8 + 3 keeps the filled bottom
// row and one pixel of the top row. What is missing reads as zero bytes: black in 24 bits, the
// first table entry in 8 bits.
TEST(BmpReaderTest, DecodesUncompressedFiles) {
  const Picture plain24 = {{kBlue, kWhite}, {kRed, kGreen}};
  const std::vector<TColor> ramp = Ramp256();
  const std::vector<DecodedCase> cases = {
      {"1 bit, rows longer than a byte",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 10;
                 file.height = 2;
                 file.bitsPerPixel = 1;
                 file.palette = {kP0, kP1};
                 // The high bit is the leftmost pixel. 0xAA, 0x80 is 10101010 10, the bottom row,
                 // and the six bits left over in the second byte are ignored.
                 file.pixels = PadRows({{0xAA, 0x80}, {0xC0, 0x40}});
               }),
       1,
       {{kP1, kP1, kP0, kP0, kP0, kP0, kP0, kP0, kP0, kP1},
        {kP1, kP0, kP1, kP0, kP1, kP0, kP1, kP0, kP1, kP0}}},
      {"4 bits with a colours-used count",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 3;
                 file.height = 2;
                 file.bitsPerPixel = 4;
                 // Three entries instead of the full 16: the pixels would be looked for in the
                 // wrong place if the count were not used.
                 file.coloursUsed = 3;
                 file.palette = {kP0, kP1, kP2};
                 // The high nibble comes first: 0x01, 0x20 are the indexes 0, 1, 2 and one spare
                 // nibble.
                 file.pixels = PadRows({{0x01, 0x20}, {0x22, 0x10}});
               }),
       4,
       {{kP2, kP2, kP1}, {kP0, kP1, kP2}}},
      {"8 bits with a full colour table",
       WriteBmp(Palette8()),
       8,
       {{ramp[255], ramp[0]}, {ramp[5], ramp[200]}}},
      {"16 bits 5-5-5 without masks",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 2;
                 file.height = 1;
                 file.bitsPerPixel = 16;
                 // The words are 0x7C00 and 0x001F, so red sits in the upper bits when no masks
                 // are given.
                 file.pixels = {0x00, 0x7C, 0x1F, 0x00};
               }),
       16,
       {{kRed, kBlue}}},
      {"16 bits 5-5-5 with masks",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 2;
                 file.height = 1;
                 file.bitsPerPixel = 16;
                 file.compression = 3;
                 file.masks = TBitFields{0x7C00, 0x03E0, 0x001F};
                 // The words are 0x03E0, full green, and 0x7FFF, which has the 15 colour bits set
                 // and must come out as pure white.
                 file.pixels = {0xE0, 0x03, 0xFF, 0x7F};
               }),
       16,
       {{kGreen, kWhite}}},
      {"16 bits 5-6-5 with masks",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 3;
                 file.height = 1;
                 file.bitsPerPixel = 16;
                 file.compression = 3;
                 // Green has six bits here. Read as 5-5-5, 0x07E0 would put its top bit into red,
                 // so this case shows that the masks are used.
                 file.masks = TBitFields{0xF800, 0x07E0, 0x001F};
                 file.pixels = PadRows({{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}});
               }),
       16,
       {{kRed, kGreen, kBlue}}},
      {"24 bits with filled rows",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 3;
                 file.height = 2;
                 // Three pixels take 9 bytes and are filled to 12; a reader that missed the fill
                 // bytes would shift the top row.
                 file.pixels = PadRows({Row24({kRed, kGreen, kBlue}), Row24({kWhite, kP1, kP2})});
               }),
       24,
       {{kWhite, kP1, kP2}, {kRed, kGreen, kBlue}}},
      {"24 bits top-down",
       Changed(Plain24(), [](BmpFile& file) { file.height = -2; }),
       24,
       {{kRed, kGreen}, {kBlue, kWhite}}},
      {"32 bits",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.width = 2;
                 file.height = 1;
                 file.bitsPerPixel = 32;
                 // The fourth byte is 0xFF in one pixel and 0 in the other, and has no effect on
                 // the colour.
                 file.pixels = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0xFF, 0x00};
               }),
       32,
       {{kP0, kRed}}},
      {"32 bits with masks inside a 124-byte header",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.headerSize = 124;
                 file.width = 1;
                 file.height = 1;
                 file.bitsPerPixel = 32;
                 file.compression = 3;
                 // These masks put red in the low byte, the reverse of the order without masks:
                 // the value 0x00102030 has red 0x30, green 0x20 and blue 0x10, which is kP0.
                 file.masks = TBitFields{0x000000FF, 0x0000FF00, 0x00FF0000};
                 file.pixels = {0x30, 0x20, 0x10, 0x00};
               }),
       32,
       {{kP0}}},
      {"OS/2 core header with 3-byte colour entries",
       Changed(BmpFile{},
               [](BmpFile& file) {
                 file.headerSize = 12;
                 file.width = 2;
                 file.height = 2;
                 file.bitsPerPixel = 4;
                 // The core header has no count of colours used, so a 4-bit file carries the full
                 // 16 entries, of 3 bytes each.
                 file.palette = std::vector<TColor>(16, kBlack);
                 file.palette[1] = kP1;
                 file.palette[15] = kP3;
                 // 0x1F is index 1, then 15, and belongs to the bottom row.
                 file.pixels = PadRows({{0x1F}, {0xF1}});
               }),
       4,
       {{kP3, kP1}, {kP1, kP3}}},
      {"gap before the pixel data", Changed(Plain24(), [](BmpFile& file) { file.gap = 6; }), 24,
       plain24},
      {"24 bits cut short in the pixels",
       Cut(WriteBmp(Plain24()), 14 + 40 + 8 + 3),
       24,
       {{kBlue, kBlack}, {kRed, kGreen}}},
      {"24 bits top-down cut short in the pixels",
       Cut(Changed(Plain24(), [](BmpFile& file) { file.height = -2; }), 14 + 40 + 3),
       24,
       {{kRed, kBlack}, {kBlack, kBlack}}},
      {"8 bits cut short: missing pixels take the first entry",
       Cut(WriteBmp(Palette8()), 14 + 40 + 1024 + 4),
       8,
       {{ramp[0], ramp[0]}, {ramp[5], ramp[200]}}},
      {"image size shorter than the rows",
       Changed(Plain24(),
               [](BmpFile& file) {
                 // Four bytes cover the red pixel and the first byte of the yellow one. That byte
                 // is yellow's blue part, 0, so the second pixel comes out black although its
                 // other bytes are in the file.
                 file.imageSize = 4;
                 file.pixels = PadRows({Row24({kRed, kYellow}), Row24({kBlue, kWhite})});
               }),
       24,
       {{kBlack, kBlack}, {kRed, kBlack}}},
  };
  for (const DecodedCase& row : cases) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    LoadBytes(bitmap, row.file);
    EXPECT_EQ(bitmap.BitsPerPixel(), row.bitsPerPixel);
    ExpectPicture(bitmap, row.picture);
  }
}

TEST(BmpReaderTest, ColourTableIsKeptForPaletteFiles) {
  TBitmap bitmap;
  // The table must keep its three entries and not be filled up to 256. The one pixel uses the last
  // of them.
  LoadBytes(bitmap, Changed(BmpFile{}, [](BmpFile& file) {
              file.width = 1;
              file.height = 1;
              file.bitsPerPixel = 8;
              file.coloursUsed = 3;
              file.palette = {kP0, kP1, kP2};
              file.pixels = PadRows({{2}});
            }));
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(bitmap.Palette(), (std::vector<TColor>{kP0, kP1, kP2}));
}

TEST(BmpReaderTest, EmptyFileGivesAnEmptyBitmap) {
  TBitmap bitmap;
  // The bitmap starts with a store, so the test shows that an empty stream clears it; a file of a
  // few bytes is refused instead.
  bitmap.NewStore(3, 3, 24, {}, {});
  LoadBytes(bitmap, {});
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_FALSE(bitmap.HasStore());
}

// Run-length data comes in byte pairs: a count and a value. Count 0 is an escape: 0 ends the row,
// 1 ends the picture, 2 is followed by a move right and up, and 3 or more is a number of literal
// pixels, filled to an even number of bytes. Rows run from the bottom up, and pixels that the data
// does not reach stay black.
TEST(BmpReaderTest, ExpandsRunLengthEncodedFiles) {
  // In the delta case, 01 01 sets the first bottom pixel and leaves the position at x 1. The move
  // 02 01 leads to x 3, one row up, where 01 02 sets kP2. For RLE4 a value holds two indexes that
  // take turns: 05 12 gives 1, 2, 1, 2, 1. Literal RLE4 pixels are nibbles, so five of them take
  // three bytes and one fill byte.
  const std::vector<DecodedCase> cases = {
      {"RLE8 runs, absolute run with padding, end of picture",
       WriteBmp(RunLength(1, 4, 3,
                          {0x03, 0x01, 0x00, 0x00,              // bottom row
                           0x00, 0x03, 0x02, 0x03, 0x00, 0x00,  // absolute, one fill byte
                           0x00, 0x00, 0x02, 0x02, 0x00, 0x01,  // top row, end
                           0x04, 0x03})),                       // after the end: ignored
       24,
       {{kP2, kP2, kBlack, kBlack}, {kP2, kP3, kP0, kBlack}, {kP1, kP1, kP1, kBlack}}},
      {"RLE8 runs past the edge are cut off, not wrapped",
       WriteBmp(
           RunLength(1, 3, 3, {0x05, 0x01, 0x01, 0x02, 0x00, 0x00,     // bottom row, 6 pixels
                               0x00, 0x00,                             // middle row left empty
                               0x00, 0x04, 0x02, 0x03, 0x02, 0x03,     // absolute, 4 pixels
                               0x00, 0x00, 0x03, 0x03, 0x00, 0x01})),  // a row above the picture
       24,
       {{kP2, kP3, kP2}, {kBlack, kBlack, kBlack}, {kP1, kP1, kP1}}},
      {"RLE8 delta skips pixels",
       WriteBmp(RunLength(1, 4, 3,
                          {0x01, 0x01, 0x00, 0x02, 0x02, 0x01,  // right 2, up 1
                           0x01, 0x02, 0x00, 0x00, 0x04, 0x03, 0x00, 0x01})),
       24,
       {{kP3, kP3, kP3, kP3}, {kBlack, kBlack, kBlack, kP2}, {kP1, kBlack, kBlack, kBlack}}},
      {"RLE8 delta beyond the picture ends it",
       WriteBmp(RunLength(1, 2, 2, {0x02, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x02, 0x02})),
       24,
       {{kBlack, kBlack}, {kP1, kP1}}},
      {"RLE8 data ending inside an absolute run",
       WriteBmp(RunLength(1, 3, 2, {0x02, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02})),
       24,
       {{kP1, kP2, kBlack}, {kP1, kP1, kBlack}}},
      {"RLE8 data ending after a lone byte",
       WriteBmp(RunLength(1, 3, 2, {0x02, 0x01, 0x00})),
       24,
       {{kBlack, kBlack, kBlack}, {kP1, kP1, kBlack}}},
      {"RLE8 index past the colour table is black",
       WriteBmp(RunLength(1, 2, 1, {0x01, 0x01, 0x01, 0x09, 0x00, 0x01})),
       24,
       {{kP1, kBlack}}},
      {"RLE4 alternating runs and a padded absolute run",
       WriteBmp(RunLength(2, 5, 3,
                          {0x05, 0x12, 0x00, 0x00,                 // bottom row
                           0x00, 0x05, 0x31, 0x23, 0x00, 0x00,     // 5 nibbles, one fill byte
                           0x00, 0x00, 0x06, 0x30, 0x00, 0x01})),  // 6 pixels, 5 fit
       24,
       {{kP3, kP0, kP3, kP0, kP3}, {kP3, kP1, kP2, kP3, kP0}, {kP1, kP2, kP1, kP2, kP1}}},
      {"RLE4 data ending early",
       WriteBmp(RunLength(2, 4, 2, {0x03, 0x21})),
       24,
       {{kBlack, kBlack, kBlack, kBlack}, {kP2, kP1, kP2, kBlack}}},
      {"RLE8 without image size takes the length of the rows",
       Changed(RunLength(1, 2, 1, {0x02, 0x03, 0x00, 0x01}),
               [](BmpFile& file) { file.imageSize = 0; }),
       24,
       {{kP3, kP3}}},
  };
  for (const DecodedCase& row : cases) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    LoadBytes(bitmap, row.file);
    // The 24 bits expected here hold while the display does not have 32 bits per pixel; the next
    // test goes through the display depths.
    EXPECT_EQ(bitmap.BitsPerPixel(), row.bitsPerPixel);
    // The colours were looked up while expanding, so no table is kept, unlike in uncompressed
    // palette files.
    EXPECT_TRUE(bitmap.Palette().empty());
    ExpectPicture(bitmap, row.picture);
  }
}

// A 32-bit display gives a 32-bit bitmap; depths of 24, 16 and 8 give 24 bits, so colours from the
// table are not reduced on a poorer display.
TEST(BmpReaderTest, RunLengthFilesTakeTheDisplayFormat) {
  const TDisplayTraits saved = Display();
  struct Row {
    int displayBits;
    int bitsPerPixel;
  };
  for (const Row row : {Row{32, 32}, Row{24, 24}, Row{16, 24}, Row{8, 24}}) {
    SCOPED_TRACE(row.displayBits);
    TDisplayTraits display = saved;
    display.bitsPerPixel = row.displayBits;
    SetDisplay(display);
    TBitmap bitmap;
    LoadBytes(bitmap, WriteBmp(RunLength(2, 3, 1, {0x03, 0x12, 0x00, 0x01})));
    EXPECT_EQ(bitmap.BitsPerPixel(), row.bitsPerPixel);
    ExpectPicture(bitmap, {{kP1, kP2, kP1}});
  }
  // The display traits are shared state: left changed, they would alter the depth that other
  // run-length loads take.
  SetDisplay(saved);
}

// Stands for the exception type a refused file must raise: data that ends too early, contents that
// are not valid, or a store that is too large.
enum class Kind { kReadError, kInvalid, kOutOfResources };

struct RefusedCase {
  const char* name;
  std::vector<std::uint8_t> file;
  Kind kind;
};

TEST(BmpReaderTest, RefusedFilesLeaveTheBitmapAsItWas) {
  // These 20 bytes are longer than the 14-byte file header, so the file is refused for its first
  // two letters and not for being short.
  const std::vector<std::uint8_t> jpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',
                                               'F',  'I',  'F',  0x00, 0x01, 0x01, 0x00,
                                               0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  // A valid 16-bit file with masks, used by two cases that break it in different ways.
  const auto bitFields = [](BmpFile& file) {
    file.width = 2;
    file.height = 1;
    file.bitsPerPixel = 16;
    file.compression = 3;
    file.masks = TBitFields{0x7C00, 0x03E0, 0x001F};
    file.pixels = {0, 0, 0, 0};
  };
  // The cases separate a file that ends too early from one whose fields contradict each other.
  // Numbers are set just past a limit where there is one: two filled rows take 16 bytes, so an
  // image size of 17 is refused, and Plain24 ends at byte 70, so a pixel offset of 71 lies beyond
  // it.
  const std::vector<RefusedCase> cases = {
      {"10-byte file", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, Kind::kReadError},
      {"cut short in the information header", Cut(WriteBmp(Plain24()), 14 + 20), Kind::kReadError},
      {"cut short in the header size", Cut(WriteBmp(Plain24()), 16), Kind::kReadError},
      {"header size beyond the file", WithU32(WriteBmp(Plain24()), 14, 0xFFFFFFF0),
       Kind::kReadError},
      {"cut short in the masks", Cut(Changed(BmpFile{}, bitFields), 14 + 40 + 6), Kind::kReadError},
      {"cut short in the colour table", Cut(WriteBmp(Palette8()), 14 + 40 + 100), Kind::kReadError},
      {"no BM", Changed(Plain24(), [](BmpFile& file) { file.magic = "MB"; }), Kind::kInvalid},
      {"JPEG file", jpegStart, Kind::kInvalid},
      {"planes 2", Changed(Plain24(), [](BmpFile& file) { file.planes = 2; }), Kind::kInvalid},
      {"header size 20", Changed(Plain24(), [](BmpFile& file) { file.headerSize = 20; }),
       Kind::kInvalid},
      {"header size 0", WithU32(WriteBmp(Plain24()), 14, 0), Kind::kInvalid},
      {"257 colour entries",
       Changed(Palette8(),
               [](BmpFile& file) {
                 // An 8-bit index reaches 256 entries. The extra entry is really put into the
                 // file, so the count itself is what gets refused and not a short table.
                 file.coloursUsed = 257;
                 file.palette.push_back(kWhite);
               }),
       Kind::kInvalid},
      {"image size beyond the rows", Changed(Plain24(), [](BmpFile& file) { file.imageSize = 17; }),
       Kind::kInvalid},
      {"pixel offset inside the header",
       Changed(Plain24(), [](BmpFile& file) { file.pixelOffset = 14 + 30; }), Kind::kInvalid},
      {"pixel offset inside the colour table",
       Changed(Palette8(), [](BmpFile& file) { file.pixelOffset = 14 + 40 + 400; }),
       Kind::kInvalid},
      {"pixel offset beyond the end",
       Changed(Plain24(), [](BmpFile& file) { file.pixelOffset = 14 + 40 + 16 + 1; }),
       Kind::kInvalid},
      {"0 bits per pixel", Changed(Plain24(), [](BmpFile& file) { file.bitsPerPixel = 0; }),
       Kind::kInvalid},
      {"2 bits per pixel", Changed(Plain24(), [](BmpFile& file) { file.bitsPerPixel = 2; }),
       Kind::kInvalid},
      {"RLE8 with 4 bits",
       Changed(RunLength(1, 2, 1, {0x00, 0x01}), [](BmpFile& file) { file.bitsPerPixel = 4; }),
       Kind::kInvalid},
      {"RLE4 with 8 bits",
       Changed(RunLength(2, 2, 1, {0x00, 0x01}), [](BmpFile& file) { file.bitsPerPixel = 8; }),
       Kind::kInvalid},
      {"top-down RLE8",
       Changed(RunLength(1, 2, 1, {0x00, 0x01}), [](BmpFile& file) { file.height = -1; }),
       Kind::kInvalid},
      {"bit fields with 24 bits",
       Changed(Plain24(),
               [](BmpFile& file) {
                 // The masks are well formed for 24-bit colours; the combination is refused
                 // because bit fields go with 16 or 32 bits per pixel.
                 file.compression = 3;
                 file.masks = TBitFields{0xFF0000, 0xFF00, 0xFF};
               }),
       Kind::kInvalid},
      {"bit fields in a 44-byte header",
       Changed(BmpFile{},
               [&](BmpFile& file) {
                 bitFields(file);
                 // Must come after the call above, which sets the masks that are removed again
                 // here. A 44-byte header ends inside the three masks, which take 12 bytes after
                 // the first 40.
                 file.headerSize = 44;
                 file.masks.reset();
               }),
       Kind::kInvalid},
      {"JPEG compression", Changed(Plain24(), [](BmpFile& file) { file.compression = 4; }),
       Kind::kInvalid},
      {"negative width", Changed(Plain24(), [](BmpFile& file) { file.width = -2; }),
       Kind::kInvalid},
      {"most negative height",
       Changed(Plain24(),
               [](BmpFile& file) { file.height = std::numeric_limits<std::int32_t>::min(); }),
       Kind::kInvalid},
      {"store beyond the limit",
       Changed(Plain24(),
               [](BmpFile& file) {
                 // 40000 pixels take 120,000 bytes a row, so the store would need 4.8 GB. The
                 // header is otherwise in order, which is why the error is about resources and not
                 // about the file.
                 file.width = 40000;
                 file.height = 40000;
               }),
       Kind::kOutOfResources},
  };

  TBitmap before;
  LoadBytes(before, WriteBmp(Palette8()));
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    // Sharing the store with `before` makes any change visible: a load that wrote pixels or made a
    // new store before it failed would end the sharing.
    bitmap.Assign(&before);
    try {
      LoadBytes(bitmap, row.file);
      // Does not stop the test, so the state of the bitmap is still checked for a file that was
      // wrongly accepted.
      ADD_FAILURE() << "loaded";
    } catch (const EReadError& failure) {
      EXPECT_EQ(row.kind, Kind::kReadError);
      EXPECT_EQ(failure.Message(), "Stream read error");
    } catch (const EInvalidGraphic& failure) {
      EXPECT_EQ(row.kind, Kind::kInvalid);
      EXPECT_EQ(failure.Message(), "Bitmap image is not valid");
    } catch (const EOutOfResources& failure) {
      EXPECT_EQ(row.kind, Kind::kOutOfResources);
      EXPECT_EQ(failure.Message(), "Out of system resources");
    }
    // A load may replace the bitmap's contents only once the whole file has been accepted; size,
    // depth, table and store must still be the old ones.
    EXPECT_TRUE(bitmap.SharesStoreWith(before));
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.BitsPerPixel(), 8);
    EXPECT_EQ(bitmap.Palette(), before.Palette());
  }
}

TEST(BmpReaderTest, SixtyByteFileClaimingAHugePictureLoadsOnlyWhenItsStoreCanBeHad) {
  // 30000 x 30000 pixels from 60 bytes: 8 bits per pixel take a store of 900 MB, which the
  // reader makes and fills from the two bytes there are; 24 bits would take 2.7 GB, beyond
  // what a store may have.
  BmpFile palette;
  palette.width = 30000;
  palette.height = 30000;
  palette.bitsPerPixel = 8;
  palette.coloursUsed = 1;
  palette.palette = {kP1};
  // The file holds just two of the 900 million pixels, the first two of the bottom row.
  palette.pixels = {0, 7};  // index 7 is past the table: black
  BmpFile direct;
  direct.width = 30000;
  direct.height = 30000;
  direct.pixels = {1, 2, 3, 4, 5, 6};
  // 14 + 40 bytes of headers, then 4 of colour table and 2 of pixels here, or 6 of pixels in the
  // 24-bit file.
  ASSERT_EQ(WriteBmp(palette).size(), 60u);
  ASSERT_EQ(WriteBmp(direct).size(), 60u);

  TBitmap loaded;
  LoadBytes(loaded, WriteBmp(palette));
  EXPECT_EQ(loaded.Width(), 30000);
  EXPECT_EQ(loaded.Height(), 30000);
  // Row 29999 is the bottom row, which comes first in the file: index 0, then index 7, then the
  // zeros that stand in for missing data.
  EXPECT_EQ(loaded.Pixels(0, 29999), kP1);
  EXPECT_EQ(loaded.Pixels(1, 29999), kBlack);
  EXPECT_EQ(loaded.Pixels(2, 29999), kP1) << "pixels past the end of the file are index 0";
  EXPECT_EQ(loaded.Pixels(29999, 0), kP1);

  TBitmap refused;
  // Gives the bitmap a known size of 2 first, so a failed load that changed it would show.
  LoadBytes(refused, WriteBmp(Plain24()));
  try {
    LoadBytes(refused, WriteBmp(direct));
    ADD_FAILURE() << "loaded";
  } catch (const EOutOfResources& failure) {
    EXPECT_EQ(failure.Message(), "Out of system resources");
  }
  EXPECT_EQ(refused.Width(), 2) << "a failed load changed the bitmap";
}

// Records where every read of the data went.
class RecordingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Notes the target address and the number of bytes asked for, not the number delivered, and then
  // reads as usual. The addresses are kept for comparison and not read through.
  std::size_t Read(void* buffer, std::size_t count) override {
    reads.push_back({static_cast<const std::uint8_t*>(buffer), count});
    return TMemoryStream::Read(buffer, count);
  }
  struct Record {
    const std::uint8_t* target;
    std::size_t count;
  };
  std::vector<Record> reads;
};

// A bottom-up file has its rows in the same order and with the same fill bytes as the store, so
// the pixels can be read straight into it in one call. A temporary buffer or a read per row would
// fail this test.
TEST(BmpReaderTest, BottomUpPixelsAreReadOnceIntoTheStore) {
  const std::vector<std::uint8_t> bytes = Changed(BmpFile{}, [](BmpFile& file) {
    file.width = 5;
    file.height = 4;
    // Five pixels take 15 bytes, filled to 16. The fill bytes have the same value as the pixels,
    // so the file's pixel data is one block of 64 equal bytes.
    file.pixels.assign(16 * 4, 0x5A);
  });
  RecordingStream stream(bytes);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  const auto store = bitmap.Store();
  ASSERT_EQ(store.size(), 16u * 4);
  int readsIntoStore = 0;
  for (const auto& read : stream.reads) {
    // Reads of the headers go to other memory and are passed over. The one that counts must start
    // at the first byte of the store and ask for its full length.
    if (read.target >= store.data() && read.target < store.data() + store.size()) {
      ++readsIntoStore;
      EXPECT_EQ(read.target, store.data());
      EXPECT_EQ(read.count, store.size());
    }
  }
  EXPECT_EQ(readsIntoStore, 1);
  EXPECT_EQ(bitmap.Pixels(4, 3), 0x5A5A5A);
}

}  // namespace
