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

TFootprintGrid FootprintGrid(double s, double t, int faceSize, int width, int height) {
  // Panorama pixels per radian along the equator, the finer of the two directions.
  const double density = std::max(width / (2 * kPi), height / kPi);
  const TFacePixelArc arc = FacePixelArc(s, t, faceSize);
  // Two samples per panorama pixel: at one, a pattern as fine as the pixels beats with the
  // samples instead of averaging out.
  const auto count = [&](double span) {
    const double samples = std::ceil(2 * span * density);
    return static_cast<int>(std::clamp(samples, 1.0, double{kMaxFootprintSamples}));
  };
  return {count(arc.alongS), count(arc.alongT)};
}

namespace {

// The mean over face pixel (x, y)'s footprint on the sphere, the panorama point of a position
// (s, t) on the face given by pointOf: samples on a regular grid across the pixel, each read
// bilinearly and weighted by the solid angle it stands for.
template <typename PointOf>
void AreaTaps(int faceSize, int x, int y, int width, int height, const PointOf& pointOf,
              std::vector<TPanoramaTap>& taps) {
  const double s = FacePixelCentre(x, faceSize);
  const double t = FacePixelCentre(y, faceSize);
  const TFootprintGrid grid = FootprintGrid(s, t, faceSize, width, height);
  const double left = FacePlaneOfPixels(x, faceSize);
  const double top = FacePlaneOfPixels(y, faceSize);
  const double step = 2.0 / faceSize;
  double total = 0;
  for (int across = 0; across < grid.alongT; ++across) {
    const double sampleT = top + (across + 0.5) * step / grid.alongT;
    for (int along = 0; along < grid.alongS; ++along) {
      const double sampleS = left + (along + 0.5) * step / grid.alongS;
      const double weight = SolidAngleDensity(sampleS, sampleT);
      total += weight;
      for (TPanoramaTap tap : BilinearPanoramaTaps(pointOf(sampleS, sampleT), width, height)) {
        tap.weight *= weight;
        taps.push_back(tap);
      }
    }
  }
  for (TPanoramaTap& tap : taps) tap.weight /= total;
}

}  // namespace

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
  taps.clear();
  const int width = panorama.FullWidth();
  const int height = panorama.FullHeight();
  const auto pointOf = [&](double s, double t) {
    return PanoramaPointOfDirection(turn(DirectionOfFace(face, s, t)), width, height);
  };
  const double s = FacePixelCentre(x, faceSize);
  const double t = FacePixelCentre(y, faceSize);
  if (filter != TSampleFilter::Area) {
    const TPointTaps around = PanoramaTapsOfPoint(filter, pointOf(s, t), panorama);
    taps.assign(around.taps.begin(), around.taps.begin() + around.count);
    return;
  }
  AreaTaps(faceSize, x, y, width, height, pointOf, taps);
  if (panorama.area.IsWhole()) return;
  // The whole panorama's pixels into the picture's, leaving out those beyond it.
  std::erase_if(taps, [&](TPanoramaTap& tap) {
    tap.column = WrappedColumn(std::int64_t{tap.column} - panorama.area.left, width);
    tap.row -= panorama.area.top;
    return tap.column >= panorama.width || tap.row < 0 || tap.row >= panorama.height;
  });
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
