#include "projection/SphereSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "pictures/Parallel.h"

namespace {

// Face pixel (x, y) of `view` read at cell position TurnIntoCell((x, y), p, turns) instead.
TFaceView ViewThroughCell(const TFaceView& view, std::int64_t p, int turns) {
  const auto offset = [&](std::int64_t u, std::int64_t v) {
    const TCellPoint face = TurnOutOfCell({u, v}, p, turns);
    return face.x * view.stepX + face.y * view.stepY;
  };
  const std::ptrdiff_t origin = offset(0, 0);
  return {view.origin + origin, offset(1, 0) - origin, offset(0, 1) - origin};
}

struct TColourSum {
  float blue = 0;
  float green = 0;
  float red = 0;

  void Add(const std::uint8_t* pixel, float weight) {
    blue += weight * pixel[0];
    green += weight * pixel[1];
    red += weight * pixel[2];
  }
  void Add(const TColourSum& other, float weight) {
    blue += weight * other.blue;
    green += weight * other.green;
    red += weight * other.red;
  }
};

std::uint8_t Rounded(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}

void Store(const TColourSum& sum, float scale, std::uint8_t* target) {
  target[0] = Rounded(sum.blue * scale);
  target[1] = Rounded(sum.green * scale);
  target[2] = Rounded(sum.red * scale);
}

TColourSum Bilinear(const TCubeFaces& faces, const TDirection& direction) {
  const int p = faces.FaceSize();
  TColourSum sum;
  for (const TBilinearTap& tap : BilinearTaps(FacePointOfDirection(direction, p), p)) {
    sum.Add(faces.View(tap.pixel.face).Pixel(tap.pixel.x, tap.pixel.y), tap.weight);
  }
  return sum;
}

}  // namespace

TSphereSampler::TSphereSampler(const TCubeFaces& faces, TSampleFilter filter, int sphereWidth,
                               int sphereHeight)
    : faces_(faces),
      filter_(filter),
      width_(std::max(sphereWidth, 0)),
      height_(std::max(sphereHeight, 0)) {
  if (faces.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  if (filter == TSampleFilter::Nearest) {
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      cellViews_[static_cast<std::size_t>(index)] =
          ViewThroughCell(faces.View(face), faces.FaceSize(), WindowLayout().Cell(face).turns);
    }
    nearest_ = std::make_unique<TProjectionRows>(faces.FaceSize(), width_, height_);
    return;
  }
  sinLongitude_.resize(static_cast<std::size_t>(width_));
  cosLongitude_.resize(static_cast<std::size_t>(width_));
  for (int column = 0; column < width_; ++column) {
    const double longitude = PanoramaLongitude(column, width_);
    sinLongitude_[static_cast<std::size_t>(column)] = std::sin(longitude);
    cosLongitude_[static_cast<std::size_t>(column)] = std::cos(longitude);
  }
}

TSphereSampler::~TSphereSampler() = default;

void TSphereSampler::SampleRow(int row, std::span<std::uint8_t> bgr) const {
  if (row < 0 || row >= height_ || faces_.FaceSize() <= 0) return;
  if (bgr.size() < static_cast<std::size_t>(width_) * 3) return;
  switch (filter_) {
    case TSampleFilter::Nearest:
      NearestRow(row, bgr);
      return;
    case TSampleFilter::Bilinear:
      BilinearRow(row, bgr);
      return;
    case TSampleFilter::Area:
      AreaRow(row, bgr);
      return;
  }
}

void TSphereSampler::NearestRow(int row, std::span<std::uint8_t> bgr) const {
  const int p = faces_.FaceSize();
  const TCubeLayout& window = WindowLayout();
  // The face in each cell of the window layout's grid, or none.
  std::array<int, 10> faceOfCell{};
  faceOfCell.fill(-1);
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const TLayoutCell& cell = window.Cell(static_cast<TCubeFace>(index));
    faceOfCell[static_cast<std::size_t>(cell.row * window.columns + cell.column)] = index;
  }
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(width_));
  nearest_->Evaluate(row, sources);
  for (int column = 0; column < width_; ++column) {
    const TSourcePosition source = sources[static_cast<std::size_t>(column)];
    if (!source.HasSource()) continue;
    const int cellColumn = source.x / p;
    const int cellRow = source.y / p;
    const int face = faceOfCell[static_cast<std::size_t>(cellRow * window.columns + cellColumn)];
    const std::uint8_t* pixel = cellViews_[static_cast<std::size_t>(face)].Pixel(
        source.x - cellColumn * p, source.y - cellRow * p);
    std::memcpy(bgr.data() + static_cast<std::size_t>(column) * 3, pixel, 3);
  }
}

