/*
 * Checks that pictures read row by row give the pixels, and the failures, of the same pictures
 * decoded whole. A test builds a file in memory, decodes it whole, and asks a row reader for a
 * demand, which is one range of columns for each row. The visitor from Recorder, which may be
 * called on several threads, stores what arrives in a Delivery, and ExpectWholePicturesPixels then
 * compares that with the whole picture. The demand and the Delivery must outlive the reading,
 * since the visitor refers to both. JPEG files go through with one decompressor and with the scan
 * split among several; the last tests cover the choice of reader for a picture's kind.
 */
#include "pictures/RowReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BmpFixtures.h"
#include "JpegFixtures.h"
#include "PngFixtures.h"
#include "TempFolder.h"
#include "formats/JpegLibrary.h"
#include "formats/JpegScanIndex.h"
#include "pictures/Errors.h"
#include "pictures/Icon.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "pictures/PngReader.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a reader handed over: the colours of each visited row's wanted columns.
struct Delivery {
  std::vector<int> visits;  // per row, how often it was handed over
  // Filled from the range's first column on, so the colour of column x is at x - begin.
  std::vector<std::vector<TColor>> colours;
  std::vector<int> outsideRange;  // per row, wanted columns the row bitmap does not hold
  // Guards the set of thread ids alone. The vectors above are sized before reading starts and each
  // call touches its own row's elements, so they need no lock.
  std::mutex threadsLock;
  std::set<std::thread::id> threads;  // that handed rows over
};

// Empties and sizes the Delivery, then returns a visitor that holds references to it and to the
// demand. Both must live until the reading ends, and the demand needs an entry for every row
// handed over.
TRowVisitor Recorder(const TRowDemand& demand, int height, Delivery& delivery) {
  delivery.visits.assign(static_cast<std::size_t>(height), 0);
  delivery.colours.assign(static_cast<std::size_t>(height), {});
  delivery.outsideRange.assign(static_cast<std::size_t>(height), 0);
  delivery.threads.clear();
  // Rows arrive from several threads at once, never one row twice; the counts catch a repeat.
  return [&demand, &delivery](int y, const TBitmap& row, int firstColumn) {
    {
      const std::lock_guard lock(delivery.threadsLock);
      delivery.threads.insert(std::this_thread::get_id());
    }
    const auto index = static_cast<std::size_t>(y);
    ++delivery.visits[index];
    const TColumnRange range = demand[index];
    for (int x = range.begin; x < range.end; ++x) {
      // The row bitmap may begin at any column of the picture; firstColumn says which one its
      // pixel 0 is. With a bitmap from column 96, the wanted column 100 is its pixel 4.
      const int column = x - firstColumn;
      // Only counted here, as this may run on a worker thread; the test's own thread checks the
      // count later. A colour is stored even so, which keeps the later ones at their places.
      if (column < 0 || column >= row.Width()) ++delivery.outsideRange[index];
      delivery.colours[index].push_back(row.Pixels(column, 0));
    }
  };
}

