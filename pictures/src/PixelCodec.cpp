/*
 * Converts between the packed pixels of a bitmap row and TColor values, which hold red in the
 * lowest byte. Reading goes from ReadRawPixel, which extracts the bits, to ColourOfRaw, which
 * gives them meaning through the palette or the channel masks; RawOfColour and WriteRawPixel go
 * the other way. No state is kept, and row lengths aren't checked. For 16 and 32 bits the layout
 * needs real masks, since a zero mask reads as 0; EffectiveBitFields supplies the usual ones.
 */
#include "pictures/PixelCodec.h"

#include <array>
#include <bit>
#include <limits>

namespace {

constexpr int Red(TColor colour) {
  return colour & 0xFF;
}
constexpr int Green(TColor colour) {
  return (colour >> 8) & 0xFF;
}
constexpr int Blue(TColor colour) {
  return (colour >> 16) & 0xFF;
}

// The system colours a reference may name, indices 0 to 30, in the classic desktop scheme.
constexpr std::array<TColor, 31> kSystemColours = {
    0xC8D0D4, 0x000000, 0x6A240A, 0xF0CAA6, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0x000000, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF0000, 0xC8D0D4};

}  // namespace

// One mask that isn't zero is enough for all three to be used as given.
TBitFields EffectiveBitFields(int bitsPerPixel, const TBitFields& bitFields) {
  if (bitFields.red != 0 || bitFields.green != 0 || bitFields.blue != 0) return bitFields;
  if (bitsPerPixel == 16) return kBitFields555;
  if (bitsPerPixel == 32) return kBitFields888;
  return {};
}

// Below 8 bits the leftmost pixel sits in the highest bits: at 1 bit, x = 10 is byte 1, shifted
// right by 5. Wider pixels are stored lowest byte first.
std::uint32_t ReadRawPixel(const std::uint8_t* row, int x, int bitsPerPixel) {
  const auto column = static_cast<std::size_t>(x);
  switch (bitsPerPixel) {
    case 1:
      return (row[column / 8] >> (7 - column % 8)) & 0x1;
    case 4:
      return (row[column / 2] >> (column % 2 == 0 ? 4 : 0)) & 0xF;
    case 8:
      return row[column];
    case 16:
      return row[column * 2] | (std::uint32_t{row[column * 2 + 1]} << 8);
    case 24:
      return row[column * 3] | (std::uint32_t{row[column * 3 + 1]} << 8) |
             (std::uint32_t{row[column * 3 + 2]} << 16);
    default:
      return row[column * 4] | (std::uint32_t{row[column * 4 + 1]} << 8) |
             (std::uint32_t{row[column * 4 + 2]} << 16) |
             (std::uint32_t{row[column * 4 + 3]} << 24);
  }
}

// Pixels that share a byte keep their bits, and bits of the value beyond the pixel's width are
// dropped.
void WriteRawPixel(std::uint8_t* row, int x, int bitsPerPixel, std::uint32_t value) {
  const auto column = static_cast<std::size_t>(x);
  switch (bitsPerPixel) {
    case 1: {
      const int shift = 7 - static_cast<int>(column % 8);
      row[column / 8] =
          static_cast<std::uint8_t>((row[column / 8] & ~(1 << shift)) | ((value & 0x1) << shift));
      break;
    }
    case 4: {
      const int shift = column % 2 == 0 ? 4 : 0;
      row[column / 2] =
          static_cast<std::uint8_t>((row[column / 2] & ~(0xF << shift)) | ((value & 0xF) << shift));
      break;
    }
    case 8:
      row[column] = static_cast<std::uint8_t>(value);
      break;
    default: {
      const int bytes = bitsPerPixel / 8;
      for (int index = 0; index < bytes; ++index) {
        row[column * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(index)] =
            static_cast<std::uint8_t>(value >> (8 * index));
      }
    }
  }
}

// Repeats a narrow channel's bits until 8 are filled, so that 0 stays 0 and the highest value
// becomes 255. The 5-bit value 22 is doubled to 726 in 10 bits, and dropping 2 gives 181. The
// mask's bits must be adjacent.
std::uint32_t ChannelToByte(std::uint32_t raw, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  std::uint32_t value = (raw & mask) >> shift;
  // A wider channel keeps its top 8 bits.
  if (bits >= 8) return (value >> (bits - 8)) & 0xFF;
  std::uint32_t widened = 0;
  int filled = 0;
  while (filled < 8) {
    widened = (widened << bits) | value;
    filled += bits;
  }
  return (widened >> (filled - 8)) & 0xFF;
}

// Keeps the byte's top bits, so a narrow channel widened by ChannelToByte comes back unchanged:
// 181 in 5 bits is 22 again.
std::uint32_t ByteToChannel(std::uint32_t byte, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  const std::uint32_t value = bits >= 8 ? byte << (bits - 8) : byte >> (8 - bits);
  return (value << shift) & mask;
}

TColor ColourOfRaw(std::uint32_t raw, const TPixelLayout& layout) {
  if (layout.bitsPerPixel <= 8) {
    // An index past the palette's end reads as black.
    return raw < layout.palette.size() ? layout.palette[raw] & 0xFFFFFF : clBlack;
  }
  if (layout.bitsPerPixel == 24) {
    // The raw value has blue lowest, so red and blue change places.
    return static_cast<TColor>(((raw & 0xFF) << 16) | (raw & 0xFF00) | ((raw >> 16) & 0xFF));
  }
  const std::uint32_t red = ChannelToByte(raw, layout.bitFields.red);
  const std::uint32_t green = ChannelToByte(raw, layout.bitFields.green);
  const std::uint32_t blue = ChannelToByte(raw, layout.bitFields.blue);
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

// With a palette, finds the entry at the least squared distance; the first of equals wins, and an
// empty palette gives 0. The colour's top byte is ignored, so a system colour must go through
// OrdinaryColour first.
std::uint32_t RawOfColour(TColor colour, const TPixelLayout& layout) {
  if (layout.bitsPerPixel <= 8) {
    std::uint32_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t index = 0; index < layout.palette.size(); ++index) {
      const TColor entry = layout.palette[index];
      const int red = Red(entry) - Red(colour);
      const int green = Green(entry) - Green(colour);
      const int blue = Blue(entry) - Blue(colour);
      const int distance = red * red + green * green + blue * blue;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<std::uint32_t>(index);
      }
    }
    return best;
  }
  const auto red = static_cast<std::uint32_t>(Red(colour));
  const auto green = static_cast<std::uint32_t>(Green(colour));
  const auto blue = static_cast<std::uint32_t>(Blue(colour));
  if (layout.bitsPerPixel == 24) return blue | (green << 8) | (red << 16);
  return ByteToChannel(red, layout.bitFields.red) | ByteToChannel(green, layout.bitFields.green) |
         ByteToChannel(blue, layout.bitFields.blue);
}

// A negative value is a reference whose low byte is the index: 0x80000005 gives entry 5, 0xFFFFFF.
// Indices past the table give black.
TColor OrdinaryColour(TColor colour) {
  if (colour >= 0) return colour;
  const auto index = static_cast<std::size_t>(colour & 0xFF);
  return index < kSystemColours.size() ? kSystemColours[index] : clBlack;
}

// The caller provides room for `count` colours.
void ReadColours(const std::uint8_t* row, int first, int count, const TPixelLayout& layout,
                 TColor* colours) {
  for (int index = 0; index < count; ++index) {
    colours[index] = ColourOfRaw(ReadRawPixel(row, first + index, layout.bitsPerPixel), layout);
  }
}
