#pragma once

// The converter's output files decoded as a viewer decodes them, not by the program's own
// readers: PNG files by libpng, JPEG files by libjpeg, 24-bit BMP files by hand.

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPicture {
  int width = 0;
  int height = 0;
  // Three bytes a pixel, red first, the top row first; empty when the file did not decode.
  std::vector<std::uint8_t> rgb;

  bool Empty() const { return rgb.empty(); }
  // 0x00BBGGRR, as TColor holds a colour.
  std::uint32_t Colour(int x, int y) const;
};

// The file decoded by the kind its extension names (.png, .jpg or .jpeg, .bmp, in any case).
DecodedPicture DecodePicture(const std::string& fileName);
