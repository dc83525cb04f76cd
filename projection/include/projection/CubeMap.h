#pragma once

// The cube map's own vocabulary: its six faces, their axes, directions, where a face pixel's
// centre lies and what part of the sphere it covers, and the filters a cube map is read with.
// Pure arithmetic in doubles; no bitmaps here.
//
// Directions: x to the right of front, y up, z toward front. A face picture is the face as seen
// from inside the cube, p x p pixels, x to the right and y down; on the face's plane (s, t),
// both from -1 to 1, it looks along normal + s * right - t * up (the usual cube-map net: the
// horizontal cross folds into a cube with every edge meeting its neighbour). Pixel k of a face
// of p pixels has its centre at s (or t) = (k + 0.5) * (2 / p) - 1.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

// The faces in the order in which the window program's projection tries them.
enum class TCubeFace { Top, Bottom, Front, Right, Back, Left };

inline constexpr int kCubeFaceCount = 6;

// The faces in the order the names are usually listed (right, left, top, bottom, front, back).
inline constexpr std::array<TCubeFace, kCubeFaceCount> kFacesInNameOrder = {
    TCubeFace::Right,  TCubeFace::Left,  TCubeFace::Top,
    TCubeFace::Bottom, TCubeFace::Front, TCubeFace::Back};

// The faces' own names, as in file patterns: right, left, top, bottom, front, back.
std::string_view FaceName(TCubeFace face);

struct TDirection {
  double x = 0;
  double y = 0;
  double z = 0;
};

constexpr double Dot(const TDirection& a, const TDirection& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct TFaceAxes {
  TDirection normal;
  TDirection right;
  TDirection up;
};

TFaceAxes FaceAxes(TCubeFace face);

// The face that a direction meets and where, as s, t in [-1, 1] (see above). Directions on an
// edge or corner go to the first of the faces in name order whose axis is largest.
struct TFaceHit {
  TCubeFace face = TCubeFace::Front;
  double s = 0;
  double t = 0;
};

TFaceHit FaceOfDirection(TDirection direction);
TDirection DirectionOfFace(TCubeFace face, double s, double t);

// The unit direction of a longitude and latitude given by their sines and cosines: longitude
// 0 looks at the front face, +90 degrees at the right face, latitude +90 degrees at the top.
constexpr TDirection DirectionOfAngles(double sinLongitude, double cosLongitude, double sinLatitude,
                                       double cosLatitude) {
  return {cosLatitude * sinLongitude, sinLatitude, cosLatitude * cosLongitude};
}

// The unit direction at longitude and latitude, in radians.
TDirection DirectionOfLongitudeLatitude(double longitude, double latitude);

// A turn of the sphere as ffmpeg's v360 filter takes it, in degrees: yaw about the vertical
// axis, then pitch about the axis to the right, then roll about the axis to the front. A
// picture made with a turn shows at each of its directions what the unturned sphere shows at
// that direction turned: with yaw 90 the front of the picture shows what lay to the right.
struct TSphereTurn {
  double yaw = 0;
  double pitch = 0;
  double roll = 0;

  bool IsNone() const { return yaw == 0 && pitch == 0 && roll == 0; }
};

// A rotation as a matrix, row by row; `none` leaves every direction as it is, to the bit.
struct TRotation {
  std::array<TDirection, 3> rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  bool none = true;

  TDirection operator()(const TDirection& direction) const {
    if (none) return direction;
    return {Dot(rows[0], direction), Dot(rows[1], direction), Dot(rows[2], direction)};
  }
};

// The direction of the unturned sphere that a picture made with `turn` shows at a direction.
// v360 turns its directions (x right, y down, z front) by the quaternion
// q(yaw about y) q(pitch about x) q(roll about z); with y up, as here, pitch and roll turn
// the other way round. No turn gives the rotation that is none.
TRotation RotationOfTurn(const TSphereTurn& turn);

// A coordinate across a face of p pixels, from 0 at its left (top) edge to p at its right
// (bottom) edge, on the face's plane, from -1 to 1; and back.
constexpr double FacePlaneOfPixels(double pixels, int faceSize) {
  return pixels * (2.0 / faceSize) - 1;
}

constexpr double FacePixelsOfPlane(double plane, int faceSize) {
  return (plane + 1) * faceSize / 2;
}

// The centre of pixel k of a face of p pixels on the face's plane.
constexpr double FacePixelCentre(int pixel, int faceSize) {
  return FacePlaneOfPixels(pixel + 0.5, faceSize);
}

// The solid angle that a small square of the face near s, t covers, per unit of s and t:
// (1 + s^2 + t^2)^(-3/2).
double SolidAngleDensity(double s, double t);

// The arcs, in radians seen from the cube's centre, that a face pixel of a face of p pixels at
// s, t spans along s and along t: 2 / p * sqrt(1 + t^2) / (1 + s^2 + t^2), and likewise. A face
// pixel looks largest at the face's centre (2 / p both ways) and smallest at its corners.
struct TFacePixelArc {
  double alongS = 0;
  double alongT = 0;
};

TFacePixelArc FacePixelArc(double s, double t, int faceSize);

// How a picture is read between its pixels.
enum class TSampleFilter {
  // The one pixel that holds the position.
  Nearest,
  // The four pixels around the position, weighted by their distance.
  Bilinear,
  // The mean over the footprint of the pixel being made.
  Area,
};

// The samples that the area filter takes along one side of a footprint that spans `extent`
// pixels of the picture it reads, spread evenly: as many as the pixels and one more (one a
// pixel misses the bends of the bilinear picture between pixel centres), but two a pixel
// across less than one; at least one, at most 4096. Taken so, the mean of the samples is the
// picture's mean over the footprint to within a level of 8 bits or two, where the picture has
// detail down to its pixels.
inline int AreaSampleCount(double extent) {
  constexpr int kMaxAreaSamplesPerSide = 4096;
  const double count = std::min(2 * extent, extent + 1);
  if (!(count < kMaxAreaSamplesPerSide)) return kMaxAreaSamplesPerSide;
  // Rounded up; std::ceil is a library call on the baseline x86-64 instruction set.
  const int truncated = static_cast<int>(count);
  return std::max(truncated < count ? truncated + 1 : truncated, 1);
}

// How the nearest filter finds a panorama pixel's face pixel: by the window program's
// projection, with its own rounding and its 0.99 squeeze, or by the cube map's exact geometry
// (the face pixel that holds the direction of the panorama pixel's centre).
enum class TNearestGeometry { Window, Exact };

// Every filter, in the order the help names them.
std::span<const TSampleFilter> SampleFilters();
// The filters by their names on the command line: nearest, bilinear, area.
std::optional<TSampleFilter> FilterNamed(std::string_view name);
std::string_view FilterName(TSampleFilter filter);
