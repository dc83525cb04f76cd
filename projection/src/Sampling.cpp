#include "projection/Sampling.h"

#include <algorithm>
#include <cmath>

namespace {

// A sample count large enough for any footprint of a sensible panorama, and small enough that
// a panorama of a pixel or two stays quick.
constexpr int kMaxSamplesPerAxis = 4096;

int PixelIndex(double coordinate, int faceSize) {
  const double pixel = std::floor(FacePixelsOfPlane(coordinate, faceSize));
  return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(faceSize - 1)));
}

// The samples across a span that takes ratio / sqrt(1 + m) of them (AreaSamples): one where a
// face pixel is at least as large as the footprint (ratio^2 <= 4 (1 + m), which needs no
// square root); otherwise samples at most a face pixel apart across twice the footprint.
int SampleCount(double ratio, double onePlusM, double perRoot) {
  if (!(ratio * ratio > 4 * onePlusM)) return 1;
  const double count = ratio * perRoot;
  if (!(count < kMaxSamplesPerAxis)) return kMaxSamplesPerAxis;
  // Rounded up; std::ceil is a library call on the baseline x86-64 instruction set.
  const int truncated = static_cast<int>(count);
  return std::max(truncated < count ? truncated + 1 : truncated, 2);
}

// `half` lengthened to sqrt(|half|^2 + 1); a vector of length 0 stays 0.
std::array<double, 2> Widened(const std::array<double, 2>& half) {
  const double squared = half[0] * half[0] + half[1] * half[1];
  const double scale = squared > 0 ? std::sqrt(1 + 1 / squared) : 0;
  return {half[0] * scale, half[1] * scale};
}

// x rounded down, for x well within int's range.
int FloorToInt(double x) {
  const int truncated = static_cast<int>(x);
  return truncated - (x < truncated ? 1 : 0);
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

TFootprintSamples AreaSamples(const TFacePoint& centre, int faceSize, double cosLatitude,
                              double longitudeStep, double latitudeStep) {
  if (faceSize <= 0) return {};
  // A face pixel at (s, t) spans an arc of 2 / p * sqrt(1 + t^2) / (1 + s^2 + t^2) along s
  // (FacePixelArc; t likewise): a span takes span * p * (1 + s^2 + t^2) / sqrt(1 + min(s^2,
  // t^2)) samples across twice it.
  const double s = FacePlaneOfPixels(centre.x, faceSize);
  const double t = FacePlaneOfPixels(centre.y, faceSize);
  const double perSpan = faceSize * (1 + s * s + t * t);
  const double onePlusM = 1 + std::min(s * s, t * t);
  const double alongLongitude = longitudeStep * std::max(cosLatitude, 0.0) * perSpan;
  const double alongLatitude = latitudeStep * perSpan;
  // Most pixels of a panorama finer than its faces take one sample each way: no square root.
  if (!(alongLongitude * alongLongitude > 4 * onePlusM) &&
      !(alongLatitude * alongLatitude > 4 * onePlusM)) {
    return {};
  }
  const double perRoot = 1 / std::sqrt(onePlusM);
  return {SampleCount(alongLongitude, onePlusM, perRoot),
          SampleCount(alongLatitude, onePlusM, perRoot)};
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

std::optional<TFaceTent> FaceTentOf(const TPlaneFootprint& footprint, int faceSize) {
  const double pixels = faceSize / 2.0;
  const std::array<double, 2> along =
      Widened({footprint.longitude[0] * pixels, footprint.longitude[1] * pixels});
  const std::array<double, 2> across =
      Widened({footprint.latitude[0] * pixels, footprint.latitude[1] * pixels});
  const double determinant = along[0] * across[1] - across[0] * along[1];
  const double extentX = std::abs(along[0]) + std::abs(across[0]);
  const double extentY = std::abs(along[1]) + std::abs(across[1]);
  // Beyond this the footprint spans so much of the sphere that no plane is linear across it.
  constexpr double kLargestExtent = 4096;
  // Both vectors are at least 1 long, so a sound tent's determinant lies well away from 0.
  if (!(std::abs(determinant) > 1e-6) || !(extentX < kLargestExtent) ||
      !(extentY < kLargestExtent)) {
    return std::nullopt;
  }
  const double perDeterminant = 1 / determinant;
  TFaceTent tent;
  tent.centreX = FacePixelsOfPlane(footprint.s, faceSize);
  tent.centreY = FacePixelsOfPlane(footprint.t, faceSize);
  tent.alongX = across[1] * perDeterminant;
  tent.alongY = -across[0] * perDeterminant;
  tent.acrossX = -along[1] * perDeterminant;
  tent.acrossY = along[0] * perDeterminant;
  tent.left = -FloorToInt(-(tent.centreX - extentX - 0.5));
  tent.right = FloorToInt(tent.centreX + extentX - 0.5);
  tent.top = -FloorToInt(-(tent.centreY - extentY - 0.5));
  tent.bottom = FloorToInt(tent.centreY + extentY - 0.5);
  return tent;
}

bool FaceTentsAreLinear(int faceSize, double longitudeStep, double latitudeStep) {
  const double step = std::max(longitudeStep, latitudeStep);
  return 2.5 * faceSize * step * step <= 0.125;
}

TFootprintExtent FootprintExtent(const TPlaneFootprint& footprint, int faceSize) {
  const double pixels = faceSize / 2.0;
  const auto length = [](const std::array<double, 2>& step) {
    return std::sqrt(step[0] * step[0] + step[1] * step[1]);
  };
  return {length(footprint.longitude) * pixels, length(footprint.latitude) * pixels};
}

int AreaLevel(const TFootprintExtent& extent) {
  double larger = std::max(extent.alongLongitude, extent.alongLatitude);
  int level = 0;
  // A level past any face's size stops the count: faces are never made smaller than a pixel.
  while (AreaSampleCount(larger) > kMaxAreaSamples && level < 30) {
    larger /= 2;
    ++level;
  }
  return level;
}