// Every wanted pixel against the whole picture, and every wanted row handed over once.
void ExpectWholePicturesPixels(const TBitmap& whole, const TRowDemand& demand,
                               const Delivery& delivery) {
  int mismatches = 0;
  std::string first;
  for (int y = 0; y < whole.Height(); ++y) {
    const auto index = static_cast<std::size_t>(y);
    // A demand shorter than the picture asks for nothing in the rows it leaves out.
    const TColumnRange range = index < demand.size() ? demand[index] : TColumnRange{};
    // A range that begins at or past the right edge counts as nothing wanted, and such a row must
    // not be handed over at all.
    const bool wanted = !range.Empty() && range.begin < whole.Width();
    // Stops before the colours are looked at: a row that didn't arrive has an empty list, and one
    // that arrived twice has a list of double length.
    ASSERT_EQ(delivery.visits[index], wanted ? 1 : 0) << "row " << y;
    if (!wanted) continue;
    ASSERT_EQ(delivery.outsideRange[index], 0) << "row " << y;
    for (int x = range.begin; x < range.end; ++x) {
      const TColor colour = delivery.colours[index][static_cast<std::size_t>(x - range.begin)];
      // The count goes up for each wrong pixel, but the place is noted for the first alone, so one
      // message covers the whole picture.
      if (colour != whole.Pixels(x, y) && mismatches++ == 0) {
        first = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at " << first;
}

struct NamedDemand {
  const char* name;
  TRowDemand demand;
};

// Demands on a picture of width w and height h: the cube's cells in use (for h = 2p, w = 5p),
// sparse rows with gaps of many rows of blocks, a diagonal, the last row alone, nothing.
std::vector<NamedDemand> Demands(int w, int h) {
  // Half the height is a cell's side. In a picture 50 x 20 the upper rows want columns 0 to 29 and
  // the lower ones 20 to 49, so the range jumps once, halfway down.
  const int p = h / 2;
  TRowDemand cells(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    cells[static_cast<std::size_t>(y)] = y < p ? TColumnRange{0, 3 * p} : TColumnRange{2 * p, w};
  }
  TRowDemand sparse(static_cast<std::size_t>(h));
  for (const int y : {0, 1, 9, 33, 34, 48, 70, 71, 72, 100, 112, h - 2}) {
    // The ranges move about with the row: in 333 columns, row 100 begins at 700 % 166 = 36 and
    // ends before 147. The start lies in the left half and the length is a third, so the range
    // stays inside the picture. Rows past the bottom of a small picture are left out.
    if (y < h) sparse[static_cast<std::size_t>(y)] = {(y * 7) % (w / 2), (y * 7) % (w / 2) + w / 3};
  }
  TRowDemand diagonal(static_cast<std::size_t>(h));
  for (int y = 0; y < h; y += 3) {
    // One pixel in every third row, on the line from the top left corner to the bottom right one.
    // The max keeps a picture of one row from dividing by zero.
    const int x = y * (w - 1) / std::max(h - 1, 1);
    diagonal[static_cast<std::size_t>(y)] = {x, x + 1};
  }
  TRowDemand lastRow(static_cast<std::size_t>(h));
  // Five columns at the right edge, so everything above must be skipped without being handed over.
  // The picture must be at least five pixels wide.
  lastRow.back() = {w - 5, w};
  return {{"cells in use", cells},
          {"sparse rows", sparse},
          {"diagonal", diagonal},
          {"last row only", lastRow},
          {"nothing", TRowDemand(static_cast<std::size_t>(h))}};
}

// While it lives, the data of a scan shared among decompressors is parsed in pieces of that
// many bytes (0: the default).
class TScanPieces {
 public:
  // The piece size is a setting of the library wrapper and not of one reader, so it has to be set
  // before the reading starts. The destructor returns to the default and not to an earlier value,
  // so these objects don't nest.
  explicit TScanPieces(std::size_t bytes) { jpeg_library::UseScanPieceBytes(bytes); }
  ~TScanPieces() { jpeg_library::UseScanPieceBytes(0); }
  // A copy's destructor would put the default back while the first object still lives.
  TScanPieces(const TScanPieces&) = delete;
  TScanPieces& operator=(const TScanPieces&) = delete;
};

// One decompressor; shared, the scan's data parsed in pieces of 64 KiB (one, for the pictures
// of these tests) or of 200 bytes, so that the pieces' parses meet.
struct SplitMode {
  const char* name;
  TJPEGSplit split;
  std::size_t pieceBytes;
};
constexpr SplitMode kSplitModes[] = {{"", TJPEGSplit::Never, 0},
                                     {", split", TJPEGSplit::Always, 0},
                                     {", split, small pieces", TJPEGSplit::Always, 200}};

TEST(JpegRowReaderTest, WantedPixelsAreThoseOfTheWholeDecode) {
  struct Row {
    const char* name;
    JpegRecipe recipe;
    bool cutShort = false;
  };
  // 333 x 130 is a multiple of neither 8 nor 16, so the blocks at the right and bottom edges are
  // only partly picture: 333 = 20 * 16 + 13 and 130 = 8 * 16 + 2.
  const auto recipe = [](int components, bool subsampled, bool acrossOnly, bool progressive) {
    JpegRecipe made;
    made.width = 333;
    made.height = 130;
    made.components = components;
    made.subsampled = subsampled;
    made.subsampledAcrossOnly = acrossOnly;
    made.progressive = progressive;
    // The count of components is captured by value, as the painter is called after this lambda has
    // returned.
    made.paint = [components](int x, int y, std::uint8_t* samples) {
      NoisyPaint(components, x, y, samples);
    };
    return made;
  };
  JpegRecipe restarts = recipe(3, true, false, false);
  restarts.restartInterval = 7;
  JpegRecipe optimized = recipe(3, true, false, false);
  optimized.optimizedTables = true;
  optimized.quality = 20;
  // Both sides are odd, so with colour at half size the last column and the last row have a colour
  // sample with no second pixel to share it.
  JpegRecipe odd = recipe(3, true, false, false);
  odd.width = 97;
  odd.height = 61;
  odd.quality = 98;
  const Row rows[] = {
      {"4:2:0", recipe(3, true, false, false)},
      {"4:2:2", recipe(3, true, true, false)},
      {"4:4:4", recipe(3, false, false, false)},
      {"4:2:0 with restart markers", restarts},
      {"4:2:0, optimised tables, quality 20", optimized},
      {"4:2:0, 97 x 61, quality 98", odd},
      {"progressive 4:2:0", recipe(3, true, false, true)},
      {"progressive 4:2:2", recipe(3, true, true, true)},
      {"progressive 4:4:4", recipe(3, false, false, true)},
      {"CMYK", recipe(4, false, false, false)},
      {"gray, quantized along whole rows", recipe(1, false, false, false)},
      {"progressive gray", recipe(1, false, false, true)},
      {"4:2:0 cut short inside the scans", recipe(3, true, false, false), true},
      {"progressive cut short inside the scans", recipe(3, true, false, true), true},
  };
  for (const Row& row : rows) {
    Bytes bytes = CompressJpeg(row.recipe);
    if (row.cutShort) bytes = CutInsideTheScans(bytes);
    TJPEGImage image;
    TMemoryStream stream(bytes);
    image.LoadFromStream(stream);
    // The reference for every demand and split of this file. The reader below gets the same
    // image's settings, without which the two decodes could differ for reasons that have nothing
    // to do with rows.
    const TBitmap& whole = image.DecodedBitmap();
    const std::vector<NamedDemand> demands = Demands(row.recipe.width, row.recipe.height);
    for (const NamedDemand& named : demands) {
      for (const SplitMode& mode : kSplitModes) {
        SCOPED_TRACE(std::string(row.name) + ", " + named.name + mode.name);
        const TJPEGSplit split = mode.split;
        const TScanPieces pieces(mode.pieceBytes);
        // A new stream and a new reader for each pass, so nothing that one demand left behind can
        // help or harm the next.
        TMemoryStream file(bytes);
        TJPEGRowReader reader(file, image.Settings());
        ASSERT_TRUE(reader.Streamable());
        ASSERT_EQ(reader.Width(), whole.Width());
        ASSERT_EQ(reader.Height(), whole.Height());
        Delivery delivery;
        reader.ReadRows(named.demand, Recorder(named.demand, whole.Height(), delivery), split);
        ExpectWholePicturesPixels(whole, named.demand, delivery);
        // One scan decoded to colours that are not quantized is shared among more than two
        // decompressors when most rows are wanted.
        const bool inBands = !row.recipe.progressive && row.recipe.components != 1;
        // Compares addresses, not contents: the first demand in the list is the cells in use,
        // which wants something of every row. The others want too few rows to expect several
        // threads.
        if (split == TJPEGSplit::Always && inBands && &named == &demands.front()) {
          EXPECT_GE(delivery.threads.size(), 3U);
        }
      }
    }
  }
}

// A baseline file of noise (4:2:0), and where its scan's coded data begins and ends (at the
// end-of-image marker).
struct NoisyBaseline {
  NoisyBaseline(int width, int height) {
    recipe.width = width;
    recipe.height = height;
    recipe.paint = [](int x, int y, std::uint8_t* samples) { NoisyPaint(3, x, y, samples); };
    bytes = CompressJpeg(recipe);
    const std::size_t scan = FindMarker(bytes, 0xDA);
    // The marker takes two bytes, and the two after it give the header's length, high byte first
    // and counting themselves. For three components that is 6 + 2 * 3 = 12, so the coded data
    // begins 14 bytes after the marker.
    data = scan + 2 + (std::size_t{bytes[scan + 2]} << 8 | bytes[scan + 3]);
    end = bytes.size() - 2;
  }
  JpegRecipe recipe;
  Bytes bytes;
  std::size_t data = 0;
  std::size_t end = 0;
};

// The scan's index serves one sequential Huffman-coded scan whose data parses cleanly up to the
// end-of-image marker; every other file is left to the library, which reads it as it does whole,
// warnings and all: the rows are the whole decode's either way.
TEST(JpegRowReaderTest, ScanIndexServesOnlyDataThatParsesCleanly) {
  const NoisyBaseline made(203, 77);
  const JpegRecipe& recipe = made.recipe;
  const Bytes& clean = made.bytes;
  const std::size_t data = made.data;
  const std::size_t end = made.end;
  // Works on a copy of the clean file, so each damaged row differs from it by one insertion.
  // Inserting at the end puts the bytes just before the end-of-image marker.
  const auto inserted = [&](std::size_t at, const Bytes& more) {
    Bytes bytes = clean;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    return bytes;
  };
  JpegRecipe restarts = recipe;
  restarts.restartInterval = 5;
  JpegRecipe progressive = recipe;
  progressive.progressive = true;
  JpegRecipe arithmetic = recipe;
  arithmetic.arithmetic = true;
  struct Row {
    const char* name;
    Bytes bytes;
    bool served;
  };
  const Row rows[] = {
      {"clean", clean, true},
      {"ones that no code begins, stuffed, in the middle",
       inserted((data + end) / 2, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}), false},
      {"bytes after the last block", inserted(end, {0x12, 0x34}), false},
      {"a restart marker where none are declared", inserted(end, {0xFF, 0xD0}), false},
      {"cut inside the scan", CutInsideTheScans(clean), false},
      {"restart markers", CompressJpeg(restarts), false},
      {"progressive", CompressJpeg(progressive), false},
      {"arithmetic coding", CompressJpeg(arithmetic), false},
  };
  // Arithmetic coding is refused under the default settings. It is allowed here so that its row
  // tests the index's refusal and not the decoder's.
  TJPEGSettings settings = JPEGDefaults();
  settings.arithmeticCoding = true;
  for (const Row& row : rows) {
    // The default size, and pieces of 100 bytes, which make many meeting points in the same data.
    // The answer must not depend on the size.
    for (const std::size_t pieceBytes : {std::size_t{0}, std::size_t{100}}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(pieceBytes));
      const TScanPieces pieces(pieceBytes);
      TMemoryStream file(row.bytes);
      jpeg_library::TDecompressor decompressor(file, 0);
      // The order matters: the header gives the picture's form, the output is planned from it and
      // its size checked, and decompression is started before the index asks where the coded data
      // begins.
      decompressor.ReadHeader();
      const jpeg_library::TOutputPlan plan = jpeg_library::SetUpOutput(decompressor, settings);
      jpeg_library::CheckOutputSize(decompressor, plan);
      jpeg_library::StartDecompress(decompressor, settings);
      const auto index = jpeg_library::TScanIndex::Build(decompressor.Info(), file,
                                                         decompressor.DataPosition(), 6);
      // No index means a null pointer and not an exception, so a file it can't serve is simply
      // decoded without one.
      EXPECT_EQ(index != nullptr, row.served);

      TJPEGImage image;
      image.SetSettings(settings);
      TMemoryStream wholeFile(row.bytes);
      image.LoadFromStream(wholeFile);
      const TBitmap& whole = image.DecodedBitmap();
      TMemoryStream readFile(row.bytes);
      TJPEGRowReader reader(readFile, settings);
      const TRowDemand demand(static_cast<std::size_t>(whole.Height()),
                              TColumnRange{0, whole.Width()});
      Delivery delivery;
      // Read with a split whether the index was built or not, so the refused rows also show that
      // asking for a split does no harm to the pixels.
      reader.ReadRows(demand, Recorder(demand, whole.Height(), delivery), TJPEGSplit::Always);
      ExpectWholePicturesPixels(whole, demand, delivery);
    }
  }
}

// Damaged coded data, parsed in small pieces: where the index takes it (it still parses), the
// rows are still the library's own decode of it, bit for bit; where it does not, the library
// decodes it as it does.
TEST(JpegRowReaderTest, DamagedDataGivesTheLibrarysRowsWhetherIndexedOrNot) {
  const NoisyBaseline made(150, 64);
  const Bytes& clean = made.bytes;
  const std::size_t data = made.data;
  const std::size_t end = made.end;
  const TScanPieces pieces(48);
  // Gives the work below six threads while it lives, so that the small pieces are really shared
  // out whatever the machine has.
  const TThreadShare sixThreads(6);
  std::uint32_t state = 7;
  const auto random = [&state](std::size_t below) {
    // A fixed sequence from a fixed start, so damage 17 is the same file on each run. The 32-bit
    // state wraps, and its low eight bits are dropped, since the low bits of such a generator
    // repeat after short periods.
    state = state * 1664525 + 1013904223;
    return static_cast<std::size_t>(state >> 8) % below;
  };
  int indexed = 0;
  for (int damage = 0; damage < 300; ++damage) {
    SCOPED_TRACE("damage " + std::to_string(damage));
    Bytes bytes = clean;
    // One to three bytes of the coded data changed, none of them into a marker.
    for (std::size_t change = 0; change <= random(3); ++change) {
      std::uint8_t& byte = bytes[data + random(end - data)];
      if (byte != 0xFF) byte = static_cast<std::uint8_t>(random(255));
    }
    TMemoryStream file(bytes);
    jpeg_library::TDecompressor decompressor(file, 0);
    decompressor.ReadHeader();
    const jpeg_library::TOutputPlan plan = jpeg_library::SetUpOutput(decompressor, JPEGDefaults());
    jpeg_library::CheckOutputSize(decompressor, plan);
    jpeg_library::StartDecompress(decompressor, JPEGDefaults());
    const bool wasIndexed =
        jpeg_library::TScanIndex::Build(decompressor.Info(), file, decompressor.DataPosition(),
                                        6) != nullptr;
    if (wasIndexed) {
      ++indexed;
    }
    SCOPED_TRACE(wasIndexed ? "indexed" : "not indexed");
    // The whole decode's picture, or its failure; the rows read give the same.
    TJPEGImage image;
    TMemoryStream wholeFile(bytes);
    std::string failure;
    try {
      image.LoadFromStream(wholeFile);
      // Asked for inside the try, because data damaged past the header may fail at the decoding
      // and not at the load. An empty message afterwards means that both went through.
      image.DecodedBitmap();
    } catch (const Exception& error) {
      failure = error.Message();
    }
    TMemoryStream readFile(bytes);
    TJPEGRowReader reader(readFile, JPEGDefaults());
    const TRowDemand demand(static_cast<std::size_t>(reader.Height()),
                            TColumnRange{0, reader.Width()});
    Delivery delivery;
    try {
      reader.ReadRows(demand, Recorder(demand, reader.Height(), delivery), TJPEGSplit::Always);
      EXPECT_EQ(failure, "");
    } catch (const Exception& error) {
      // The rows must fail with the whole decode's message; if that had succeeded, the empty text
      // makes this comparison fail. Rows handed over before the failure aren't compared.
      EXPECT_EQ(error.Message(), failure);
      continue;
    }
    if (failure.empty()) ExpectWholePicturesPixels(image.DecodedBitmap(), demand, delivery);
  }
  // Some damage leaves data that parses: both roads are taken.
  EXPECT_GT(indexed, 0);
  EXPECT_LT(indexed, 300);
}

// Decoded smaller by the library, the rows are those of the whole picture decoded at that
// scale, also after skips and crops, in bands or not.
TEST(JpegRowReaderTest, DecodedSmallerItsPixelsAreThoseOfTheWholeDecodeAtThatScale) {
  struct Row {
    const char* name;
    int components;
    bool subsampled;
    bool acrossOnly;
    bool progressive;
  };
  const Row rows[] = {
      {"4:2:0", 3, true, false, false},
      {"4:2:2", 3, true, true, false},
      {"4:4:4", 3, false, false, false},
      {"progressive 4:2:0", 3, true, false, true},
      {"CMYK", 4, false, false, false},
      {"gray, quantized along whole rows", 1, false, false, false},
  };
  for (const Row& row : rows) {
    JpegRecipe recipe;
    recipe.width = 1333;
    recipe.height = 530;
    recipe.components = row.components;
    recipe.subsampled = row.subsampled;
    recipe.subsampledAcrossOnly = row.acrossOnly;
    recipe.progressive = row.progressive;
    recipe.paint = [&row](int x, int y, std::uint8_t* samples) {
      NoisyPaint(row.components, x, y, samples);
    };
    const Bytes bytes = CompressJpeg(recipe);
    for (const int denominator : {2, 4, 8}) {
      TJPEGImage image;
      TMemoryStream stream(bytes);
      image.LoadFromStream(stream);
      image.SetScaleDenominator(denominator);
      const TBitmap& whole = image.DecodedBitmap();
      // The library rounds up: 1333 columns at 1/8 are (1333 + 7) / 8 = 167, so the last column
      // stands for fewer than eight of the file's.
      ASSERT_EQ(whole.Width(), (recipe.width + denominator - 1) / denominator);
      // The demands are laid out on the small picture: after DecodeSmaller, rows and columns are
      // counted at the reduced scale.
      for (const NamedDemand& named : Demands(whole.Width(), whole.Height())) {
        for (const SplitMode& mode : kSplitModes) {
          SCOPED_TRACE(std::string(row.name) + ", 1/" + std::to_string(denominator) + ", " +
                       named.name + mode.name);
          const TJPEGSplit split = mode.split;
          // The picture is larger than in the other tests, so the pieces are too: 200 becomes 1600
          // bytes, while 0 stays 0 and keeps the default.
          const TScanPieces pieces(mode.pieceBytes * 8);
          TMemoryStream file(bytes);
          TJPEGRowReader reader(file, JPEGDefaults());
          ASSERT_TRUE(reader.DecodesSmaller(denominator));
          reader.DecodeSmaller(denominator);
          // The reader goes on giving the file's full width after it has been told to decode
          // smaller. A caller has to work out the reduced size itself.
          EXPECT_EQ(reader.Width(), recipe.width);
          Delivery delivery;
          reader.ReadRows(named.demand, Recorder(named.demand, whole.Height(), delivery), split);
          ExpectWholePicturesPixels(whole, named.demand, delivery);
        }
      }
    }
  }
  // Only JPEG files decode smaller, and a reader whose settings already do does not again.
  bmp_fixtures::BmpFile small;
  // Four pixels of three bytes make rows of 12, which need no padding, and two rows make the 24
  // bytes below.
  small.width = 4;
  small.height = 2;
  small.pixels.assign(24, 0);
  const Bytes bmp = bmp_fixtures::WriteBmp(small);
  TMemoryStream bmpFile(bmp);
  EXPECT_FALSE(TBitmapRowReader(bmpFile).DecodesSmaller(2));
  TJPEGSettings preview = JPEGDefaults();
  preview.scaleDenominator = 2;
  const Bytes jpeg = CompressJpeg({});
  TMemoryStream jpegFile(jpeg);
  EXPECT_FALSE(TJPEGRowReader(jpegFile, preview).DecodesSmaller(2));
  // A denominator of 1 asks for no further reduction, so it is accepted even with these settings.
  EXPECT_TRUE(TJPEGRowReader(jpegFile, preview).DecodesSmaller(1));
}

TEST(JpegRowReaderTest, FailuresAreThoseOfTheWholeDecodeInTheirOrder) {
  // Where the failure is due: when the reader is made, which reads the headers, or not before rows
  // are asked for.
  enum Step { kOpen, kRead };
  struct Row {
    const char* name;
    Bytes bytes;
    Step step;
    const char* message;
  };
  const Bytes baseline = CompressJpeg({});
  JpegRecipe arithmetic;
  arithmetic.arithmetic = true;
  JpegRecipe large;
  large.width = 400;
  large.height = 300;
  // The order of the checks shows in the last row: a frame that is both arithmetic coded and too
  // large fails for its size, as the whole decode does.
  const Row rows[] = {
      {"not a JPEG file", SmallBmpFile(), kOpen, "JPEG error #52"},
      {"one byte, the start-of-image marker's first", {0xFF}, kOpen, "JPEG error #52"},
      {"cut short before the first scan",
       Bytes(baseline.begin(),
             baseline.begin() + static_cast<std::ptrdiff_t>(FindMarker(baseline, 0xDA))),
       kOpen, "JPEG error #50"},
      {"arithmetic coding", CompressJpeg(arithmetic), kRead, "JPEG error #1"},
      {"a second scan in a one-scan file", WithExtraScanHeader(CompressJpeg(large)), kRead,
       "JPEG error #34"},
      {"frame too large for a bitmap", WithFrameSize(baseline, 60000, 60000), kRead,
       "Out of system resources"},
      {"arithmetic coding in a frame too large for a bitmap",
       WithFrameSize(CompressJpeg(arithmetic), 60000, 60000), kRead, "Out of system resources"},
  };
  for (const Row& row : rows) {
    for (const TJPEGSplit split : {TJPEGSplit::Never, TJPEGSplit::Always}) {
      SCOPED_TRACE(std::string(row.name) + (split == TJPEGSplit::Always ? ", split" : ""));
      try {
        TMemoryStream file(row.bytes);
        TJPEGRowReader reader(file, JPEGDefaults());
        // A row that should have failed at opening stops here. Only the rows due to fail in
        // ReadRows may go on.
        ASSERT_EQ(row.step, kRead) << "opened";
        ASSERT_TRUE(reader.Streamable());
        // The first row and one in the middle: the rest of the file lies past the last
        // wanted row, and a split has a band for each.
        TRowDemand demand(static_cast<std::size_t>(reader.Height()));
        demand.front() = demand[demand.size() / 2] = {0, 20};
        reader.ReadRows(
            demand, [](int, const TBitmap&, int) {}, split);
        // Records a failure without throwing, so the handler below doesn't catch it and take it
        // for the expected exception.
        ADD_FAILURE() << "read";
      } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(), row.message);
      }
    }
  }
}

