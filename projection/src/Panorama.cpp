#include "projection/Panorama.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

std::int32_t WrappedColumn(std::int64_t column, int width) {
  // Mostly within a turn of the panorama: no division.
  if (column >= 0 && column < width) return static_cast<std::int32_t>(column);
  if (column < 0 && column >= -width) return static_cast<std::int32_t>(column + width);
  if (column >= width && column < 2 * std::int64_t{width}) {
    return static_cast<std::int32_t>(column - width);
  }
  return static_cast<std::int32_t>(((column % width) + width) % width);
}

// The two pixels of one row around x, weights summing to `rowWeight`.
void AddRowTaps(double x, std::int32_t row, double rowWeight, int width,
                std::array<TPanoramaTap, 4>& taps, std::size_t first) {
  const double centred = x - 0.5;
  const double left = std::floor(centred);
  const double fraction = centred - left;
  const auto column = static_cast<std::int64_t>(left);
  taps[first] = {WrappedColumn(column, width), row, rowWeight * (1 - fraction)};
  taps[first + 1] = {WrappedColumn(column + 1, width), row, rowWeight * fraction};
}

// Longitude and latitude, in radians, at x across and y down a panorama in its own pixels.
double LongitudeAt(double x, int width) {
  return (x / width - 0.5) * 2 * kPi;
}

double LatitudeAt(double y, int height) {
  return (0.5 - y / height) * kPi;
}

}  // namespace

double PanoramaLongitude(int column, int width) {
  return LongitudeAt(column + 0.5, width);
}

double PanoramaLatitude(int row, int height) {
  return LatitudeAt(row + 0.5, height);
}

namespace {

double PanoramaXOfLongitude(double longitude, int width) {
  return (longitude / (2 * kPi) + 0.5) * width;
}

double PanoramaYOfLatitude(double latitude, int height) {
  return (0.5 - latitude / kPi) * height;
}

}  // namespace

TPanoramaPoint PanoramaPointOfDirection(TDirection direction, int width, int height) {
  const double longitude = std::atan2(direction.x, direction.z);
  const double latitude = std::atan2(direction.y, std::hypot(direction.x, direction.z));
  return {PanoramaXOfLongitude(longitude, width), PanoramaYOfLatitude(latitude, height)};
}

TFacePanoramaPoints::TFacePanoramaPoints(TCubeFace face, int faceSize, int width, int height,
                                         const TRotation& turn)
    : face_(face), faceSize_(faceSize), width_(width), height_(height), turn_(turn) {
  // DirectionOfFace's x and z are n + s r - t u of the face's axes: with u.x = u.z = 0, t
  // adds a zero, which leaves them as they are (0 + s r is never -0), whatever t is.
  const TFaceAxes axes = FaceAxes(face);
  if (!turn.none || axes.up.x != 0 || axes.up.z != 0 || faceSize <= 0) return;
  columnX_.resize(static_cast<std::size_t>(faceSize));
  columnReach_.resize(static_cast<std::size_t>(faceSize));
  for (int x = 0; x < faceSize; ++x) {
    const TDirection direction = DirectionOfFace(face, FacePixelCentre(x, faceSize), 0);
    columnX_[static_cast<std::size_t>(x)] =
        PanoramaXOfLongitude(std::atan2(direction.x, direction.z), width);
    columnReach_[static_cast<std::size_t>(x)] = std::hypot(direction.x, direction.z);
  }
}

void TFacePanoramaPoints::Row(int y, TPanoramaPoint* points) const {
  const double t = FacePixelCentre(y, faceSize_);
  if (columnX_.empty()) {
    for (int x = 0; x < faceSize_; ++x) {
      points[x] = PanoramaPointOfDirection(
          turn_(DirectionOfFace(face_, FacePixelCentre(x, faceSize_), t)), width_, height_);
    }
    return;
  }
  for (int x = 0; x < faceSize_; ++x) {
    const auto column = static_cast<std::size_t>(x);
    const double up = DirectionOfFace(face_, FacePixelCentre(x, faceSize_), t).y;
    points[x] = {columnX_[column],
                 PanoramaYOfLatitude(std::atan2(up, columnReach_[column]), height_)};
  }
}

TDirection DirectionOfPanoramaPoint(TPanoramaPoint point, int width, int height) {
  return DirectionOfLongitudeLatitude(LongitudeAt(point.x, width), LatitudeAt(point.y, height));
}

TPanoramaTap NearestPanoramaTap(TPanoramaPoint point, int width, int height) {
  const auto column = static_cast<std::int64_t>(std::floor(point.x));
  const auto row = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(point.y)), 0,
                                            std::int64_t{height} - 1);
  return {WrappedColumn(column, width), static_cast<std::int32_t>(row), 1};
}

