#include "projection/Sampling.h"

#include <algorithm>
#include <cmath>

namespace {

int PixelIndex(double coordinate, int faceSize) {
  const double pixel = std::floor(FacePixelsOfPlane(coordinate, faceSize));
  return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(faceSize - 1)));
}

}  // namespace

TFacePoint FacePointOfDirection(const TDirection& direction, int faceSize) {
  // The face whose axis is largest, ties going to the first in name order (x before y before
  // z), as FaceOfDirection chooses, without trying all six.
  const double x = std::abs(direction.x);
  const double y = std::abs(direction.y);
  const double z = std::abs(direction.z);
  TCubeFace face;
  double along;
  if (x >= y && x >= z) {
    face = direction.x >= 0 ? TCubeFace::Right : TCubeFace::Left;
    along = x;
  } else if (y >= z) {
    face = direction.y >= 0 ? TCubeFace::Top : TCubeFace::Bottom;
    along = y;
  } else {
    face = direction.z >= 0 ? TCubeFace::Front : TCubeFace::Back;
    along = z;
  }
  const TFaceAxes axes = FaceAxes(face);
  const double s =
      (direction.x * axes.right.x + direction.y * axes.right.y + direction.z * axes.right.z) /
      along;
  const double t =
      -(direction.x * axes.up.x + direction.y * axes.up.y + direction.z * axes.up.z) / along;
  return {face, FacePixelsOfPlane(s, faceSize), FacePixelsOfPlane(t, faceSize)};
}

TFacePixel FacePixelAcrossEdges(TCubeFace face, int x, int y, int faceSize) {
  if (x >= 0 && x < faceSize && y >= 0 && y < faceSize) return {face, x, y};
  // The centre rounded as 2 (x + 0.5) / p - 1, not as FacePixelCentre rounds it: beyond a
  // corner two faces' axes tie, and the last bit of s and t decides which face the pixel is
  // read from.
  const double s = 2 * (x + 0.5) / faceSize - 1;
  const double t = 2 * (y + 0.5) / faceSize - 1;
  const TFaceHit hit = FaceOfDirection(DirectionOfFace(face, s, t));
  return {hit.face, PixelIndex(hit.s, faceSize), PixelIndex(hit.t, faceSize)};
}

TFacePixel NearestFacePixel(const TFacePoint& point, int faceSize) {
  const auto index = [faceSize](double coordinate) {
    return static_cast<int>(
        std::clamp(std::floor(coordinate), 0.0, static_cast<double>(faceSize - 1)));
  };
  return {point.face, index(point.x), index(point.y)};
}

std::array<TBilinearTap, 4> BilinearTaps(const TFacePoint& point, int faceSize) {
  const double fromCentreX = point.x - 0.5;
  const double fromCentreY = point.y - 0.5;
  const double leftX = std::floor(fromCentreX);
  const double topY = std::floor(fromCentreY);
  const auto towardRight = static_cast<float>(fromCentreX - leftX);
  const auto towardBottom = static_cast<float>(fromCentreY - topY);
  const int x = static_cast<int>(leftX);
  const int y = static_cast<int>(topY);
  return {{
      {FacePixelAcrossEdges(point.face, x, y, faceSize), (1 - towardRight) * (1 - towardBottom)},
      {FacePixelAcrossEdges(point.face, x + 1, y, faceSize), towardRight * (1 - towardBottom)},
      {FacePixelAcrossEdges(point.face, x, y + 1, faceSize), (1 - towardRight) * towardBottom},
      {FacePixelAcrossEdges(point.face, x + 1, y + 1, faceSize), towardRight * towardBottom},
  }};
}

std::optional<TPlaneFootprint> PlaneFootprint(TCubeFace face, double sinLongitude,
                                              double cosLongitude, double sinLatitude,
                                              double cosLatitude, double longitudeStep,
                                              double latitudeStep, const TRotation& turn) {
  const TFaceAxes axes = FaceAxes(face);
  const TDirection centre =
      turn(DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude));
  const double depth = Dot(centre, axes.normal);
  if (!(depth > 0)) return std::nullopt;
  const double perDepth = 1 / depth;
  const double s = Dot(centre, axes.right) * perDepth;
  const double t = -Dot(centre, axes.up) * perDepth;
  // s = right / normal and t = -up / normal on the plane, so ds = (dright - s dnormal) / normal
  // for the centre's derivatives by longitude and by latitude.
  const auto onPlane = [&](const TDirection& by, double step) {
    const double scale = step * perDepth;
    const double normal = Dot(by, axes.normal);
    return std::array<double, 2>{(Dot(by, axes.right) - s * normal) * scale,
                                 (-Dot(by, axes.up) - t * normal) * scale};
  };
  // A turn turns the derivatives as it turns the centre.
  return TPlaneFootprint{
      face, s, t,
      onPlane(turn({cosLatitude * cosLongitude, 0, -cosLatitude * sinLongitude}), longitudeStep),
      onPlane(turn({-sinLatitude * sinLongitude, cosLatitude, -sinLatitude * cosLongitude}),
              latitudeStep)};
}
