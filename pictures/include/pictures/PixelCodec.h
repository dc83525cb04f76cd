#pragma once

// How one pixel of a bitmap row is stored, and how it becomes a colour. A row holds its pixels
// from left to right: indices of 1 or 4 bits packed from the high bits of each byte, or of 8
// bits, into a colour table; 16- or 32-bit little-endian values whose channels the bit fields
// give; or three bytes blue, green, red. Rows are filled up to a multiple of 4 bytes and the
// bitmap stores them bottom-up (Bitmap.h); this unit knows one row at a time.

#include <cstddef>
#include <cstdint>
#include <span>

// A pixel colour 0x00BBGGRR, red in the lowest byte. A value with the top bit set is a system
// colour reference whose low byte is the index of a system colour.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;
// What a read outside a bitmap yields; written into a bitmap it stores black.
inline constexpr TColor clInvalid = static_cast<TColor>(0xFFFFFFFFu);

// Channel masks of a 16- or 32-bit pixel, as a BMP file's bit fields give them.
struct TBitFields {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  bool operator==(const TBitFields&) const = default;
};

inline constexpr TBitFields kBitFields555{0x7C00, 0x03E0, 0x001F};
inline constexpr TBitFields kBitFields565{0xF800, 0x07E0, 0x001F};
inline constexpr TBitFields kBitFields888{0x00FF0000, 0x0000FF00, 0x000000FF};

// 16- and 32-bit pixels without masks are 5-5-5 and 8-8-8 with blue lowest; other depths have
// no masks.
TBitFields EffectiveBitFields(int bitsPerPixel, const TBitFields& bitFields);

// What decides a row's pixels: the depth, the masks in effect (EffectiveBitFields) and the
// colour table of a depth of 8 bits or fewer.
struct TPixelLayout {
  int bitsPerPixel = 24;
  TBitFields bitFields;
  std::span<const TColor> palette;
};

// The stored value of pixel x: an index, a masked value or the three bytes blue-green-red as
// 0x00RRGGBB.
std::uint32_t ReadRawPixel(const std::uint8_t* row, int x, int bitsPerPixel);
void WriteRawPixel(std::uint8_t* row, int x, int bitsPerPixel, std::uint32_t value);

// A channel of `mask` widened to 8 bits: the top bits repeated into the low ones, so that a
// full channel gives 255.
std::uint32_t ChannelToByte(std::uint32_t raw, std::uint32_t mask);
// An 8-bit channel narrowed into `mask`: its top bits kept.
std::uint32_t ByteToChannel(std::uint32_t byte, std::uint32_t mask);

// The colour of a stored value, top byte 0; an index beyond the colour table is black.
TColor ColourOfRaw(std::uint32_t raw, const TPixelLayout& layout);
// The stored value of an ordinary colour; in a colour table the nearest entry, the first of
// equals.
std::uint32_t RawOfColour(TColor colour, const TPixelLayout& layout);

// A system colour reference as the system colour it names (the classic desktop scheme; an
// unknown index, and clInvalid, give black); an ordinary colour as it is.
TColor OrdinaryColour(TColor colour);

// The colours of `count` pixels of a row from column `first`.
void ReadColours(const std::uint8_t* row, int first, int count, const TPixelLayout& layout,
                 TColor* colours);

// A 24-bit pixel's three bytes, blue first, and back.
inline TColor ColourOfBgr(const std::uint8_t* bytes) {
  return static_cast<TColor>(bytes[2] | (std::uint32_t{bytes[1]} << 8) |
                             (std::uint32_t{bytes[0]} << 16));
}
inline void StoreBgr(std::uint8_t* bytes, TColor ordinary) {
  bytes[0] = static_cast<std::uint8_t>(ordinary >> 16);
  bytes[1] = static_cast<std::uint8_t>(ordinary >> 8);
  bytes[2] = static_cast<std::uint8_t>(ordinary);
}