std::array<TPanoramaTap, 4> BilinearPanoramaTaps(TPanoramaPoint point, int width, int height) {
  const double centred = point.y - 0.5;
  const double upper = std::floor(centred);
  const double fraction = centred - upper;
  std::array<TPanoramaTap, 4> taps{};
  for (std::size_t side = 0; side < 2; ++side) {
    std::int64_t row = static_cast<std::int64_t>(upper) + static_cast<std::int64_t>(side);
    double x = point.x;
    // A row beyond a pole is the row mirrored across it, on the other side of the globe.
    if (row < 0) {
      row = -1 - row;
      x += width / 2.0;
    } else if (row >= height) {
      row = 2 * std::int64_t{height} - 1 - row;
      x += width / 2.0;
    }
    row = std::clamp<std::int64_t>(row, 0, std::int64_t{height} - 1);
    AddRowTaps(x, static_cast<std::int32_t>(row), side == 0 ? 1 - fraction : fraction, width, taps,
               2 * side);
  }
  return taps;
}

TFootprintGrid FootprintGrid(TCubeFace face, int faceSize, int x, int y, int width, int height,
                             const TRotation& turn) {
  const TFaceAxes axes = FaceAxes(face);
  const TDirection d =
      turn(DirectionOfFace(face, FacePixelCentre(x, faceSize), FacePixelCentre(y, faceSize)));
  const double horizontal = d.x * d.x + d.z * d.z;
  const double radius = std::sqrt(horizontal);
  const double squared = horizontal + d.y * d.y;
  // Longitude atan2(x, z) and latitude atan2(y, radius) change along a step `by` of the
  // direction by these; in the panorama's pixels, as long as the step is.
  const auto extent = [&](const TDirection& by) {
    const double longitude = (d.z * by.x - d.x * by.z) / horizontal;
    const double latitude =
        (horizontal * by.y - d.y * (d.x * by.x + d.z * by.z)) / (radius * squared);
    const double across = longitude * width / (2 * kPi);
    const double down = latitude * height / kPi;
    return std::sqrt(across * across + down * down);
  };
  // Across a face pixel the direction moves by 2 / p of the face's right and down axes.
  const double step = 2.0 / faceSize;
  const TDirection right = turn(axes.right);
  const TDirection up = turn(axes.up);
  const auto count = [](double pixels) {
    return std::min(AreaSampleCount(pixels), kMaxFootprintSamples);
  };
  return {count(extent({right.x * step, right.y * step, right.z * step})),
          count(extent({-up.x * step, -up.y * step, -up.z * step}))};
}

namespace {

// The arc tangent of q, for |q| at most kSmallAngle, by its series: the terms left out are
// below 1e-15.
constexpr double kSmallAngle = 0.05;

double SmallArcTangent(double q) {
  const double squared = q * q;
  return q * (1 - squared * (1.0 / 3 - squared * (1.0 / 5 - squared * (1.0 / 7 - squared / 9))));
}

// A direction's longitude atan2(x, z), latitude atan2(y, radius) and radius sqrt(x^2 + z^2).
struct TAngles {
  double longitude = 0;
  double latitude = 0;
  double radius = 0;
};

TAngles AnglesOf(const TDirection& d) {
  const double radius = std::hypot(d.x, d.z);
  return {std::atan2(d.x, d.z), std::atan2(d.y, radius), radius};
}

// The angle atan2(y, x) of a vector whose angle from another's, nearAngle, has a sine and a
// cosine in proportion to `sine` and `cosine`: nearAngle and the arc tangent of the difference,
// by the series where it is small.
double AngleNear(double y, double x, double sine, double cosine, double nearAngle) {
  const double tangent = sine / cosine;
  if (cosine > 0 && std::abs(tangent) <= kSmallAngle) return nearAngle + SmallArcTangent(tangent);
  return std::atan2(y, x);
}

// The angles of d from those of a direction `near` it.
TAngles AnglesNear(const TDirection& d, const TDirection& near, const TAngles& nearAngles) {
  TAngles angles;
  angles.longitude = AngleNear(d.x, d.z, d.x * near.z - d.z * near.x, d.x * near.x + d.z * near.z,
                               nearAngles.longitude);
  angles.radius = std::sqrt(d.x * d.x + d.z * d.z);
  angles.latitude =
      AngleNear(d.y, angles.radius, d.y * nearAngles.radius - angles.radius * near.y,
                angles.radius * nearAngles.radius + d.y * near.y, nearAngles.latitude);
  return angles;
}

}  // namespace

