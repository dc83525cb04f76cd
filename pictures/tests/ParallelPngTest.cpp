#include "pictures/PngEncoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <malloc.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ParallelSeams.h"
#include "PngFixtures.h"
#include "WhiteBitmap.h"
#include "encoders/PngRowFilters.h"
#include "pictures/Bitmap.h"

namespace {

// A picture with smooth parts, noise and sharp edges, so that every row filter has its use.
std::unique_ptr<TBitmap> Pattern(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->MutableScanLine(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      row[3 * x] = static_cast<std::uint8_t>(x * 3 + y);
      row[3 * x + 1] = static_cast<std::uint8_t>((x / 7 + y / 5) % 2 == 0 ? 20 : 230);
      row[3 * x + 2] = static_cast<std::uint8_t>(y < height / 2 ? noise >> 24 : x ^ y);
    }
  }
  return picture;
}

std::vector<std::uint8_t> Encode(const TBitmap& picture, int threads, std::size_t pieceBytes,
                                 std::span<const TPngChunk> chunks = {},
                                 TPngRowFilters filters = TPngRowFilters::Smaller,
                                 int level = kPngDefaultLevel) {
  std::vector<std::uint8_t> file;
  EncodePngWithRowFilters(
      picture, threads, chunks,
      [&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
      },
      pieceBytes, filters, kNoPngMemoryLimit, {}, level);
  return file;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::string failure;
};

// Decoded by libpng, which checks every chunk's CRC and the zlib stream's checksum.
Decoded DecodeWithLibpng(const std::vector<std::uint8_t>& file) {
  Decoded decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    decoded.failure = image.message;
    return decoded;
  }
  image.format = PNG_FORMAT_RGB;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr) == 0) {
    decoded.failure = image.message;
  }
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  png_image_free(&image);
  return decoded;
}

std::vector<std::uint8_t> RgbOf(const TBitmap& picture) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
  }
  return rgb;
}

// A picture enlarged from a smaller one: each pixel repeated `factor` times across and down, as a
// panorama larger than its faces repeats them.
std::unique_ptr<TBitmap> Enlarged(const TBitmap& small, int factor) {
  auto picture = MakeWhiteBitmap(small.Width() * factor, small.Height() * factor);
  for (int y = 0; y < picture->Height(); ++y) {
    const std::uint8_t* from = small.ScanLine(y / factor);
    std::uint8_t* row = picture->MutableScanLine(y);
    for (int x = 0; x < picture->Width(); ++x) {
      std::memcpy(row + 3 * x, from + 3 * (x / factor), 3);
    }
  }
  return picture;
}

// Noise in two levels of gray.
std::unique_ptr<TBitmap> Noise(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  std::uint32_t noise = 99;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->MutableScanLine(y);
    for (int x = 0; x < 3 * width; x += 3) {
      noise = noise * 1103515245 + 12345;
      std::memset(row + x, noise >> 31 == 0 ? 40 : 200, 3);
    }
  }
  return picture;
}

// A smooth picture: gradients with a little grain, where row filters pay.
std::unique_ptr<TBitmap> Smooth(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  std::uint32_t noise = 777;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->MutableScanLine(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      const int grain = static_cast<int>(noise >> 30);
      row[3 * x] = static_cast<std::uint8_t>((x + y) / 4 + grain);
      row[3 * x + 1] = static_cast<std::uint8_t>(x / 3 + grain);
      row[3 * x + 2] = static_cast<std::uint8_t>(y / 2 + grain);
    }
  }
  return picture;
}

// Every byte drawn at random: deflate stores such rows rather than code them.
std::unique_ptr<TBitmap> RandomBytes(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  std::uint32_t noise = 4242;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->MutableScanLine(y);
    for (int x = 0; x < 3 * width; ++x) {
      noise = noise * 1103515245 + 12345;
      row[x] = static_cast<std::uint8_t>(noise >> 24);
    }
  }
  return picture;
}

// Each piece's stream is joined to the next at whatever bit its last block ends on, so the cases
// cut pictures into many pieces of each kind: coded and stored blocks, rows filtered and not.
TEST(ParallelPng, LibpngReadsBackEveryPixelInOnePieceOrMany) {
  struct Case {
    const char* name;
    std::unique_ptr<TBitmap> picture;
    std::size_t pieceBytes;
  };
  const Case cases[] = {
      {"one pixel", Pattern(1, 1), kPngPieceBytes},
      {"odd width, one piece", Pattern(77, 31), kPngPieceBytes},
      {"a row a piece", Pattern(77, 31), 1},
      {"pieces of a few rows", Pattern(301, 200), 5000},
      {"pieces smaller than a window", Pattern(1000, 120), 9000},
      {"random bytes, a row a piece", RandomBytes(90, 40), 1},
      {"random bytes, pieces of a few rows", RandomBytes(500, 60), 6000},
      {"pieces chosen by a trial on their first rows", Smooth(700, 500), 400000},
  };
  for (const Case& row : cases) {
    for (const TPngRowFilters filters :
         {TPngRowFilters::Smaller, TPngRowFilters::Adaptive, TPngRowFilters::None}) {
      SCOPED_TRACE(std::string(row.name) + ", filters " +
                   std::to_string(static_cast<int>(filters)));
      const Decoded decoded =
          DecodeWithLibpng(Encode(*row.picture, 4, row.pieceBytes, {}, filters));
      ASSERT_EQ(decoded.failure, "");
      EXPECT_EQ(decoded.width, row.picture->Width());
      EXPECT_EQ(decoded.height, row.picture->Height());
      EXPECT_TRUE(decoded.rgb == RgbOf(*row.picture));
    }
  }
}

