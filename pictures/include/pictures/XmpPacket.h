#pragma once

// The XMP metadata that the encoders put into panoramas.

#include <cstdint>
#include <string>

// The XMP packet that tells panorama viewers a picture is a whole longitude/latitude panorama of
// width x height pixels (GPano: equirectangular, full sphere, not cropped).
std::string PanoramaXmp(int width, int height);

// Whether a panorama of this shape covers the whole sphere at one scale: twice as wide as high.
constexpr bool IsWholeSpherePanorama(int width, int height) {
  return width > 0 && height > 0 && std::int64_t{width} == 2 * std::int64_t{height};
}