TEST(JpegRowReaderTest, WhatItDoesNotServe) {
  const Bytes empty;
  TMemoryStream emptyFile(empty);
  // An empty file opens without an exception and merely isn't streamable, whereas a file of one
  // byte is refused with an error.
  EXPECT_FALSE(TJPEGRowReader(emptyFile, JPEGDefaults()).Streamable());

  TJPEGSettings eightBits = JPEGDefaults();
  eightBits.pixelFormat = TPixelFormat::pf8bit;
  const Bytes colour = CompressJpeg({});
  TMemoryStream colourFile(colour);
  EXPECT_FALSE(TJPEGRowReader(colourFile, eightBits).Streamable())
      << "colours quantized in two passes";
  JpegRecipe grayRecipe;
  grayRecipe.components = 1;
  const Bytes gray = CompressJpeg(grayRecipe);
  TMemoryStream grayFile(gray);
  // The same 8-bit settings with one component: gray needs no palette chosen from the whole
  // picture first, so its rows can still be streamed.
  EXPECT_TRUE(TJPEGRowReader(grayFile, eightBits).Streamable());
}

using bmp_fixtures::BmpFile;
using bmp_fixtures::WriteBmp;

// Pixel bytes of any value: every byte is some pixel in every format.
std::vector<std::uint8_t> NoiseBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    // The multiplication wraps at 32 bits, as it is meant to. The byte is taken from bits 23 to
    // 30, which vary better than the low ones.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 23);
  }
  return bytes;
}

