#include "pictures/BmpWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/Parallel.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBitFieldsCompression = 3;

// Lowest byte first, as in all BMP fields; Put32 builds on this.
void Put16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, value >> 16);
}

// 16- and 32-bit pixels need their masks written unless they are the layout a reader assumes
// without them.
bool NeedsBitFields(const TBitmap& bitmap) {
  return (bitmap.BitsPerPixel() == 16 && bitmap.PixelFormat() != TPixelFormat::pf15bit) ||
         (bitmap.BitsPerPixel() == 32 && bitmap.PixelFormat() != TPixelFormat::pf32bit);
}

// The headers, masks and colour table before the pixel rows of a picture of that layout whose
// rows take imageSize bytes; masks only where `bitFields` says they are written.
std::vector<std::uint8_t> HeadersOf(int width, int height, int bitsPerPixel,
                                    const TBitFields* bitFields, const std::vector<TColor>& palette,
                                    std::uint32_t imageSize) {
  const auto colourEntries = static_cast<std::uint32_t>(bitsPerPixel <= 8 ? palette.size() : 0);
  const std::uint32_t offBits =
      kFileHeaderSize + kInfoHeaderSize + (bitFields != nullptr ? 12 : 0) + 4 * colourEntries;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(offBits);
  bytes.push_back('B');
  bytes.push_back('M');
  Put32(bytes, offBits + imageSize);
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put32(bytes, offBits);

  Put32(bytes, kInfoHeaderSize);
  Put32(bytes, static_cast<std::uint32_t>(width));
  Put32(bytes, static_cast<std::uint32_t>(height));  // positive: bottom row first
  Put16(bytes, 1);
  Put16(bytes, static_cast<std::uint32_t>(bitsPerPixel));
  Put32(bytes, bitFields != nullptr ? kBitFieldsCompression : 0);
  Put32(bytes, imageSize);
  Put32(bytes, 0);
  Put32(bytes, 0);
  Put32(bytes, colourEntries);
  Put32(bytes, 0);

  if (bitFields != nullptr) {
    Put32(bytes, bitFields->red);
    Put32(bytes, bitFields->green);
    Put32(bytes, bitFields->blue);
  }
  for (std::uint32_t index = 0; index < colourEntries; ++index) {
    // A colour table entry is blue, green, red and a zero byte: the colour's bytes reversed.
    Put32(bytes, static_cast<std::uint32_t>(palette[index]) & 0xFFFFFF);
    std::swap(bytes[bytes.size() - 4], bytes[bytes.size() - 2]);
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> TBitmap::FileHeaders() const {
  return HeadersOf(width_, height_, bitsPerPixel_, NeedsBitFields(*this) ? &bitFields_ : nullptr,
                   palette_, static_cast<std::uint32_t>(Store().size()));
}

void TBitmap::SaveToFile(const std::string& fileName, const TWriteFunction& write) const {
  const std::vector<std::uint8_t> headers = FileHeaders();
  ReplaceFileContent(fileName, {headers, Store()}, write);
}

void WriteBmpOfRows(const std::string& fileName, int width, int height, const TPictureRows& rows,
                    int threads, const std::function<void()>& beforeReplacing) {
  if (width <= 0 || height <= 0 || !TBitmap::StoreFits(width, height, 24)) {
    throw EOutOfResources();
  }
  const auto rowLength = static_cast<std::size_t>(TBitmap::RowLengthFor(width, 24));
  const auto pixelBytes = static_cast<std::size_t>(width) * 3;
  const std::vector<std::uint8_t> headers =
      HeadersOf(width, height, 24, nullptr, {},
                static_cast<std::uint32_t>(rowLength * static_cast<std::size_t>(height)));
  // Band b holds the file's rows 8b to 8b + 7, the picture's rows from height - 1 - 8b up. The
  // bands being made and those made but not yet written take a ring of places, used again and
  // again (they stay in memory and caches): a thread that the system holds back a while keeps
  // the file from going on beyond its band, so that the others go on only as far as the ring
  // reaches, eight bands a thread where they take no more than 32 MiB, two at least.
  constexpr int kRowsPerBand = 8;
  constexpr std::size_t kRingBytes = std::size_t{32} << 20;
  const std::size_t bands = static_cast<std::size_t>((height + kRowsPerBand - 1) / kRowsPerBand);
  const auto makers = static_cast<std::size_t>(std::max(threads, 1));
  const std::size_t bandBytes = kRowsPerBand * rowLength;
  const std::size_t reach =
      std::max(2 * makers, std::min(8 * makers, kRingBytes / std::max<std::size_t>(bandBytes, 1)));
  std::vector<std::vector<std::uint8_t>> places(std::min(bands, reach));
  const auto rowsOf = [&](std::size_t band) {
    return std::min<std::size_t>(kRowsPerBand,
                                 static_cast<std::size_t>(height) - band * kRowsPerBand);
  };
  const auto make = [&](std::size_t band, std::size_t) {
    std::vector<std::uint8_t>& place = places[band % places.size()];
    // Made where it is first used, by the thread that fills it; the padding stays 0.
    if (place.empty()) place.assign(bandBytes, 0);
    for (std::size_t row = 0; row < rowsOf(band); ++row) {
      std::uint8_t* line = place.data() + row * rowLength;
      const int y = height - 1 - static_cast<int>(band * kRowsPerBand + row);
      const std::uint8_t* made = rows(y, line);
      if (made != line) std::memcpy(line, made, pixelBytes);
    }
  };
  ReplaceFileContentAsMade(fileName, [&](const TByteSink& bytes) {
    bytes(headers);
    TOrderedPipeline pipeline(bands, makers - 1, makers, places.size(), make,
                              TOrderedPipeline::TCaller::Makes);
    for (std::size_t band = 0; band < bands; ++band) {
      pipeline.Take(band);
      bytes({places[band % places.size()].data(), rowsOf(band) * rowLength});
      pipeline.Release(band + 1);
    }
    if (beforeReplacing) beforeReplacing();
  });
}
