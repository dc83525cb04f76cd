#include "pictures/ParallelPng.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "WhiteBitmap.h"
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
                                 TPngRowFilters filters = TPngRowFilters::Adaptive, int level = 6) {
  std::vector<std::uint8_t> file;
  EncodePngInPieces(
      picture, filters, level, threads, chunks,
      [&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
      },
      pieceBytes);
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

TEST(ParallelPng, LibpngReadsBackEveryPixelInOnePieceOrMany) {
  struct Case {
    const char* name;
    int width;
    int height;
    std::size_t pieceBytes;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, kPngPieceBytes},
      {"odd width, one piece", 77, 31, kPngPieceBytes},
      {"a row a piece", 77, 31, 1},
      {"pieces of a few rows", 301, 200, 5000},
      {"pieces smaller than the dictionary", 1000, 120, 9000},
  };
  for (const Case& row : cases) {
    for (const TPngRowFilters filters : {TPngRowFilters::Adaptive, TPngRowFilters::None}) {
      SCOPED_TRACE(std::string(row.name) + ", filters " +
                   std::to_string(static_cast<int>(filters)));
      const auto picture = Pattern(row.width, row.height);
      const Decoded decoded = DecodeWithLibpng(Encode(*picture, 4, row.pieceBytes, {}, filters));
      ASSERT_EQ(decoded.failure, "");
      EXPECT_EQ(decoded.width, row.width);
      EXPECT_EQ(decoded.height, row.height);
      EXPECT_TRUE(decoded.rgb == RgbOf(*picture));
    }
  }
}

TEST(ParallelPng, FileDoesNotDependOnTheNumberOfThreads) {
  const auto picture = Pattern(500, 300);
  const std::vector<std::uint8_t> alone = Encode(*picture, 1, 20000);
  for (const int threads : {2, 3, 16}) {
    EXPECT_TRUE(Encode(*picture, threads, 20000) == alone) << threads << " threads";
  }
}

// The pieces keep their predecessors' last 32 KiB as dictionary, so cutting costs little.
TEST(ParallelPng, PiecesCompressAlmostAsWellAsOneStream) {
  const auto picture = Pattern(1200, 400);
  const std::size_t whole = Encode(*picture, 4, std::size_t{1} << 30).size();
  const std::size_t cut = Encode(*picture, 4, 100000).size();
  EXPECT_LT(cut, whole + whole / 100);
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

// The choice from sample pieces agrees with the sizes of the whole files made both ways.
TEST(ParallelPng, SampledChoiceOfRowFiltersMatchesTheWholeFiles) {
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
  };
  constexpr std::size_t kPieceBytes = 30000;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::size_t filtered =
        Encode(*row.picture, 4, kPieceBytes, {}, TPngRowFilters::Adaptive, 9).size();
    const std::size_t plain =
        Encode(*row.picture, 4, kPieceBytes, {}, TPngRowFilters::None, 9).size();
    const TPngRowFilters chosen = SmallerPngRowFilters(*row.picture, 9, 4, kPieceBytes);
    EXPECT_EQ(chosen, plain < filtered ? TPngRowFilters::None : TPngRowFilters::Adaptive)
        << "filtered " << filtered << " bytes, as they are " << plain;
    for (const int threads : {1, 3, 16}) {
      EXPECT_EQ(SmallerPngRowFilters(*row.picture, 9, threads, kPieceBytes), chosen)
          << threads << " threads";
    }
  }
}

// Pictures of a piece or two: the samples are whatever pieces there are.
TEST(ParallelPng, SampledChoiceOnPicturesOfFewPieces) {
  for (const int height : {1, 2, 5}) {
    SCOPED_TRACE(height);
    const auto picture = Enlarged(*Pattern(40, height), 1);
    const TPngRowFilters chosen = SmallerPngRowFilters(*picture, 6, 2, 121);
    const std::size_t filtered = Encode(*picture, 2, 121, {}, TPngRowFilters::Adaptive).size();
    const std::size_t plain = Encode(*picture, 2, 121, {}, TPngRowFilters::None).size();
    EXPECT_EQ(chosen, plain < filtered ? TPngRowFilters::None : TPngRowFilters::Adaptive);
  }
}

}  // namespace