std::vector<TColor> Palette(std::size_t entries) {
  return bmp_fixtures::SteppedPalette(entries, 0x0A0B0C, 0x030507);
}

BmpFile NoisyBmp(int bitsPerPixel, int height) {
  BmpFile file;
  file.width = 37;
  file.height = height;
  file.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
  // Up to 8 bits the pixels are indexes, and a full table of 2^bits entries gives every index in
  // the noise a colour. Deeper pixels hold their colours themselves.
  if (bitsPerPixel <= 8) file.palette = Palette(std::size_t{1} << bitsPerPixel);
  // A negative height means rows stored from the top down, so the byte count uses its absolute
  // value. At 24 bits, 37 pixels take 111 bytes, padded to 112, and 21 rows take 2352.
  file.pixels = NoiseBytes(TBitmap::RowLengthFor(37, bitsPerPixel) *
                           static_cast<std::size_t>(height < 0 ? -height : height));
  return file;
}

TEST(BitmapRowReaderTest, WantedPixelsAreThoseOfTheWholePicture) {
  struct Row {
    const char* name;
    BmpFile file;
  };
  BmpFile core = NoisyBmp(8, 21);
  core.headerSize = 12;
  BmpFile bitFields = NoisyBmp(16, 21);
  bitFields.compression = 3;
  bitFields.masks = TBitFields{0xF800, 0x07E0, 0x001F};
  BmpFile cutShort = NoisyBmp(24, 21);
  // Half of 2352 bytes and 7 more are 1183: ten full rows and 63 bytes of the eleventh. The cut
  // falls inside a row, and the rows after it have no data at all.
  cutShort.pixels.resize(cutShort.pixels.size() / 2 + 7);
  BmpFile smallImageSize = NoisyBmp(24, -21);
  // The header claims 1000 bytes where 2352 follow. The rows must come out as the whole reader
  // gives them, whatever it makes of that number.
  smallImageSize.imageSize = 1000;
  BmpFile gap = NoisyBmp(4, 21);
  gap.gap = 9;
  BmpFile fewColours = NoisyBmp(8, 21);
  // The table holds 16 colours while the noise still has indexes up to 255, so the row reader must
  // treat an index past the table as the whole reader does.
  fewColours.coloursUsed = 16;
  fewColours.palette.resize(16);
  const Row rows[] = {
      {"1 bit", NoisyBmp(1, 21)},
      {"4 bits", NoisyBmp(4, 21)},
      {"8 bits", NoisyBmp(8, 21)},
      {"8 bits top-down", NoisyBmp(8, -21)},
      {"8 bits, 16 colours used", fewColours},
      {"16 bits", NoisyBmp(16, 21)},
      {"16 bits with bit fields", bitFields},
      {"24 bits", NoisyBmp(24, 21)},
      {"24 bits top-down", NoisyBmp(24, -21)},
      {"32 bits", NoisyBmp(32, 21)},
      {"OS/2 core header", core},
      {"cut short inside the pixels", cutShort},
      {"top-down with a small image size", smallImageSize},
      {"gap before the pixels", gap},
  };
  for (const Row& row : rows) {
    const Bytes bytes = WriteBmp(row.file);
    TBitmap whole;
    TMemoryStream wholeStream(bytes);
    whole.LoadFromStream(wholeStream);
    for (const NamedDemand& named : Demands(whole.Width(), whole.Height())) {
      SCOPED_TRACE(std::string(row.name) + ", " + named.name);
      TMemoryStream stream(bytes);
      TBitmapRowReader reader(stream);
      ASSERT_TRUE(reader.Streamable());
      ASSERT_EQ(reader.Width(), whole.Width());
      ASSERT_EQ(reader.Height(), whole.Height());
      Delivery delivery;
      reader.ReadRows(named.demand, Recorder(named.demand, whole.Height(), delivery));
      ExpectWholePicturesPixels(whole, named.demand, delivery);
    }
  }
}

