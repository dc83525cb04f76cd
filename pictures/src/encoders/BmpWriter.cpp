/*
 * Writes a bitmap as a BMP file: FileHeaders builds all that comes before the pixels, and
 * SaveToFile puts the pixel store after it as it is. The store must therefore already have the
 * file's row order and padding.
 */
#include <cstdint>
#include <vector>

#include "pictures/Bitmap.h"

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

}  // namespace

std::vector<std::uint8_t> TBitmap::FileHeaders() const {
  const bool bitFields = NeedsBitFields(*this);
  const auto colourEntries = static_cast<std::uint32_t>(bitsPerPixel_ <= 8 ? palette_.size() : 0);
  // The pixels' offset must equal the bytes written below. An 8-bit picture with 256 colours has
  // 14 + 40 + 1024 = 1078, and one with masks and no palette 66.
  const std::uint32_t offBits =
      kFileHeaderSize + kInfoHeaderSize + (bitFields ? 12 : 0) + 4 * colourEntries;
  const auto imageSize = static_cast<std::uint32_t>(Store().size());

  std::vector<std::uint8_t> bytes;
  bytes.reserve(offBits);
  bytes.push_back('B');
  bytes.push_back('M');
  Put32(bytes, offBits + imageSize);
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put32(bytes, offBits);

  Put32(bytes, kInfoHeaderSize);
  Put32(bytes, static_cast<std::uint32_t>(width_));
  Put32(bytes, static_cast<std::uint32_t>(height_));  // positive: bottom row first
  Put16(bytes, 1);
  Put16(bytes, static_cast<std::uint32_t>(bitsPerPixel_));
  Put32(bytes, bitFields ? kBitFieldsCompression : 0);
  Put32(bytes, imageSize);
  Put32(bytes, 0);
  Put32(bytes, 0);
  Put32(bytes, colourEntries);
  Put32(bytes, 0);

  // The masks come straight after the info header, where the compression value 3 tells a reader to
  // look for them.
  if (bitFields) {
    Put32(bytes, bitFields_.red);
    Put32(bytes, bitFields_.green);
    Put32(bytes, bitFields_.blue);
  }
  for (std::uint32_t index = 0; index < colourEntries; ++index) {
    // A colour table entry is blue, green, red and a zero byte: the colour's bytes reversed.
    Put32(bytes, static_cast<std::uint32_t>(palette_[index]) & 0xFFFFFF);
    // Put32 has written red, green, blue, 0, so swapping the first and third bytes is enough: pure
    // red goes from FF 00 00 00 to 00 00 FF 00.
    std::swap(bytes[bytes.size() - 4], bytes[bytes.size() - 2]);
  }
  return bytes;
}

void TBitmap::SaveToFile(const std::string& fileName, const TWriteFunction& write) const {
  const std::vector<std::uint8_t> headers = FileHeaders();
  ReplaceFileContent(fileName, {headers, Store()}, write);
}