// Rows of every layout that the encoder writes, gray to RGBA in 8 and 16 bits, joined across
// pieces as the 8-bit RGB rows are: libpng reads back every sample, and the file is the same on
// one thread and many. The filters skip a whole pixel, so that a layout's left neighbour is
// the same channel of the pixel before.
TEST(ParallelPng, EveryLayoutReadsBackInOnePieceOrMany) {
  for (const int bitDepth : {8, 16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      for (const std::size_t pieceBytes : {kPngPieceBytes, std::size_t{3000}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(bitDepth) +
                     " bits, pieces of " + std::to_string(pieceBytes));
        const int width = 131;
        const int height = 97;
        const auto sample = [&](int x, int y, int channel) {
          const unsigned smooth = static_cast<unsigned>(x * 301 + y * 517 + channel * 9000);
          const unsigned grain = static_cast<unsigned>((x * 7 + y * 13 + channel) % 5);
          return (bitDepth == 16 ? smooth * 7 + grain : smooth / 40 + grain) &
                 (bitDepth == 16 ? 0xFFFFu : 0xFFu);
        };
        TPngRows rows;
        rows.width = width;
        rows.height = height;
        rows.channels = channels;
        rows.bitDepth = bitDepth;
        rows.row = [&](int y, std::uint8_t* bytes) {
          for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < channels; ++channel) {
              const unsigned value = sample(x, y, channel);
              if (bitDepth == 16) *bytes++ = static_cast<std::uint8_t>(value >> 8);
              *bytes++ = static_cast<std::uint8_t>(value);
            }
          }
        };
        const auto encode = [&](int threads) {
          std::vector<std::uint8_t> file;
          EncodePngRowsInPieces(
              rows, threads, {},
              [&](std::span<const std::uint8_t> bytes) {
                file.insert(file.end(), bytes.begin(), bytes.end());
              },
              pieceBytes);
          return file;
        };
        const std::vector<std::uint8_t> file = encode(4);
        EXPECT_TRUE(encode(1) == file);
        const png_fixtures::LibraryDecoded decoded = png_fixtures::DecodeWithLibpng(file);
        ASSERT_EQ(decoded.failure, "");
        EXPECT_EQ(decoded.width, width);
        EXPECT_EQ(decoded.height, height);
        EXPECT_EQ(decoded.channels, channels);
        EXPECT_EQ(decoded.bitDepth, bitDepth);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < channels; ++channel) {
              const std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels + channel;
              wrong += at >= decoded.samples.size() || decoded.samples[at] != sample(x, y, channel);
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

TEST(ParallelPng, FileDoesNotDependOnTheNumberOfThreads) {
  // Pieces compressed both ways whole, and pieces chosen by a trial.
  for (const std::size_t pieceBytes : {std::size_t{20000}, std::size_t{300000}}) {
    SCOPED_TRACE(pieceBytes);
    const auto picture = Pattern(600, 500);
    const std::vector<std::uint8_t> alone = Encode(*picture, 1, pieceBytes);
    for (const int threads : {2, 3, 16}) {
      EXPECT_TRUE(Encode(*picture, threads, pieceBytes) == alone) << threads << " threads";
    }
    // Where the system starts fewer of them, or none.
    for (const int startable : {0, 1}) {
      LimitThreadStarts(startable);
      const std::vector<std::uint8_t> file = Encode(*picture, 16, pieceBytes);
      LimitThreadStarts(-1);
      EXPECT_TRUE(file == alone) << startable << " threads start";
    }
  }
}

// Given one thread, the encoder works on the caller's thread alone: no helper beside it, so that
// a task given one processor runs one thread.
TEST(ParallelPng, OneThreadStartsNoHelper) {
  const auto threadsOfTheProcess = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
  };
  const auto picture = Pattern(600, 500);
  const auto before = threadsOfTheProcess();
  auto most = before;
  std::size_t pieces = 0;
  EncodePngInPieces(
      *picture, 1, {},
      [&](std::span<const std::uint8_t>) {
        most = std::max(most, threadsOfTheProcess());
        ++pieces;
      },
      20000);
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(most, before);
}

// Every level writes the same pixels (libpng checks the zlib header's check bits, which hold
// the level's class), in the same file for any number of threads; the fast levels pay in size.
TEST(ParallelPng, EveryLevelWritesTheSamePixels) {
  const auto picture = Pattern(600, 500);
  const std::size_t pieceBytes = 20000;
  const std::vector<std::uint8_t> byDefault = Encode(*picture, 1, pieceBytes);
  ASSERT_TRUE(DecodeWithLibpng(byDefault).rgb == RgbOf(*picture));
  for (const int level : {1, 5, 6, 9, 12}) {
    SCOPED_TRACE(level);
    const std::vector<std::uint8_t> alone =
        Encode(*picture, 1, pieceBytes, {}, TPngRowFilters::Smaller, level);
    const Decoded decoded = DecodeWithLibpng(alone);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_TRUE(decoded.rgb == RgbOf(*picture));
    for (const int threads : {3, 16}) {
      EXPECT_TRUE(Encode(*picture, threads, pieceBytes, {}, TPngRowFilters::Smaller, level) ==
                  alone)
          << threads << " threads";
    }
    if (level < 9) {
      EXPECT_GT(alone.size(), byDefault.size());
    }
  }
  for (const int level : {0, 13}) {
    SCOPED_TRACE(level);
    bool written = false;
    EXPECT_THROW(EncodePngInPieces(
                     *picture, 2, {}, [&](std::span<const std::uint8_t>) { written = true; },
                     pieceBytes, kNoPngMemoryLimit, {}, level),
                 std::invalid_argument);
    EXPECT_FALSE(written);
  }
}

// The bytes told for a compressor are what glibc hands out when libdeflate makes one; the low
// levels' tables are smaller, so that the same allowance pays for more threads.
TEST(ParallelPng, CompressorBytesAreWhatACompressorTakes) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator tells glibc's counts nothing";
  const auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  for (const int level : {1, 6, 10, 12}) {
    SCOPED_TRACE(level);
    const std::size_t told = PngCompressorBytes(level);
    const std::size_t before = inUse();
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    ASSERT_NE(compressor, nullptr);
    const std::size_t taken = inUse() - before;
    libdeflate_free_compressor(compressor);
    EXPECT_LE(told, taken);
    // glibc's own header and rounding to a page.
    EXPECT_LT(taken, told + 8192);
  }
  EXPECT_LT(PngCompressorBytes(6), PngCompressorBytes(kPngDefaultLevel) / 2);
  EXPECT_LT(PngCompressorBytes(1), PngCompressorBytes(6));
}