// Where many megabytes of rows are wanted they are read on several threads, each row once, with
// the whole picture's pixels, bottom-up, top-down and cut short alike.
TEST(BitmapRowReaderTest, ManyRowsAreReadOnSeveralThreads) {
  BmpFile bottomUp = NoisyBmp(24, 1);
  bottomUp.width = 2100;
  bottomUp.height = 3001;
  // A row is 2100 * 3 = 6300 bytes, already a multiple of four, and 3001 of them come to about
  // 18.9 MB, enough for the reading to be shared among threads.
  bottomUp.pixels = NoiseBytes(TBitmap::RowLengthFor(bottomUp.width, 24) * 3001);
  BmpFile topDown = bottomUp;
  topDown.height = -3001;
  BmpFile cutShort = bottomUp;
  // Leaves 12,604,205 bytes: 2000 full rows and 4205 bytes of the next. The end of the data thus
  // falls in the middle of the work that the threads share.
  cutShort.pixels.resize(cutShort.pixels.size() * 2 / 3 + 5);
  const struct {
    const char* name;
    BmpFile file;
  } rows[] = {{"bottom-up", bottomUp}, {"top-down", topDown}, {"cut short", cutShort}};
  const TThreadShare fourThreads(4);
  for (const auto& row : rows) {
    const Bytes bytes = WriteBmp(row.file);
    TBitmap whole;
    TMemoryStream wholeStream(bytes);
    whole.LoadFromStream(wholeStream);
    TRowDemand everyOther(static_cast<std::size_t>(whole.Height()));
    // Every second row is left out and the others begin at column 3, so the threads must skip rows
    // and start inside them.
    for (std::size_t y = 0; y < everyOther.size(); y += 2) everyOther[y] = {3, whole.Width()};
    const NamedDemand demands[] = {
        {"every row", TRowDemand(everyOther.size(), TColumnRange{0, whole.Width()})},
        {"every other row", everyOther}};
    for (const NamedDemand& named : demands) {
      SCOPED_TRACE(std::string(row.name) + ", " + named.name);
      TMemoryStream stream(bytes);
      TBitmapRowReader reader(stream);
      // Taken after the headers are read and compared after the rows: ReadRows must leave the
      // position of the shared stream where it found it.
      const std::uint64_t afterTheHeaders = stream.Position();
      Delivery delivery;
      reader.ReadRows(named.demand, Recorder(named.demand, whole.Height(), delivery));
      ExpectWholePicturesPixels(whole, named.demand, delivery);
      EXPECT_GT(delivery.threads.size(), 1U);
      EXPECT_EQ(stream.Position(), afterTheHeaders) << "the stream moved";
    }
  }
}

