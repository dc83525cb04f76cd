#pragma once

// The XMP metadata that the encoders put into panoramas, and the part of it that tells where a
// panorama lies in the whole sphere, read back from PNG and JPEG files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TStream;

// A longitude/latitude panorama as GPano's properties describe it, in pixels: the picture, of
// croppedWidth x croppedHeight, is the part of the whole panorama of fullWidth x fullHeight
// whose top left pixel is (left, top) (CroppedAreaImageWidthPixels, ...HeightPixels,
// CroppedAreaLeftPixels, CroppedAreaTopPixels, FullPanoWidthPixels, FullPanoHeightPixels).
struct TGPanoArea {
  int croppedWidth = 0;
  int croppedHeight = 0;
  int left = 0;
  int top = 0;
  int fullWidth = 0;
  int fullHeight = 0;

  bool IsWhole() const {
    return left == 0 && top == 0 && croppedWidth == fullWidth && croppedHeight == fullHeight;
  }
  bool operator==(const TGPanoArea&) const = default;
};

// The XMP packet that tells panorama viewers a picture is a whole longitude/latitude panorama of
// width x height pixels (GPano: equirectangular, full sphere, not cropped).
std::string PanoramaXmp(int width, int height);

// The same for a panorama that may be part of the whole.
std::string PanoramaXmp(const TGPanoArea& area);

// Whether a panorama of this shape covers the whole sphere at one scale: twice as wide as high.
constexpr bool IsWholeSpherePanorama(int width, int height) {
  return width > 0 && height > 0 && std::int64_t{width} == 2 * std::int64_t{height};
}

// GPano's six area properties in an XMP packet, as elements (<GPano:FullPanoWidthPixels>4000
// </GPano:FullPanoWidthPixels>) or as attributes (GPano:FullPanoWidthPixels="4000"); none
// unless the full sizes are there and every one is a whole number in range. A missing left or
// top is 0, a missing cropped size the full size less left or top.
std::optional<TGPanoArea> GPanoAreaOf(std::string_view xmp);

// The XMP packet of a PNG file (an uncompressed iTXt chunk XML:com.adobe.xmp before the first
// IDAT) or a JPEG file (an APP1 segment of http://ns.adobe.com/xap/1.0/ before the first scan),
// read from the start of the file without moving its position; empty where the file has none,
// is of neither format, or ends before it.
std::string ReadXmpPacket(const TStream& file);
