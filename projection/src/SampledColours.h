#pragma once

// What the sphere sampler's filters share: sums of colours, their rounding to bytes, the
// bilinear mean around a point of the faces, and the columns' longitudes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "projection/CubeFaces.h"
#include "projection/Panorama.h"
#include "projection/Sampling.h"

struct TColourSum {
  float blue = 0;
  float green = 0;
  float red = 0;

  void Add(const std::uint8_t* pixel, float weight) {
    blue += weight * pixel[0];
    green += weight * pixel[1];
    red += weight * pixel[2];
  }
  void Add(const TColourSum& other, float weight) {
    blue += weight * other.blue;
    green += weight * other.green;
    red += weight * other.red;
  }
};

inline std::uint8_t Rounded(float value) {
  // Truncation rounds down from 0 on; std::floor is a library call on the baseline x86-64
  // instruction set.
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

inline void Store(const TColourSum& sum, float scale, std::uint8_t* target) {
  target[0] = Rounded(sum.blue * scale);
  target[1] = Rounded(sum.green * scale);
  target[2] = Rounded(sum.red * scale);
}

// The bilinear mean around face point (x, y) whose four pixels all lie on the face: the same
// weights as BilinearTaps gives, read directly. As x and y are at least 0.5 there, truncation
// rounds down.
inline TColourSum BilinearInside(const TFaceView& view, double x, double y) {
  const int left = static_cast<int>(x - 0.5);
  const int top = static_cast<int>(y - 0.5);
  const auto towardRight = static_cast<float>(x - 0.5 - left);
  const auto towardBottom = static_cast<float>(y - 0.5 - top);
  const std::uint8_t* topLeft = view.Pixel(left, top);
  TColourSum sum;
  sum.Add(topLeft, (1 - towardRight) * (1 - towardBottom));
  sum.Add(topLeft + view.stepX, towardRight * (1 - towardBottom));
  sum.Add(topLeft + view.stepY, (1 - towardRight) * towardBottom);
  sum.Add(topLeft + view.stepX + view.stepY, towardRight * towardBottom);
  return sum;
}

// The bilinear mean around `point`, a point of the faces' size.
inline TColourSum BilinearAt(const TCubeFaces& faces, const TFacePoint& point) {
  const int p = faces.FaceSize();
  const double left = std::floor(point.x - 0.5);
  const double top = std::floor(point.y - 0.5);
  if (left >= 0 && top >= 0 && left + 1 < p && top + 1 < p) {
    return BilinearInside(faces.View(point.face), point.x, point.y);
  }
  TColourSum sum;
  for (const TBilinearTap& tap : BilinearTaps(point, p)) {
    sum.Add(faces.View(tap.pixel.face).Pixel(tap.pixel.x, tap.pixel.y), tap.weight);
  }
  return sum;
}

inline const std::uint8_t* NearestPixel(const TCubeFaces& faces, const TDirection& direction) {
  const TFacePixel pixel =
      NearestFacePixel(FacePointOfDirection(direction, faces.FaceSize()), faces.FaceSize());
  return faces.View(pixel.face).Pixel(pixel.x, pixel.y);
}

inline TColourSum Bilinear(const TCubeFaces& faces, const TDirection& direction) {
  return BilinearAt(faces, FacePointOfDirection(direction, faces.FaceSize()));
}

// Sines and cosines of the longitudes of a panorama picture's columns.
inline void ColumnLongitudes(const TPanoramaFrame& frame, std::vector<double>& sines,
                             std::vector<double>& cosines) {
  const int width = frame.width;
  sines.resize(static_cast<std::size_t>(width));
  cosines.resize(static_cast<std::size_t>(width));
  for (int column = 0; column < width; ++column) {
    const double longitude = frame.Longitude(column);
    sines[static_cast<std::size_t>(column)] = std::sin(longitude);
    cosines[static_cast<std::size_t>(column)] = std::cos(longitude);
  }
}