// Many threads, of which the memory allowance lets two or five compress at once: the pieces,
// far more than are taken ahead, still come out in order.
TEST(ParallelPng, FileDoesNotDependOnTheMemoryAllowance) {
  const auto picture = Pattern(600, 500);
  const std::size_t pieceBytes = 5000;
  const std::vector<std::uint8_t> alone = Encode(*picture, 1, pieceBytes);
  ASSERT_TRUE(DecodeWithLibpng(alone).failure.empty());
  for (const std::size_t compressors : {0, 5}) {
    std::vector<std::uint8_t> file;
    EncodePngInPieces(
        *picture, 16, {},
        [&](std::span<const std::uint8_t> bytes) {
          file.insert(file.end(), bytes.begin(), bytes.end());
        },
        pieceBytes, compressors * (PngCompressorBytes(kPngDefaultLevel) + 3 * pieceBytes));
    EXPECT_TRUE(file == alone) << compressors << " compressors";
  }
}

// Rows told to be read no more are spoilt at once, and the bytes let go of pay for more
// threads: the file stays the same.
TEST(ParallelPng, RowsToldReadNoMoreAreNotRead) {
  const auto original = Pattern(600, 500);
  const std::size_t pieceBytes = 5000;
  const std::vector<std::uint8_t> expected = Encode(*original, 1, pieceBytes);
  const auto picture = Pattern(600, 500);
  int told = 0;
  bool backwards = false;
  std::vector<std::uint8_t> file;
  EncodePngInPieces(
      *picture, 8, {},
      [&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
      },
      pieceBytes, 0,
      [&](int row) {
        backwards = backwards || row < told;
        for (int y = told; y < row; ++y) {
          std::uint8_t* line = picture->MutableScanLine(y);
          std::fill(line, line + picture->RowLength(), std::uint8_t{0x5A});
        }
        told = std::max(told, row);
        return PngCompressorBytes(kPngDefaultLevel);
      });
  EXPECT_TRUE(file == expected);
  EXPECT_FALSE(backwards);
  EXPECT_EQ(told, picture->Height() - 1);
}

