#pragma once

// Pictures as PNG and JPEG files, in memory, through libdeflate and libjpeg-turbo. The converter's
// panoramas go out this way; nothing here is part of the table of readable formats.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TBitmap;

// The XMP packet that tells panorama viewers a picture is a whole longitude/latitude panorama of
// width x height pixels (GPano: equirectangular, full sphere, not cropped).
std::string PanoramaXmp(int width, int height);

// Whether a panorama of this shape covers the whole sphere at one scale: twice as wide as high.
constexpr bool IsWholeSpherePanorama(int width, int height) {
  return width > 0 && height > 0 && std::int64_t{width} == 2 * std::int64_t{height};
}

// The picture as an 8-bit RGB PNG file, not interlaced, compressed in pieces on the machine's
// threads (see ParallelPng.h); `xmp`, when not empty, goes in an iTXt chunk before the pixels.
std::vector<std::uint8_t> EncodePng(const TBitmap& picture, std::string_view xmp = {});

// The picture as a baseline JPEG file (JFIF, 4:2:0) at `quality` (1 to 100); `xmp`, when not
// empty, goes in an APP1 segment right after the JFIF header. Packets longer than one segment
// holds are left out.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& picture, int quality,
                                     std::string_view xmp = {});