TFaceAreaSamples::TFaceAreaSamples(TCubeFace face, int faceSize, int width, int height,
                                   const TRotation& turn)
    : face_(face), faceSize_(faceSize), width_(width), height_(height), turn_(turn) {
  // A side face's directions normal + s right - t up have the same x and z all down a column.
  side_ = turn.none && face != TCubeFace::Top && face != TCubeFace::Bottom;
  if (!side_) return;
  for (int column = 0; column <= faceSize; ++column) {
    const TDirection direction = DirectionOfFace(face, FacePlaneOfPixels(column, faceSize), 0);
    cornerColumnX_.push_back(PanoramaPointOfDirection(direction, width, height).x);
  }
}

void TFaceAreaSamples::MakeCorners(int y, std::vector<TCorner>& corners) const {
  corners.resize(static_cast<std::size_t>(faceSize_) + 1);
  const double t = FacePlaneOfPixels(y, faceSize_);
  // Each corner's angles from those of the one before it along the row.
  TDirection previous;
  TAngles previousAngles;
  for (int column = 0; column <= faceSize_; ++column) {
    const auto at = static_cast<std::size_t>(column);
    const double s = FacePlaneOfPixels(column, faceSize_);
    const TDirection direction = DirectionOfFace(face_, s, t);
    const TAngles angles =
        column == 0 ? AnglesOf(direction) : AnglesNear(direction, previous, previousAngles);
    // A side face's longitudes are its columns'.
    const double x = side_ ? cornerColumnX_[at] : (angles.longitude / (2 * kPi) + 0.5) * width_;
    corners[at].point = {x, (0.5 - angles.latitude / kPi) * height_};
    corners[at].weight = SolidAngleDensity(s, t);
    previous = direction;
    previousAngles = angles;
  }
}

bool TFaceAreaSamples::BetweenCorners(int x, int y) const {
  if (!turn_.none) return false;
  if (side_) return true;
  // On the top and bottom faces longitude turns about the face's centre, the pole: a pixel R
  // face pixels from it spans some 1 / R radians of longitude, and its corners' longitudes
  // bend across it by some 1 / (8 R^2), an eighth of 1 / R of its span: a hundredth from 12
  // pixels on.
  const double fromCentreX = x + 0.5 - faceSize_ / 2.0;
  const double fromCentreY = y + 0.5 - faceSize_ / 2.0;
  return fromCentreX * fromCentreX + fromCentreY * fromCentreY >= 144;
}

void TFaceAreaSamples::SamplesBetweenCorners(int x, std::vector<TPanoramaSample>& samples) const {
  const auto at = static_cast<std::size_t>(x);
  const TPanoramaPoint corner = above_[at].point;
  // Columns taken the short way round from the first corner, across longitude 180 degrees.
  const auto fromCorner = [&](TPanoramaPoint point) {
    const double half = width_ / 2.0;
    if (point.x - corner.x > half) point.x -= width_;
    if (point.x - corner.x < -half) point.x += width_;
    return TPanoramaPoint{point.x - corner.x, point.y - corner.y};
  };
  const TPanoramaPoint acrossS = fromCorner(above_[at + 1].point);
  const TPanoramaPoint acrossT = fromCorner(below_[at].point);
  const TPanoramaPoint far = fromCorner(below_[at + 1].point);
  const TPanoramaPoint twist{far.x - acrossS.x - acrossT.x, far.y - acrossS.y - acrossT.y};
  const double weight = above_[at].weight;
  const double weightAcrossS = above_[at + 1].weight - weight;
  const double weightAcrossT = below_[at].weight - weight;
  const double weightTwist = below_[at + 1].weight - weight - weightAcrossS - weightAcrossT;
  // The pixel's steps in the panorama, the mean of its two edges each way.
  const auto length = [](TPanoramaPoint step) {
    return std::sqrt(step.x * step.x + step.y * step.y);
  };
  const TPanoramaPoint otherS{far.x - acrossT.x, far.y - acrossT.y};
  const TPanoramaPoint otherT{far.x - acrossS.x, far.y - acrossS.y};
  const int alongS =
      std::min(AreaSampleCount((length(acrossS) + length(otherS)) / 2), kMaxFootprintSamples);
  const int alongT =
      std::min(AreaSampleCount((length(acrossT) + length(otherT)) / 2), kMaxFootprintSamples);
  for (int across = 0; across < alongT; ++across) {
    const double v = (across + 0.5) / alongT;
    for (int along = 0; along < alongS; ++along) {
      const double u = (along + 0.5) / alongS;
      const double uv = u * v;
      samples.push_back({{corner.x + u * acrossS.x + v * acrossT.x + uv * twist.x,
                          corner.y + u * acrossS.y + v * acrossT.y + uv * twist.y},
                         weight + u * weightAcrossS + v * weightAcrossT + uv * weightTwist});
    }
  }
}