TEST(BitmapRowReaderTest, FailsAsTheWholePictureReaderFails) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  BmpFile notBitmap = NoisyBmp(24, 4);
  notBitmap.magic = "BA";
  BmpFile planes = NoisyBmp(24, 4);
  planes.planes = 2;
  BmpFile huge;
  huge.width = 60000;
  huge.height = 60000;
  BmpFile shortTable = NoisyBmp(8, 4);
  // Ten entries where 8 bits need 256. The pixels are removed as well, since their bytes would
  // otherwise be read as the rest of the table.
  shortTable.palette.resize(10);
  shortTable.pixels.clear();
  const Row rows[] = {
      {"too short for the file header", {'B', 'M', 0, 0}},
      {"not BM", WriteBmp(notBitmap)},
      {"two planes", WriteBmp(planes)},
      {"short colour table", WriteBmp(shortTable)},
      {"too large for a bitmap store", WriteBmp(huge)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The message isn't written out in the table but taken from the whole picture's reader, so the
    // two readers are held to each other.
    std::string expected;
    try {
      TMemoryStream stream(row.bytes);
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      ADD_FAILURE() << "the whole picture loaded";
    } catch (const Exception& failure) {
      expected = failure.Message();
    }
    try {
      TMemoryStream stream(row.bytes);
      TBitmapRowReader reader(stream);
      // The constructor alone must fail; no rows are asked for. A caller thus learns of bad
      // headers before it has prepared anything for the rows.
      ADD_FAILURE() << "the headers passed";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), expected);
    }
  }
}

