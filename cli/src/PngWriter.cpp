/*
 * Encodes a bitmap as a PNG file held in memory. EncodePng lays the pixels out as rows, compresses
 * them with one zlib call and appends the chunks after the signature. The raw rows and their
 * compressed form are in memory together, so a large picture needs room for both beside the
 * bitmap.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <array>
#include <string_view>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"

namespace {

void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  // Shifts of 24, 16, 8 and 0 put the highest byte first, as PNG wants: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its length, its type, its data and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& file, std::string_view type,
              const std::vector<std::uint8_t>& data) {
  PutBigEndian32(file, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, so that the CRC leaves the length out.
  const std::size_t typeStart = file.size();
  file.insert(file.end(), type.begin(), type.end());
  file.insert(file.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, file.data() + typeStart, file.size() - typeStart);
  PutBigEndian32(file, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& picture) {
  const auto width = static_cast<std::size_t>(picture.Width());
  const auto height = static_cast<std::size_t>(picture.Height());

  // Each row: the filter type 0 (none), then red, green and blue of every pixel.
  std::vector<std::uint8_t> rows;
  // One filter byte and three colour bytes per pixel: 2 x 2 pixels take (3 * 2 + 1) * 2 = 14
  // bytes.
  rows.reserve((3 * width + 1) * height);
  for (std::size_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::size_t x = 0; x < width; ++x) {
      const TColor colour = picture.Pixels(static_cast<int>(x), static_cast<int>(y));
      // Red is in the lowest byte of the colour: 0xFF8000 gives 0, 128, 255.
      rows.push_back(static_cast<std::uint8_t>(colour & 0xFF));
      rows.push_back(static_cast<std::uint8_t>((colour >> 8) & 0xFF));
      rows.push_back(static_cast<std::uint8_t>((colour >> 16) & 0xFF));
    }
  }
  // The bound is the worst case, so the buffer cannot be too short. compress2 then sets
  // compressedSize to the length used, and the resize below cuts off the rest.
  uLongf compressedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> compressed(compressedSize);
  if (compress2(compressed.data(), &compressedSize, rows.data(), static_cast<uLong>(rows.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw EOutOfResources();
  }
  compressed.resize(compressedSize);

  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(),
                {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace

  constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> file(kSignature.begin(), kSignature.end());
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", compressed);
  PutChunk(file, "IEND", {});
  return file;
}