void TSphereSampler::BilinearRow(int row, std::span<std::uint8_t> bgr) const {
  const double latitude = PanoramaLatitude(row, height_);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const TColourSum sum = Bilinear(
        faces_,
        DirectionOfAngles(sinLongitude_[index], cosLongitude_[index], sinLatitude, cosLatitude));
    Store(sum, 1.0f, bgr.data() + index * 3);
  }
}

void TSphereSampler::AreaRow(int row, std::span<std::uint8_t> bgr) const {
  const int p = faces_.FaceSize();
  const double longitudeStep = 2 * std::numbers::pi / width_;
  const double latitudeStep = std::numbers::pi / height_;
  const double latitude = PanoramaLatitude(row, height_);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  std::vector<double> sinAlong;
  std::vector<double> cosAlong;
  std::vector<float> tentAlong;
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const double longitude = PanoramaLongitude(column, width_);
    const TFacePoint centre = FacePointOfDirection(
        DirectionOfAngles(sinLongitude_[index], cosLongitude_[index], sinLatitude, cosLatitude), p);
    const TFootprintSamples samples =
        AreaSamples(centre, p, cosLatitude, longitudeStep, latitudeStep);
    // The samples cover twice the footprint in each direction, weighted by a tent that falls
    // from the pixel's centre to the neighbouring pixels' centres: every point of the sphere
    // counts as much as in a mean over the footprint, spread over the neighbouring pixels,
    // and a pattern finer than the panorama fades out instead of beating with the
    // footprint's edges. Each row of samples also counts with the width of the sphere's band
    // it stands for, the cosine of its latitude.
    const int alongLongitude = 2 * samples.alongLongitude;
    const int alongLatitude = 2 * samples.alongLatitude;
    sinAlong.resize(static_cast<std::size_t>(alongLongitude));
    cosAlong.resize(static_cast<std::size_t>(alongLongitude));
    tentAlong.resize(static_cast<std::size_t>(alongLongitude));
    for (int step = 0; step < alongLongitude; ++step) {
      const double offset = (step + 0.5) / alongLongitude * 2 - 1;
      const double sampleLongitude = longitude + offset * longitudeStep;
      sinAlong[static_cast<std::size_t>(step)] = std::sin(sampleLongitude);
      cosAlong[static_cast<std::size_t>(step)] = std::cos(sampleLongitude);
      tentAlong[static_cast<std::size_t>(step)] = static_cast<float>(1 - std::abs(offset));
    }
    TColourSum sum;
    double totalWeight = 0;
    for (int step = 0; step < alongLatitude; ++step) {
      const double offset = (step + 0.5) / alongLatitude * 2 - 1;
      const double sampleLatitude = latitude + offset * latitudeStep;
      const double sinSample = std::sin(sampleLatitude);
      const double cosSample = std::cos(sampleLatitude);
      TColourSum band;
      float bandWeight = 0;
      for (int along = 0; along < alongLongitude; ++along) {
        const float tent = tentAlong[static_cast<std::size_t>(along)];
        band.Add(Bilinear(faces_, DirectionOfAngles(sinAlong[static_cast<std::size_t>(along)],
                                                    cosAlong[static_cast<std::size_t>(along)],
                                                    sinSample, cosSample)),
                 tent);
        bandWeight += tent;
      }
      const double weight = std::max(cosSample, 0.0) * (1 - std::abs(offset));
      sum.Add(band, static_cast<float>(weight));
      totalWeight += weight * bandWeight;
    }
    Store(sum, totalWeight > 0 ? static_cast<float>(1 / totalWeight) : 0.0f,
          bgr.data() + index * 3);
  }
}

void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads) {
  if (sphere.BitsPerPixel() != 24 || !sphere.HasStore()) return;
  const int rows = std::min(sampler.Height(), sphere.Height());
  const int columns = std::min(sampler.Width(), sphere.Width());
  if (rows <= 0 || columns <= 0) return;
  const std::span<std::uint8_t> store = sphere.MutableStore();
  const std::size_t rowLength = sphere.RowLength();
  const auto sampled = static_cast<std::size_t>(columns) * 3;
  const bool direct = columns == sampler.Width();
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 std::vector<std::uint8_t> wide;
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line =
                       store.data() +
                       (static_cast<std::size_t>(sphere.Height()) - 1 - row) * rowLength;
                   if (direct) {
                     sampler.SampleRow(static_cast<int>(row), {line, sampled});
                     continue;
                   }
                   // The sphere is narrower than the sampler's rows: the nearest filter keeps
                   // the pixels it does not take, so the row starts as the bitmap's.
                   wide.assign(static_cast<std::size_t>(sampler.Width()) * 3, 0);
                   std::memcpy(wide.data(), line, sampled);
                   sampler.SampleRow(static_cast<int>(row), wide);
                   std::memcpy(line, wide.data(), sampled);
                 }
               });
}
