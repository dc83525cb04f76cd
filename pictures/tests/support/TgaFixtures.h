#pragma once

// TGA files made from their parts, for the reader's tests and the fuzz seeds: any image type,
// depth, descriptor and colour map, pixels flat or in run-length packets, and the TGA 2.0
// extension area and footer where an alpha type is given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tga_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct TgaFile {
  std::uint8_t imageType = 2;  // 1 mapped, 2 true colour, 3 gray; +8 run-length
  std::uint8_t pixelBits = 24;
  std::uint8_t descriptor = 0;  // attribute bits, 0x10 right to left, 0x20 top down
  Bytes id;
  // A colour map where mapEntryBits is not 0: its entries' bytes.
  std::uint16_t mapFirst = 0;
  std::uint8_t mapEntryBits = 0;
  Bytes map;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // The pixels' bytes in the file's order, (pixelBits + 7) / 8 each.
  Bytes pixels;
  // Run-length packets run on from one row into the next; otherwise they end with each row.
  bool packetsCrossRows = true;
  // Writes an extension area with this attribute type, and the footer that points at it.
  std::optional<std::uint8_t> alphaType;
};

inline TgaFile TgaPicture(std::uint8_t imageType, std::uint8_t pixelBits, std::uint8_t descriptor,
                          std::uint16_t width, std::uint16_t height, Bytes pixels) {
  TgaFile file;
  file.imageType = imageType;
  file.pixelBits = pixelBits;
  file.descriptor = descriptor;
  file.width = width;
  file.height = height;
  file.pixels = std::move(pixels);
  return file;
}

inline void PutU16(Bytes& bytes, std::size_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

inline void PutU32(Bytes& bytes, std::size_t value) {
  PutU16(bytes, value & 0xFFFF);
  PutU16(bytes, value >> 16);
}

// Pixels in run-length packets: a run of two or more equal pixels in one packet, other pixels
// in literal packets, 128 pixels a packet at the most.
inline Bytes RunLengthPackets(const Bytes& pixels, std::size_t pixelBytes,
                              std::size_t pixelsPerSpan) {
  Bytes packets;
  const std::size_t count = pixels.size() / pixelBytes;
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(&pixels[a * pixelBytes], &pixels[b * pixelBytes], pixelBytes) == 0;
  };
  for (std::size_t spanStart = 0; spanStart < count; spanStart += pixelsPerSpan) {
    const std::size_t spanEnd = std::min(count, spanStart + pixelsPerSpan);
    std::size_t next = spanStart;
    while (next < spanEnd) {
      std::size_t run = 1;
      while (next + run < spanEnd && run < 128 && same(next, next + run)) ++run;
      if (run >= 2) {
        packets.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        packets.insert(packets.end(), pixels.begin() + std::ptrdiff_t(next * pixelBytes),
                       pixels.begin() + std::ptrdiff_t((next + 1) * pixelBytes));
        next += run;
        continue;
      }
      std::size_t literal = 1;
      while (next + literal < spanEnd && literal < 128 &&
             !(next + literal + 1 < spanEnd && same(next + literal, next + literal + 1)))
        ++literal;
      packets.push_back(static_cast<std::uint8_t>(literal - 1));
      packets.insert(packets.end(), pixels.begin() + std::ptrdiff_t(next * pixelBytes),
                     pixels.begin() + std::ptrdiff_t((next + literal) * pixelBytes));
      next += literal;
    }
  }
  return packets;
}

inline Bytes WriteTga(const TgaFile& file) {
  Bytes bytes;
  const std::size_t entryBytes = (file.mapEntryBits + 7u) / 8u;
  bytes.push_back(static_cast<std::uint8_t>(file.id.size()));
  bytes.push_back(file.mapEntryBits != 0 ? 1 : 0);
  bytes.push_back(file.imageType);
  PutU16(bytes, file.mapFirst);
  PutU16(bytes, entryBytes != 0 ? file.map.size() / entryBytes : 0);
  bytes.push_back(file.mapEntryBits);
  PutU16(bytes, 0);
  PutU16(bytes, 0);
  PutU16(bytes, file.width);
  PutU16(bytes, file.height);
  bytes.push_back(file.pixelBits);
  bytes.push_back(file.descriptor);
  bytes.insert(bytes.end(), file.id.begin(), file.id.end());
  bytes.insert(bytes.end(), file.map.begin(), file.map.end());
  if ((file.imageType & 8) != 0) {
    const std::size_t pixelBytes = (file.pixelBits + 7u) / 8u;
    const std::size_t span =
        file.packetsCrossRows ? file.pixels.size() / pixelBytes : std::size_t(file.width);
    const Bytes packets = RunLengthPackets(file.pixels, pixelBytes, std::max<std::size_t>(span, 1));
    bytes.insert(bytes.end(), packets.begin(), packets.end());
  } else {
    bytes.insert(bytes.end(), file.pixels.begin(), file.pixels.end());
  }
  if (file.alphaType) {
    const std::size_t extension = bytes.size();
    Bytes area(495, 0);
    area[0] = 495 & 0xFF;
    area[1] = 495 >> 8;
    area[494] = *file.alphaType;
    bytes.insert(bytes.end(), area.begin(), area.end());
    PutU32(bytes, extension);
    PutU32(bytes, 0);
    const char signature[] = "TRUEVISION-XFILE.";
    bytes.insert(bytes.end(), signature, signature + sizeof signature);
  }
  return bytes;
}

}  // namespace tga_fixtures