// A sink that fails (a full disk) stops the encoding: the failure comes back, after every
// thread has stopped, with nothing more handed on.
TEST(ParallelPng, FailingSinkStopsTheEncoding) {
  const auto picture = Pattern(600, 500);
  for (const int failAt : {0, 3, 40}) {
    SCOPED_TRACE(failAt);
    int calls = 0;
    int callsAfterFailure = 0;
    bool failed = false;
    const auto sink = [&](std::span<const std::uint8_t>) {
      if (failed) ++callsAfterFailure;
      if (calls++ == failAt) {
        failed = true;
        throw std::runtime_error("disk full");
      }
    };
    EXPECT_THROW(EncodePngInPieces(*picture, 8, {}, sink, 5000), std::runtime_error);
    EXPECT_TRUE(failed);
    EXPECT_EQ(callsAfterFailure, 0);
  }
}

// Each piece is deflated without its predecessor's window, which costs a little at each cut.
TEST(ParallelPng, PiecesCompressAlmostAsWellAsOneStream) {
  const auto picture = Smooth(1200, 400);
  const std::size_t whole = Encode(*picture, 4, std::size_t{1} << 30).size();
  const std::size_t cut = Encode(*picture, 4, 300000).size();
  EXPECT_LT(cut, whole + whole / 50) << "whole " << whole;
}

TEST(ParallelPng, ChunksGoBetweenHeaderAndImageData) {
  const auto picture = Pattern(8, 8);
  const TPngChunk text{{'t', 'E', 'X', 't'}, {'a', 0, 'b'}};
  const std::vector<std::uint8_t> file = Encode(*picture, 2, kPngPieceBytes, {&text, 1});
  // Signature (8), IHDR (25), then the text chunk's length and type.
  ASSERT_GT(file.size(), 41u);
  EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "tEXt");
  EXPECT_EQ(DecodeWithLibpng(file).failure, "");
}

TEST(ParallelPng, ZlibStreamEndsWithTheCombinedChecksum) {
  const auto picture = Pattern(200, 90);
  const std::vector<std::uint8_t> file = Encode(*picture, 3, 3000);
  // Join the image data chunks and inflate them as one zlib stream.
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += length + 12;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(90) * (200 * 3 + 1));
  uLongf rawSize = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawSize, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  EXPECT_EQ(rawSize, raw.size());
}

// Random bytes, each row the one above moved left by one to four pixels: deflate finds each row
// in the one above as it is, but the row filters, chosen at random for such rows, break that.
std::unique_ptr<TBitmap> ShiftedRows(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  std::uint32_t noise = 5;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(3 * width));
  const auto next = [&noise] {
    noise = noise * 1103515245 + 12345;
    return static_cast<std::uint8_t>(noise >> 24);
  };
  std::generate(row.begin(), row.end(), next);
  for (int y = 0; y < height; ++y) {
    const auto shift = static_cast<std::ptrdiff_t>(3 * (1 + y % 4));
    std::rotate(row.begin(), row.begin() + shift, row.end());
    std::generate(row.end() - shift, row.end(), next);
    std::memcpy(picture->MutableScanLine(y), row.data(), row.size());
  }
  return picture;
}

// Each piece is stored the smaller way: pieces compressed both ways whole make a file no larger
// than either way throughout; a trial on a piece's first rows, kept apart from the rest, comes
// nearer the smaller than the larger.
TEST(ParallelPng, EachPieceTakesTheSmallerWay) {
  struct Case {
    const char* name;
    std::unique_ptr<TBitmap> picture;
  };
  Case cases[] = {
      {"smooth with grain", Smooth(600, 400)},
      {"pattern", Pattern(600, 400)},
      {"pattern enlarged four times", Enlarged(*Pattern(150, 100), 4)},
      {"smooth enlarged three times", Enlarged(*Smooth(200, 130), 3)},
      {"noise", Noise(600, 400)},
      {"noise enlarged twice", Enlarged(*Noise(300, 200), 2)},
      {"rows shifted from the row above", ShiftedRows(600, 400)},
  };
  for (const Case& row : cases) {
    for (const std::size_t pieceBytes : {std::size_t{30000}, std::size_t{360000}}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(pieceBytes));
      const std::size_t filtered =
          Encode(*row.picture, 4, pieceBytes, {}, TPngRowFilters::Adaptive).size();
      const std::size_t plain =
          Encode(*row.picture, 4, pieceBytes, {}, TPngRowFilters::None).size();
      const std::size_t smaller = Encode(*row.picture, 4, pieceBytes).size();
      const std::size_t least = std::min(filtered, plain);
      const std::size_t most = std::max(filtered, plain);
      EXPECT_LE(smaller,
                pieceBytes < 100000 ? least : least + std::max(most - least, least / 25) / 2)
          << "filtered " << filtered << " bytes, as they are " << plain;
    }
  }
}

}  // namespace
