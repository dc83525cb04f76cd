#pragma once

// The arithmetic of the smooth filters: where a panorama pixel looks, which face pixels a
// bilinear sample reads, and how many samples cover a pixel's footprint. No bitmaps here.
//
// Geometry: these filters use the cube map's own geometry (CubeMap.h) and the panorama's
// (Panorama.h), with no rounding of their own, and so does the nearest filter off the window
// program's road (NearestFacePixel); on it, nearest is the window program's projection with
// its own geometry (Projection.h). Everything here is in doubles.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "projection/CubeMap.h"

// A point on a face picture in pixel units: x from 0 at the left edge to p at the right edge,
// y from 0 at the top to p at the bottom; pixel (k, l) covers [k, k + 1) x [l, l + 1).
struct TFacePoint {
  TCubeFace face = TCubeFace::Front;
  double x = 0;
  double y = 0;
};

TFacePoint FacePointOfDirection(const TDirection& direction, int faceSize);

struct TFacePixel {
  TCubeFace face = TCubeFace::Front;
  int x = 0;
  int y = 0;
  bool operator==(const TFacePixel&) const = default;
};

// The pixel at (x, y) of a face picture, where x and y may lie one pixel beyond the face: the
// pixel of the neighbouring face that lies across the edge, the cube folded (the pixel whose
// area holds the direction of the outside pixel's centre). Beyond a corner, where three faces
// meet and no fourth pixel exists, the nearest corner pixel of a neighbouring face.
TFacePixel FacePixelAcrossEdges(TCubeFace face, int x, int y, int faceSize);

struct TBilinearTap {
  TFacePixel pixel;
  float weight = 0;
};

// The pixel that holds a point; a point on the face's far edge is in its last pixel.
TFacePixel NearestFacePixel(const TFacePoint& point, int faceSize);

// The four pixels around a point, weighted by their nearness; their weights add up to 1.
// Near an edge the neighbours come from the adjacent face.
std::array<TBilinearTap, 4> BilinearTaps(const TFacePoint& point, int faceSize);

// One row of a panorama's directions, as the sampler takes them: column i looks along
// turn(DirectionOfAngles(sinLongitude[i], cosLongitude[i], sinLatitude, cosLatitude)).
struct TRowDirections {
  const double* sinLongitude = nullptr;
  const double* cosLongitude = nullptr;
  std::size_t count = 0;
  double sinLatitude = 0;
  double cosLatitude = 1;
  const TRotation* turn = nullptr;
};

// Where a row's directions meet the faces, column by column into arrays of `count`: the face
// (a TCubeFace), the point (x, y) as FacePointOfDirection gives it, bit for bit, and the
// bilinear mean's four pixels there as BilinearTaps weighs them: the top left one at (left,
// top), its weights (1 - r)(1 - b), r(1 - b), (1 - r)b and rb for r and b the point's distances
// right of and below that pixel's centre, and whether all four lie on the face (else `inside`
// is 0 and BilinearTaps gives the pixels across the edge). Computed several columns at once, in
// the widest vectors that the processor has, with the operations that FacePointOfDirection and
// BilinearTaps do one column at a time, in their order.
struct TBilinearCorners {
  std::int32_t* face = nullptr;
  double* x = nullptr;
  double* y = nullptr;
  std::int32_t* left = nullptr;
  std::int32_t* top = nullptr;
  float* topLeft = nullptr;
  float* topRight = nullptr;
  float* bottomLeft = nullptr;
  float* bottomRight = nullptr;
  std::uint8_t* inside = nullptr;
};

void BilinearCornersOfRow(const TRowDirections& row, int faceSize, const TBilinearCorners& corners);

// The face pixel that holds each direction of the row, as NearestFacePixel of
// FacePointOfDirection gives it: its face (a TCubeFace), x and y.
void NearestPixelsOfRow(const TRowDirections& row, int faceSize, std::int32_t* face,
                        std::int32_t* x, std::int32_t* y);