TEST(BitmapRowReaderTest, EmptyAndRunLengthEncodedFilesAreReadWhole) {
  const Bytes empty;
  TMemoryStream emptyStream(empty);
  EXPECT_FALSE(TBitmapRowReader(emptyStream).Streamable());

  BmpFile runLengths = NoisyBmp(8, 4);
  runLengths.compression = 1;
  // A run of two pixels of colour 7, then 0, 1, which ends the bitmap early. The file is valid, so
  // the refusal to stream comes from the encoding and not from damage.
  runLengths.pixels = {2, 7, 0, 1};
  const Bytes bytes = WriteBmp(runLengths);
  TMemoryStream stream(bytes);
  TBitmapRowReader reader(stream);
  EXPECT_FALSE(reader.Streamable());
  // The size is known from the headers even where the rows can't be streamed.
  EXPECT_EQ(reader.Height(), 4);
}

}  // namespace

namespace {

// A file replaced by rename after the reader opened it: both decompressors read the file that
// was opened, never a second one of the same name.
TEST(JpegRowReaderTest, ReadsTheFileItOpenedAfterARenameOverIt) {
  const auto picture = [](std::uint8_t shift) {
    JpegRecipe recipe;
    recipe.width = 2560;
    recipe.height = 1024;
    // The shift is captured by value and moves the noise sideways, so the two files have the same
    // size but different pixels: a row from the wrong one would show.
    recipe.paint = [shift](int x, int y, std::uint8_t* samples) {
      NoisyPaint(3, x + shift, y, samples);
    };
    return CompressJpeg(recipe);
  };
  const Bytes first = picture(0);
  TempFolder folder;
  WriteFileBytes("cube.jpg", first);
  WriteFileBytes("other.jpg", picture(101));
  TJPEGImage image;
  TMemoryStream stream(first);
  image.LoadFromStream(stream);
  const TBitmap& whole = image.DecodedBitmap();
  TRowDemand demand(static_cast<std::size_t>(whole.Height()), TColumnRange{0, whole.Width()});

  TFileStream file("cube.jpg");
  TJPEGRowReader reader(file, image.Settings());
  // The reader already exists, but no row has been read. Anything that opened the name again from
  // here on would get the other picture, while the open stream still refers to the first file.
  std::filesystem::rename("other.jpg", "cube.jpg");
  Delivery delivery;
  reader.ReadRows(demand, Recorder(demand, whole.Height(), delivery), TJPEGSplit::Always);
  ExpectWholePicturesPixels(whole, demand, delivery);
}

}  // namespace

