#include "projection/SphereSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SampledColours.h"

namespace {

// Face pixel (x, y) of `view` read at cell position TurnIntoCell((x, y), p, turns) instead.
template <class T, int C>
TFaceViewOf<T, C> ViewThroughCell(const TFaceViewOf<T, C>& view, std::int64_t p, int turns) {
  const auto offset = [&](std::int64_t u, std::int64_t v) {
    const TCellPoint face = TurnOutOfCell({u, v}, p, turns);
    return face.x * view.stepX + face.y * view.stepY;
  };
  const std::ptrdiff_t origin = offset(0, 0);
  return {view.origin + origin, offset(1, 0) - origin, offset(0, 1) - origin};
}

}  // namespace

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces& faces,
                                                                   TSampleFilter filter,
                                                                   int sphereWidth,
                                                                   int sphereHeight)
    : TSphereSamplerOf(faces, filter, WholePanorama(sphereWidth, sphereHeight), TRotation{},
                       TNearestGeometry::Window) {}

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces& faces,
                                                                   TSampleFilter filter,
                                                                   const TPanoramaFrame& frame,
                                                                   const TRotation& turn,
                                                                   TNearestGeometry nearest)
    : faces_(faces),
      faceSize_(faces.FaceSize()),
      filter_(filter),
      frame_(frame),
      turn_(turn),
      width_(std::max(frame.width, 0)),
      height_(std::max(frame.height, 0)) {
  if (faces.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  if (filter == TSampleFilter::Nearest && nearest == TNearestGeometry::Window) {
    const TCubeLayout& window = WindowLayout();
    faceOfCell_.fill(-1);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      const TLayoutCell& cell = window.Cell(face);
      cellViews_[static_cast<std::size_t>(index)] =
          ViewThroughCell(faces.View(face), faces.FaceSize(), cell.turns);
      faceOfCell_[static_cast<std::size_t>(cell.row * window.columns + cell.column)] = index;
    }
    nearest_ = std::make_unique<TProjectionRows>(faces.FaceSize(), width_, height_);
    return;
  }
  if (filter == TSampleFilter::Area) {
    MakeLevels(faces, AreaReduction(faceSize_, frame_.FullWidth(), frame_.FullHeight()), false);
  }
  ColumnLongitudes(frame_, sinLongitude_, cosLongitude_);
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::~TSphereSamplerOf() = default;

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::SampleRow(int row, std::span<T> samples) const {
  if (row < 0 || row >= height_ || faces_.FaceSize() <= 0) return;
  if (samples.size() < static_cast<std::size_t>(width_) * C) return;
  switch (filter_) {
    case TSampleFilter::Nearest:
      if (nearest_) {
        NearestRow(row, samples);
      } else {
        ExactNearestRow(row, samples);
      }
      return;
    case TSampleFilter::Bilinear:
      BilinearRow(row, samples);
      return;
    case TSampleFilter::Area:
      AreaRow(row, samples);
      return;
  }
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::NearestRow(int row, std::span<T> samples) const {
  const int p = faces_.FaceSize();
  const int columns = WindowLayout().columns;
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(width_));
  nearest_->Evaluate(row, sources);
  for (int column = 0; column < width_; ++column) {
    const TSourcePosition source = sources[static_cast<std::size_t>(column)];
    if (!source.HasSource()) continue;
    const int cellColumn = source.x / p;
    const int cellRow = source.y / p;
    const int face = faceOfCell_[static_cast<std::size_t>(cellRow * columns + cellColumn)];
    const T* pixel = cellViews_[static_cast<std::size_t>(face)].Pixel(source.x - cellColumn * p,
                                                                      source.y - cellRow * p);
    std::memcpy(samples.data() + static_cast<std::size_t>(column) * C, pixel, sizeof(T) * C);
  }
}

namespace {

// Calls atPixel(index, direction) for each column of a panorama row: the direction of the
// pixel's centre, turned.
template <typename AtPixel>
void ForEachDirection(const TPanoramaFrame& frame, const TRotation& turn, int row,
                      const std::vector<double>& sinLongitude,
                      const std::vector<double>& cosLongitude, const AtPixel& atPixel) {
  const double latitude = frame.Latitude(row);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  for (std::size_t index = 0; index < sinLongitude.size(); ++index) {
    atPixel(index, turn(DirectionOfAngles(sinLongitude[index], cosLongitude[index], sinLatitude,
                                          cosLatitude)));
  }
}

}  // namespace

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::ExactNearestRow(int row, std::span<T> samples) const {
  ForEachDirection(frame_, turn_, row, sinLongitude_, cosLongitude_,
                   [&](std::size_t index, const TDirection& direction) {
                     std::memcpy(samples.data() + index * C, NearestPixel(faces_, direction),
                                 sizeof(T) * C);
                   });
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::BilinearRow(int row, std::span<T> samples) const {
  ForEachDirection(frame_, turn_, row, sinLongitude_, cosLongitude_,
                   [&](std::size_t index, const TDirection& direction) {
                     StoreSum(Bilinear(faces_, direction), 1.0f, samples.data() + index * C);
                   });
}

#define CUBESPHERE_SAMPLER_OF(T, C) template class TSphereSamplerOf<T, C>;
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_SAMPLER_OF)
