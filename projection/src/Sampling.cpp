#include "projection/Sampling.h"

#include <algorithm>
#include <cmath>

namespace {

// A sample count large enough for any footprint of a sensible panorama, and small enough that
// a panorama of a pixel or two stays quick.
constexpr int kMaxSamplesPerAxis = 4096;

int PixelIndex(double coordinate, int faceSize) {
  const double pixel = std::floor((coordinate + 1) * faceSize / 2);
  return static_cast<int>(std::clamp(pixel, 0.0, static_cast<double>(faceSize - 1)));
}

// One sample where a face pixel is at least as large as the footprint; otherwise samples at
// most a face pixel apart across twice the footprint.
int SampleCount(double span, double pixelAngle) {
  if (!(span > pixelAngle) || !(pixelAngle > 0)) return 1;
  return static_cast<int>(
      std::clamp(std::ceil(2 * span / pixelAngle), 1.0, double{kMaxSamplesPerAxis}));
}

}  // namespace

std::optional<TSampleFilter> FilterNamed(std::string_view name) {
  for (const TSampleFilter filter :
       {TSampleFilter::Nearest, TSampleFilter::Bilinear, TSampleFilter::Area}) {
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
  return {face, (s + 1) * faceSize / 2, (t + 1) * faceSize / 2};
}

TFacePixel FacePixelAcrossEdges(TCubeFace face, int x, int y, int faceSize) {
  if (x >= 0 && x < faceSize && y >= 0 && y < faceSize) return {face, x, y};
  const double s = 2 * (x + 0.5) / faceSize - 1;
  const double t = 2 * (y + 0.5) / faceSize - 1;
  const TFaceHit hit = FaceOfDirection(DirectionOfFace(face, s, t));
  return {hit.face, PixelIndex(hit.s, faceSize), PixelIndex(hit.t, faceSize)};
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
  // A face pixel at (s, t) spans 2 / p in s, which is an angle of
  // 2 / p * sqrt(1 + t^2) / (1 + s^2 + t^2) seen from the cube's centre (t likewise).
  const double s = 2 * centre.x / faceSize - 1;
  const double t = 2 * centre.y / faceSize - 1;
  const double squared = 1 + s * s + t * t;
  const double pixelAngle = 2.0 / faceSize * std::sqrt(1 + std::min(s * s, t * t)) / squared;
  return {SampleCount(longitudeStep * std::max(cosLatitude, 0.0), pixelAngle),
          SampleCount(latitudeStep, pixelAngle)};
}
