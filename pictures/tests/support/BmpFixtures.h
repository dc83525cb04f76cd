#pragma once

// A small BMP file writer for tests and fuzz seeds: files of every header kind, with any field
// set to any value, including the wrong ones.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pictures/Bitmap.h"

namespace bmp_fixtures {

struct BmpFile {
  std::string magic = "BM";
  // 12 writes the OS/2 core header (16-bit fields, 3-byte colour entries); any other size an
  // information header of that many bytes, zero past the fields written here.
  std::uint32_t headerSize = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows top-down
  std::uint16_t planes = 1;
  std::uint16_t bitsPerPixel = 24;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::uint32_t coloursUsed = 0;
  // Written after a 40-byte header, or at byte 40 of a header of 52 bytes or more.
  std::optional<TBitFields> masks;
  // Colours 0x00BBGGRR, written as blue, green, red (and a zero byte unless core).
  std::vector<TColor> palette;
  // Bytes between the colour table and the pixel data.
  std::uint32_t gap = 0;
  // The pixel-data offset of the file header; by default where the pixel data is written.
  std::optional<std::uint32_t> pixelOffset;
  std::vector<std::uint8_t> pixels;
};

inline void PutU16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  PutU16(bytes, value & 0xFFFF);
  PutU16(bytes, value >> 16);
}

inline std::vector<std::uint8_t> WriteBmp(const BmpFile& file) {
  std::vector<std::uint8_t> header;
  PutU32(header, file.headerSize);
  if (file.headerSize == 12) {
    PutU16(header, static_cast<std::uint32_t>(file.width));
    PutU16(header, static_cast<std::uint32_t>(file.height));
    PutU16(header, file.planes);
    PutU16(header, file.bitsPerPixel);
  } else {
    PutU32(header, static_cast<std::uint32_t>(file.width));
    PutU32(header, static_cast<std::uint32_t>(file.height));
    PutU16(header, file.planes);
    PutU16(header, file.bitsPerPixel);
    PutU32(header, file.compression);
    PutU32(header, file.imageSize);
    PutU32(header, 2835);  // 72 pixels per inch
    PutU32(header, 2835);
    PutU32(header, file.coloursUsed);
    PutU32(header, 0);
    const bool masksInHeader = file.masks && file.headerSize >= 52;
    if (masksInHeader) {
      PutU32(header, file.masks->red);
      PutU32(header, file.masks->green);
      PutU32(header, file.masks->blue);
    }
    header.resize(file.headerSize, 0);
    if (file.masks && !masksInHeader) {
      PutU32(header, file.masks->red);
      PutU32(header, file.masks->green);
      PutU32(header, file.masks->blue);
    }
  }
  for (const TColor colour : file.palette) {
    header.push_back(static_cast<std::uint8_t>(colour >> 16));
    header.push_back(static_cast<std::uint8_t>(colour >> 8));
    header.push_back(static_cast<std::uint8_t>(colour));
    if (file.headerSize != 12) header.push_back(0);
  }
  header.resize(header.size() + file.gap, 0xEE);

  std::vector<std::uint8_t> bytes(file.magic.begin(), file.magic.end());
  const auto dataOffset = static_cast<std::uint32_t>(2 + 12 + header.size());
  PutU32(bytes, dataOffset + static_cast<std::uint32_t>(file.pixels.size()));
  PutU32(bytes, 0);
  PutU32(bytes, file.pixelOffset.value_or(dataOffset));
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), file.pixels.begin(), file.pixels.end());
  return bytes;
}

// Rows of pixel bytes as a file holds them: each filled up to a multiple of 4 bytes.
inline std::vector<std::uint8_t> PadRows(const std::vector<std::vector<std::uint8_t>>& rows) {
  std::vector<std::uint8_t> bytes;
  for (const auto& row : rows) {
    bytes.insert(bytes.end(), row.begin(), row.end());
    bytes.resize(bytes.size() + (4 - row.size() % 4) % 4, 0);
  }
  return bytes;
}

// The bytes of a 24-bit pixel row: blue, green, red per colour.
inline std::vector<std::uint8_t> Row24(const std::vector<TColor>& colours) {
  std::vector<std::uint8_t> bytes;
  for (const TColor colour : colours) {
    bytes.push_back(static_cast<std::uint8_t>(colour >> 16));
    bytes.push_back(static_cast<std::uint8_t>(colour >> 8));
    bytes.push_back(static_cast<std::uint8_t>(colour));
  }
  return bytes;
}

// A colour table of `entries` distinct colours: `first`, then `step` added for each entry.
inline std::vector<TColor> SteppedPalette(std::size_t entries, std::uint32_t first,
                                          std::uint32_t step) {
  std::vector<TColor> palette(entries);
  for (std::size_t index = 0; index < entries; ++index) {
    palette[index] = static_cast<TColor>((first + index * step) & 0xFFFFFF);
  }
  return palette;
}

}  // namespace bmp_fixtures
