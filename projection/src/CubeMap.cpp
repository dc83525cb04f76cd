/*
 * Converts between directions from the cube's centre and positions on its faces, and builds the
 * rotation of a turned sphere. On a face, s runs from -1 to 1 to the right and t from -1 to 1
 * downwards. Both conversions read one table of face axes, which keeps them inverse to each other.
 * The rest measures how much of the sphere a face position covers and names faces and filters.
 */
#include "projection/CubeMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace {

using enum TCubeFace;

constexpr std::size_t Index(TCubeFace face) {
  return static_cast<std::size_t>(face);
}

// Indexed by TCubeFace.
constexpr std::array<TFaceAxes, kCubeFaceCount> kAxes = {{
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // bottom
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // front
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // right
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // back
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // left
}};

}  // namespace

std::string_view FaceName(TCubeFace face) {
  switch (face) {
    case Top:
      return "top";
    case Bottom:
      return "bottom";
    case Front:
      return "front";
    case Right:
      return "right";
    case Back:
      return "back";
    case Left:
      return "left";
  }
  return "";
}

TFaceAxes FaceAxes(TCubeFace face) {
  return kAxes[Index(face)];
}

// The face whose normal lies most along the direction wins, the earlier in kFacesInNameOrder on a
// tie. Dividing by that length projects onto the face, so the direction may have any length but
// zero: (0.5, 0.25, 1) hits the front at s = 0.5, t = -0.25.
TFaceHit FaceOfDirection(TDirection direction) {
  TCubeFace best = kFacesInNameOrder.front();
  double largest = -1;
  for (const TCubeFace face : kFacesInNameOrder) {
    const double along = Dot(direction, kAxes[Index(face)].normal);
    if (along > largest) {
      largest = along;
      best = face;
    }
  }
  const TFaceAxes& axes = kAxes[Index(best)];
  return {best, Dot(direction, axes.right) / largest, -Dot(direction, axes.up) / largest};
}

// The result is not of unit length, but sqrt(1 + s * s + t * t) long.
TDirection DirectionOfFace(TCubeFace face, double s, double t) {
  const TFaceAxes& axes = kAxes[Index(face)];
  return {axes.normal.x + s * axes.right.x - t * axes.up.x,
          axes.normal.y + s * axes.right.y - t * axes.up.y,
          axes.normal.z + s * axes.right.z - t * axes.up.z};
}

TDirection DirectionOfLongitudeLatitude(double longitude, double latitude) {
  return DirectionOfAngles(std::sin(longitude), std::cos(longitude), std::sin(latitude),
                           std::cos(latitude));
}

namespace {

TRotation Product(const TRotation& first, const TRotation& second) {
  TRotation product;
  for (std::size_t row = 0; row < 3; ++row) {
    const TDirection& left = first.rows[row];
    product.rows[row] = {Dot(left, {second.rows[0].x, second.rows[1].x, second.rows[2].x}),
                         Dot(left, {second.rows[0].y, second.rows[1].y, second.rows[2].y}),
                         Dot(left, {second.rows[0].z, second.rows[1].z, second.rows[2].z})};
  }
  return product;
}

double Radians(double degrees) {
  return degrees * (std::numbers::pi / 180);
}

}  // namespace

// With rows dotted with a direction, roll acts first, then pitch, then yaw. A yaw of 90 degrees
// takes the front (0, 0, 1) to the right (1, 0, 0); the negated pitch makes a positive one lift
// the front towards the top.
TRotation RotationOfTurn(const TSphereTurn& turn) {
  if (turn.IsNone()) return {};
  const double yaw = Radians(turn.yaw);
  const double pitch = -Radians(turn.pitch);
  const double roll = -Radians(turn.roll);
  const TRotation aboutY{
      {{{std::cos(yaw), 0, std::sin(yaw)}, {0, 1, 0}, {-std::sin(yaw), 0, std::cos(yaw)}}}};
  const TRotation aboutX{
      {{{1, 0, 0}, {0, std::cos(pitch), -std::sin(pitch)}, {0, std::sin(pitch), std::cos(pitch)}}}};
  const TRotation aboutZ{
      {{{std::cos(roll), -std::sin(roll), 0}, {std::sin(roll), std::cos(roll), 0}, {0, 0, 1}}}};
  TRotation rotation = Product(Product(aboutY, aboutX), aboutZ);
  // Product fills only the rows, so the mark is cleared here.
  rotation.none = false;
  return rotation;
}

// Solid angle per unit of face area: 1 at the centre, about 0.19 at a corner.
double SolidAngleDensity(double s, double t) {
  const double squared = 1 + s * s + t * t;
  return 1 / (squared * std::sqrt(squared));
}

// Angles in radians that one pixel spans across and down. faceSize must be above zero. At s = 1, t
// = 0 the width is half that at the centre, the height about 0.71 of it.
TFacePixelArc FacePixelArc(double s, double t, int faceSize) {
  const double squared = 1 + s * s + t * t;
  const double step = 2.0 / faceSize;
  return {step * std::sqrt(1 + t * t) / squared, step * std::sqrt(1 + s * s) / squared};
}

std::span<const TSampleFilter> SampleFilters() {
  // Static, so that the span returned stays valid.
  static constexpr TSampleFilter kFilters[] = {TSampleFilter::Nearest, TSampleFilter::Bilinear,
                                               TSampleFilter::Area};
  return kFilters;
}

// The match is exact, case included.
std::optional<TSampleFilter> FilterNamed(std::string_view name) {
  for (const TSampleFilter filter : SampleFilters()) {
    if (FilterName(filter) == name) return filter;
  }
  return std::nullopt;
}

std::string_view FilterName(TSampleFilter filter) {
  switch (filter) {
    case TSampleFilter::Nearest:
      return "nearest";
    case TSampleFilter::Bilinear:
      return "bilinear";
    case TSampleFilter::Area:
      return "area";
  }
  return "";
}