namespace {

// The factory gives the reader of the picture's kind where it serves the file, and null where
// the picture is read whole; it fails as the reader's header reading fails.
TEST(OpenRowReaderTest, OpensTheReaderOfThePicturesKindOrNone) {
  struct Row {
    const char* name;
    // A maker and not a picture, so that the table can hold plain values and each row gets a new
    // graphic of its kind when its turn comes.
    std::function<std::unique_ptr<TGraphic>()> kind;
    Bytes bytes;
    bool served;
    int width = 0;
    int height = 0;
  };
  const auto bitmap = [] { return std::make_unique<TBitmap>(); };
  const auto jpeg = [] { return std::make_unique<TJPEGImage>(); };
  const auto png = [] { return std::make_unique<TPngImage>(); };
  const png_fixtures::PngRecipe pngRecipe = png_fixtures::NoisyPng(29, 17, png_fixtures::kRgb, 8);
  const png_fixtures::PngRecipe interlacedRecipe =
      png_fixtures::NoisyPng(29, 17, png_fixtures::kRgb, 8, true);
  BmpFile runLengths = NoisyBmp(8, 4);
  runLengths.compression = 1;
  runLengths.pixels = {2, 7, 0, 1};
  BmpFile tall = NoisyBmp(1, 4);
  // Just past the limit on rows. The pixels are still those of four rows, which is enough because
  // opening looks at the headers and reads no rows.
  tall.height = kMaxRowReaderRows + 1;
  BmpFile tallest = NoisyBmp(1, 4);
  tallest.height = kMaxRowReaderRows;
  JpegRecipe gray;
  gray.components = 1;
  const Row rows[] = {
      {"BMP", bitmap, WriteBmp(NoisyBmp(24, 21)), true, 37, 21},
      {"BMP of the most rows served", bitmap, WriteBmp(tallest), true, 37, kMaxRowReaderRows},
      {"BMP of one row more", bitmap, WriteBmp(tall), false},
      {"BMP run-length encoded", bitmap, WriteBmp(runLengths), false},
      {"empty BMP", bitmap, {}, false},
      {"JPEG", jpeg, CompressJpeg({}), true, 61, 35},
      {"empty JPEG", jpeg, {}, false},
      {"PNG", png, png_fixtures::WritePng(pngRecipe), true, 29, 17},
      {"interlaced PNG", png, png_fixtures::WritePng(interlacedRecipe), false},
      {"icon", [] { return std::make_unique<TIcon>(); }, WriteBmp(NoisyBmp(24, 21)), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<TGraphic> kind = row.kind();
    TMemoryStream file(row.bytes);
    const std::unique_ptr<TRowReader> reader = OpenRowReader(*kind, file);
    // Compared with the expectation before the null check, so a reader missing where one is due
    // fails the test and isn't skipped below.
    ASSERT_EQ(reader != nullptr, row.served);
    if (!reader) continue;
    EXPECT_EQ(reader->Width(), row.width);
    EXPECT_EQ(reader->Height(), row.height);
  }

  // The picture's own settings: colours quantized in two passes are read whole.
  DefaultPixelFormat eightBits(TPixelFormat::pf8bit);
  // The 8-bit default set just above reaches the images made from here on. It has to come after
  // the table's loop, whose colour JPEG is expected to be served.
  const Bytes colour = CompressJpeg({});
  TMemoryStream colourFile(colour);
  EXPECT_EQ(OpenRowReader(TJPEGImage(), colourFile), nullptr);
  const Bytes grayBytes = CompressJpeg(gray);
  TMemoryStream grayFile(grayBytes);
  EXPECT_NE(OpenRowReader(TJPEGImage(), grayFile), nullptr);

  const Bytes notJpeg = SmallBmpFile();
  TMemoryStream notJpegFile(notJpeg);
  try {
    OpenRowReader(TJPEGImage(), notJpegFile);
    // Null would be wrong here as well: it tells the caller to read the picture whole, while a
    // file that isn't a JPEG has to be reported at once.
    ADD_FAILURE() << "opened";
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), "JPEG error #52");
  }
}

}  // namespace
