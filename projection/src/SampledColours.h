#pragma once

// What the sphere sampler's filters share: the bilinear mean around a point of the faces, the
// nearest pixel, and the columns' longitudes. The sums and their rounding are FaceSamples.h's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "FaceSamples.h"
#include "projection/CubeFaces.h"
#include "projection/Panorama.h"
#include "projection/Sampling.h"

// The pixel `topLeft` of `view` and its neighbours right, below and right below, weighted.
template <class T, int C>
[[gnu::always_inline]] inline TSampleSum<C> BilinearOfPixels(const TFaceViewOf<T, C>& view,
                                                             const T* topLeft, float topLeftWeight,
                                                             float topRightWeight,
                                                             float bottomLeftWeight,
                                                             float bottomRightWeight) {
  TSampleSum<C> sum;
  sum.Add(topLeft, topLeftWeight);
  sum.Add(topLeft + view.stepX, topRightWeight);
  sum.Add(topLeft + view.stepY, bottomLeftWeight);
  sum.Add(topLeft + view.stepX + view.stepY, bottomRightWeight);
  return sum;
}

// Adds to `sum` the bilinear taps whose top left pixel holds (x, y), a face point less half a
// pixel each way, and whose four pixels all lie on the face: the same weights as BilinearTaps
// gives, read directly. As x and y are at least 0 there, truncation rounds down.
template <class T, int C>
void AddBilinearFromCorner(TSampleSum<C>& sum, const TFaceViewOf<T, C>& view, double x, double y) {
  const int left = static_cast<int>(x);
  const int top = static_cast<int>(y);
  const auto towardRight = static_cast<float>(x - left);
  const auto towardBottom = static_cast<float>(y - top);
  const T* topLeft = view.Pixel(left, top);
  sum.Add(topLeft, (1 - towardRight) * (1 - towardBottom));
  sum.Add(topLeft + view.stepX, towardRight * (1 - towardBottom));
  sum.Add(topLeft + view.stepY, (1 - towardRight) * towardBottom);
  sum.Add(topLeft + view.stepX + view.stepY, towardRight * towardBottom);
}

// The bilinear mean around face point (x, y) whose four pixels all lie on the face.
template <class T, int C>
TSampleSum<C> BilinearInside(const TFaceViewOf<T, C>& view, double x, double y) {
  TSampleSum<C> sum;
  AddBilinearFromCorner(sum, view, x - 0.5, y - 0.5);
  return sum;
}

// The bilinear mean around `point`, a point of the faces' size.
template <class T, int C>
TSampleSum<C> BilinearAt(const TCubeFacesOf<T, C>& faces, const TFacePoint& point) {
  const int p = faces.FaceSize();
  const double left = std::floor(point.x - 0.5);
  const double top = std::floor(point.y - 0.5);
  if (left >= 0 && top >= 0 && left + 1 < p && top + 1 < p) {
    return BilinearInside(faces.View(point.face), point.x, point.y);
  }
  TSampleSum<C> sum;
  for (const TBilinearTap& tap : BilinearTaps(point, p)) {
    sum.Add(faces.View(tap.pixel.face).Pixel(tap.pixel.x, tap.pixel.y), tap.weight);
  }
  return sum;
}

template <class T, int C>
const T* NearestPixel(const TCubeFacesOf<T, C>& faces, const TDirection& direction) {
  const TFacePixel pixel =
      NearestFacePixel(FacePointOfDirection(direction, faces.FaceSize()), faces.FaceSize());
  return faces.View(pixel.face).Pixel(pixel.x, pixel.y);
}

template <class T, int C>
TSampleSum<C> Bilinear(const TCubeFacesOf<T, C>& faces, const TDirection& direction) {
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
