#pragma once

// The arithmetic of the smooth filters: where a panorama pixel looks, which face pixels a
// bilinear sample reads, and how many samples cover a pixel's footprint. No bitmaps here.
//
// Geometry: these filters use the cube map's own geometry (CubeMap.h) and the panorama's
// (Panorama.h), with no rounding of their own, and so does the nearest filter off the window
// program's road (NearestFacePixel); on it, nearest is the window program's projection with
// its own geometry (Projection.h). Everything here is in doubles.

#include <array>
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

// How many samples the area filter takes for a panorama pixel, along longitude and along
// latitude. Where a face pixel (at the footprint's centre, `centre`; the faces' pixels look
// smaller toward their corners) is at least as large as the footprint, one: the pixel is read
// bilinearly at its centre. Otherwise samples at most a face pixel apart across twice the
// footprint, which the sampler weights with a tent falling from the pixel's centre to its
// neighbours' centres. The footprint spans longitudeStep x latitudeStep radians at a latitude
// whose cosine is cosLatitude.
struct TFootprintSamples {
  int alongLongitude = 1;
  int alongLatitude = 1;
};

TFootprintSamples AreaSamples(const TFacePoint& centre, int faceSize, double cosLatitude,
                              double longitudeStep, double latitudeStep);

// The area filter's weights on one face's plane, where the face's picture of the sphere is as
// good as linear across a pixel's neighbourhood: a product of two tents, along longitude and
// along latitude, falling from 1 at the pixel's centre to 0 at its neighbours' centres. Each
// is widened to a half width of sqrt(d^2 + 1) face pixels for a distance d to the neighbours,
// the spread of that tent read bilinearly: a face pixel's weight at its centre then stands for
// its whole area, and the tent never falls between pixel centres. The face pixel whose centre
// is (x, y) weighs max(0, 1 - |u|) x max(0, 1 - |v|), with
// u = alongX (x - centreX) + alongY (y - centreY) and v = acrossX (x - centreX) + ...
struct TFaceTent {
  double centreX = 0;
  double centreY = 0;
  double alongX = 0;
  double alongY = 0;
  double acrossX = 0;
  double acrossY = 0;
  // The face pixels that the tent can reach, inclusive; they may lie beyond the face.
  int left = 0;
  int right = -1;
  int top = 0;
  int bottom = -1;
};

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

// The footprint's tent on the face at faceSize pixels; none where it has no area.
std::optional<TFaceTent> FaceTentOf(const TPlaneFootprint& footprint, int faceSize);

// Whether faces of faceSize pixels see panorama pixels of longitudeStep x latitudeStep
// radians as good as linearly, to within an eighth of a face pixel across a pixel's
// neighbourhood, everywhere on the sphere (the sagitta of a face's picture of an arc of angle
// a is at most about 2.5 faceSize a^2 pixels).
bool FaceTentsAreLinear(int faceSize, double longitudeStep, double latitudeStep);