void TFaceAreaSamples::SamplesAroundCentre(int x, int y,
                                           std::vector<TPanoramaSample>& samples) const {
  const TFootprintGrid grid = FootprintGrid(face_, faceSize_, x, y, width_, height_, turn_);
  const TFaceAxes axes = FaceAxes(face_);
  const double sCentre = FacePixelCentre(x, faceSize_);
  const double tCentre = FacePixelCentre(y, faceSize_);
  const TDirection centre = turn_(DirectionOfFace(face_, sCentre, tCentre));
  const TDirection right = turn_(axes.right);
  const TDirection up = turn_(axes.up);
  const TAngles centreAngles = AnglesOf(centre);
  for (int across = 0; across < grid.alongT; ++across) {
    const double t = FacePlaneOfPixels(y + (across + 0.5) / grid.alongT, faceSize_);
    for (int along = 0; along < grid.alongS; ++along) {
      const double s = FacePlaneOfPixels(x + (along + 0.5) / grid.alongS, faceSize_);
      const double ds = s - sCentre;
      const double dt = t - tCentre;
      const TDirection d{centre.x + ds * right.x - dt * up.x, centre.y + ds * right.y - dt * up.y,
                         centre.z + ds * right.z - dt * up.z};
      const TAngles angles = AnglesNear(d, centre, centreAngles);
      samples.push_back(
          {{(angles.longitude / (2 * kPi) + 0.5) * width_, (0.5 - angles.latitude / kPi) * height_},
           SolidAngleDensity(s, t)});
    }
  }
}

void TFaceAreaSamples::Samples(int x, int y, std::vector<TPanoramaSample>& samples) {
  samples.clear();
  if (!BetweenCorners(x, y)) {
    SamplesAroundCentre(x, y, samples);
    return;
  }
  if (y != row_) {
    if (y == row_ + 1) {
      std::swap(above_, below_);
    } else {
      MakeCorners(y, above_);
    }
    MakeCorners(y + 1, below_);
    row_ = y;
  }
  SamplesBetweenCorners(x, samples);
}

double TPanoramaFrame::Longitude(int column) const {
  return LongitudeAt(area.left + column + 0.5, FullWidth());
}

double TPanoramaFrame::Latitude(int row) const {
  return LatitudeAt(area.top + row + 0.5, FullHeight());
}

double TPanoramaFrame::LongitudeStep() const {
  return 2 * kPi / FullWidth();
}

double TPanoramaFrame::LatitudeStep() const {
  return kPi / FullHeight();
}

void PanoramaTapsOfFacePixel(TSampleFilter filter, TCubeFace face, int faceSize, int x, int y,
                             int width, int height, std::vector<TPanoramaTap>& taps) {
  PanoramaTapsOfFacePixel(filter, face, faceSize, x, y, WholePanorama(width, height), TRotation{},
                          taps);
}

void PanoramaTapsOfFacePixel(TSampleFilter filter, TCubeFace face, int faceSize, int x, int y,
                             const TPanoramaFrame& panorama, const TRotation& turn,
                             std::vector<TPanoramaTap>& taps) {
  const double s = FacePixelCentre(x, faceSize);
  const double t = FacePixelCentre(y, faceSize);
  const TPanoramaPoint point = PanoramaPointOfDirection(
      turn(DirectionOfFace(face, s, t)), panorama.FullWidth(), panorama.FullHeight());
  const TPointTaps around = PanoramaTapsOfPoint(filter, point, panorama);
  taps.assign(around.taps.begin(), around.taps.begin() + around.count);
}

TPointTaps PanoramaTapsOfPoint(TSampleFilter filter, TPanoramaPoint point,
                               const TPanoramaFrame& panorama) {
  const int width = panorama.FullWidth();
  const int height = panorama.FullHeight();
  TPointTaps around;
  if (filter == TSampleFilter::Nearest) {
    around.taps[0] = NearestPanoramaTap(point, width, height);
    around.count = 1;
  } else {
    around.taps = BilinearPanoramaTaps(point, width, height);
    around.count = 4;
  }
  if (panorama.area.IsWhole()) return around;
  // The whole panorama's pixels into the picture's, leaving out those beyond it.
  int kept = 0;
  for (int index = 0; index < around.count; ++index) {
    TPanoramaTap tap = around.taps[static_cast<std::size_t>(index)];
    tap.column = WrappedColumn(std::int64_t{tap.column} - panorama.area.left, width);
    tap.row -= panorama.area.top;
    if (tap.column >= panorama.width || tap.row < 0 || tap.row >= panorama.height) continue;
    around.taps[static_cast<std::size_t>(kept++)] = tap;
  }
  around.count = kept;
  return around;
}
