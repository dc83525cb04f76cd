#pragma once

#include <cstdint>
#include <vector>

class TBitmap;

// The picture as a PNG file: 8-bit RGB, not interlaced, every row unfiltered.
std::vector<std::uint8_t> EncodePng(const TBitmap& picture);