// A panorama pixel on the plane of a face, in the plane's own units (s, t; the face spans
// [-1, 1]): its centre, and to first order the steps to the centres of its neighbours east
// (along longitude) and north (along latitude).
struct TPlaneFootprint {
  TCubeFace face = TCubeFace::Front;
  double s = 0;
  double t = 0;
  std::array<double, 2> longitude{};
  std::array<double, 2> latitude{};
};

// The footprint of the panorama pixel at a longitude and latitude (given by their sines and
// cosines), for panorama pixels of longitudeStep x latitudeStep radians, the panorama's
// directions turned by `turn`: none where the pixel's centre does not point to the face's side
// of the cube.
std::optional<TPlaneFootprint> PlaneFootprint(TCubeFace face, double sinLongitude,
                                              double cosLongitude, double sinLatitude,
                                              double cosLatitude, double longitudeStep,
                                              double latitudeStep, const TRotation& turn = {});

// The area filter makes a panorama pixel the mean over its footprint, its span of longitude
// and latitude, of the faces read bilinearly, each part of the sphere weighed by its solid
// angle: a grid of samples spread evenly over the span, each weighted by the cosine of its
// latitude. Where a footprint spans many face pixels, it is read from the faces made smaller
// by a power of 2.

// A footprint whose longer side spans more than twice this many face pixels reads the faces
// made smaller, by the power of 2 over which it spans this many to twice as many of their
// pixels (and no side takes more than 65 samples). The box means of faces made smaller blur
// what a footprint's edges cut: at 12 of their pixels across, a mean over them lies within
// some 51 dB of the faces' own on a photograph with a grain, 40 on hard-edged checks; at 32 to
// 64, within 56 on those checks. Panoramas of more than 50 rows from faces of 2048 read the
// faces themselves.
inline constexpr double kLevelSpan = 32;

// A panorama pixel's footprint in face pixels of faces of faceSize: the lengths of its steps
// along longitude and along latitude on the plane of a face.
struct TFootprintExtent {
  double alongLongitude = 0;
  double alongLatitude = 0;
};

inline TFootprintExtent FootprintExtent(const TPlaneFootprint& footprint, int faceSize) {
  const double pixels = faceSize / 2.0;
  const auto length = [](const std::array<double, 2>& step) {
    return std::sqrt(step[0] * step[0] + step[1] * step[1]);
  };
  return {length(footprint.longitude) * pixels, length(footprint.latitude) * pixels};
}

// The faces that a footprint is read from: 0 the faces themselves, level L the faces made 2^L
// times smaller (kLevelSpan).
inline int AreaLevel(const TFootprintExtent& extent) {
  double larger = std::max(extent.alongLongitude, extent.alongLatitude);
  int level = 0;
  // A level past any face's size stops the count: faces are never made smaller than a pixel.
  while (!(larger < 2 * kLevelSpan) && level < 30) {
    larger /= 2;
    ++level;
  }
  return level;
}

// The samples across a footprint of that extent in the pixels read, along longitude and along
// latitude: AreaSampleCount of each, but two a pixel along a footprint one sample wide (near
// the poles, where footprints are narrow wedges), whose samples' errors have no neighbours
// across to even out with.
struct TFootprintSamples {
  int alongLongitude = 1;
  int alongLatitude = 1;
};

inline TFootprintSamples AreaSamples(const TFootprintExtent& extent) {
  TFootprintSamples samples{AreaSampleCount(extent.alongLongitude),
                            AreaSampleCount(extent.alongLatitude)};
  // Two a pixel, rounded up; std::ceil is a library call on the baseline x86-64 instruction set.
  const auto twice = [](double pixels) {
    const double count = std::min(2 * pixels, 4 * kLevelSpan);
    const int truncated = static_cast<int>(count);
    return truncated < count ? truncated + 1 : truncated;
  };
  if (samples.alongLongitude == 1) {
    samples.alongLatitude = std::max(samples.alongLatitude, twice(extent.alongLatitude));
  } else if (samples.alongLatitude == 1) {
    samples.alongLongitude = std::max(samples.alongLongitude, twice(extent.alongLongitude));
  }
  return samples;
}
