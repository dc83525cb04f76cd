#pragma once

// Reading the pixels of a row that a row reader hands over, as blue, green and red bytes.
// Internal to the projection library.

#include <array>
#include <cstdint>

#include "pictures/Bitmap.h"

// Blue, green and red of a colour that TBitmap::Pixels gives; one that is no colour reads black.
inline std::array<std::uint8_t, 3> RowColourBytes(TColor colour) {
  if (colour < 0) colour = clBlack;
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}

// Blue, green and red of pixel `x` of the picture in a row handed over by a reader, whose
// pixel 0 is the picture's pixel firstColumn; a pixel that reads no colour reads black.
class TRowPixels {
 public:
  TRowPixels(const TBitmap& row, int firstColumn)
      : row_(row),
        firstColumn_(firstColumn),
        direct_(row.BitsPerPixel() == 24 && row.HasStore() ? row.ScanLine(0) : nullptr) {}

  // The row's bytes where it is stored as 24-bit pixels, else null.
  const std::uint8_t* Direct() const { return direct_; }

  std::array<std::uint8_t, 3> At(int x) const {
    if (direct_ != nullptr) {
      const std::uint8_t* pixel = direct_ + static_cast<std::size_t>(x - firstColumn_) * 3;
      return {pixel[0], pixel[1], pixel[2]};
    }
    return RowColourBytes(row_.Pixels(x - firstColumn_, 0));
  }

 private:
  const TBitmap& row_;
  int firstColumn_;
  const std::uint8_t* direct_;
};
