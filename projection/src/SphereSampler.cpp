/*
 * Fills one row at a time of a panorama picture with samples taken from the six faces of a cube.
 * The constructor prepares the tables its filter needs, and SampleRow checks its arguments, then
 * picks the row function by the filter and by whether nearest_ was made. One nearest path looks up
 * positions in the window layout; the exact nearest and the bilinear paths cut the row into runs
 * of columns, let the row kernels find face points for a run, then read the pixels through face
 * views. The row functions are const and keep their scratch data local.
 */
#include "projection/SphereSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SampledColours.h"

namespace {

// Face pixel (x, y) of `view` read at cell position TurnIntoCell((x, y), p, turns) instead.
template <class T, int C>
TFaceViewOf<T, C> ViewThroughCell(const TFaceViewOf<T, C>& view, std::int64_t p, int turns) {
  // How far from view.origin the pixel shown at cell position (u, v) lies. Three of these describe
  // the whole turned view, which holds because a turn moves every step in u, or in v, by the same
  // amount. With p = 4, stepX = 3 and stepY = 12, a turn taking (u, v) to (3 - v, u) gives origin
  // 9 and steps 12 and -3.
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
  // Leaves the tables empty. A zero width still passes SampleRow's row test, but the column loops
  // then have nothing to run over.
  if (faces.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  if (filter == TSampleFilter::Nearest && nearest == TNearestGeometry::Window) {
    const TCubeLayout& window = WindowLayout();
    // Cells that hold no face stay -1. NearestRow doesn't test for that, so it relies on each
    // position with a source lying in a face's cell.
    faceOfCell_.fill(-1);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      const TLayoutCell& cell = window.Cell(face);
      cellViews_[static_cast<std::size_t>(index)] =
          ViewThroughCell(faces.View(face), faces.FaceSize(), cell.turns);
      faceOfCell_[static_cast<std::size_t>(cell.row * window.columns + cell.column)] = index;
    }
    // Gets only the sizes, so frame_'s angles and turn_ play no part in this geometry. That
    // nearest_ is set is also what sends SampleRow to NearestRow, which needs no longitude tables.
    nearest_ = std::make_unique<TProjectionRows>(faces.FaceSize(), width_, height_);
    return;
  }
  // The reduction follows the frame's full size, not width_ and height_, the size of the picture
  // being sampled.
  if (filter == TSampleFilter::Area) {
    MakeLevels(faces, AreaReduction(faceSize_, frame_.FullWidth(), frame_.FullHeight()), false);
  }
  // One entry a column; ForEachColumnRun takes the row's length from these tables.
  ColumnLongitudes(frame_, sinLongitude_, cosLongitude_);
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::~TSphereSamplerOf() = default;

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::SampleRow(int row, std::span<TSampled> samples) const {
  if (row < 0 || row >= height_ || faces_.FaceSize() <= 0) return;
  // A span too short for the row is left untouched: 1000 columns of 3 channels need 3000 values.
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
void TSphereSamplerOf<T, C>::NearestRow(int row, std::span<TSampled> samples) const {
  const int p = faces_.FaceSize();
  const int columns = WindowLayout().columns;
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(width_));
  nearest_->Evaluate(row, sources);
  for (int column = 0; column < width_; ++column) {
    const TSourcePosition source = sources[static_cast<std::size_t>(column)];
    // A column without a source keeps what the caller had in samples.
    if (!source.HasSource()) continue;
    // With p = 512, source (1300, 600) falls in cell column 2, row 1, at (276, 88) within the
    // cell; the cell's view undoes the turn.
    const int cellColumn = source.x / p;
    const int cellRow = source.y / p;
    const int face = faceOfCell_[static_cast<std::size_t>(cellRow * columns + cellColumn)];
    const T* pixel = cellViews_[static_cast<std::size_t>(face)].Pixel(source.x - cellColumn * p,
                                                                      source.y - cellRow * p);
    CopyPixel<T, C>(pixel, samples.data() + static_cast<std::size_t>(column) * C);
  }
}

namespace {

// Columns taken at once: their face points stay in the first level of cache.
constexpr std::size_t kColumnsAtOnce = 256;

// Calls atColumns(directions, first) for the row's columns, kColumnsAtOnce at a time: the
// directions of columns [first, first + directions.count).
template <typename AtColumns>
void ForEachColumnRun(const TPanoramaFrame& frame, const TRotation& turn, int row,
                      const std::vector<double>& sinLongitude,
                      const std::vector<double>& cosLongitude, const AtColumns& atColumns) {
  const double latitude = frame.Latitude(row);
  TRowDirections directions;
  directions.sinLatitude = std::sin(latitude);
  directions.cosLatitude = std::cos(latitude);
  // Points at the caller's turn, so directions must not outlive this call. The kernels skip the
  // rotation when the turn is none.
  directions.turn = &turn;
  // 1000 columns make runs starting at 0, 256, 512 and 768, the last of 232. No count exceeds
  // kColumnsAtOnce, the size of the callers' arrays.
  for (std::size_t first = 0; first < sinLongitude.size(); first += kColumnsAtOnce) {
    directions.sinLongitude = sinLongitude.data() + first;
    directions.cosLongitude = cosLongitude.data() + first;
    directions.count = std::min(kColumnsAtOnce, sinLongitude.size() - first);
    atColumns(directions, first);
  }
}

// Indexed by the face's number, as the kernels return it, so that the pixel loops need no call to
// View.
template <class T, int C>
std::array<TFaceViewOf<T, C>, kCubeFaceCount> ViewsOf(const TCubeFacesOf<T, C>& faces) {
  std::array<TFaceViewOf<T, C>, kCubeFaceCount> views;
  for (std::size_t face = 0; face < views.size(); ++face) {
    views[face] = faces.View(static_cast<TCubeFace>(face));
  }
  return views;
}

}  // namespace

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::ExactNearestRow(int row, std::span<TSampled> samples) const {
  const int p = faces_.FaceSize();
  const auto views = ViewsOf(faces_);
  // Left uninitialised: the kernel writes the first directions.count entries of a run, and only
  // those are read.
  std::array<std::int32_t, kColumnsAtOnce> face;
  std::array<std::int32_t, kColumnsAtOnce> x;
  std::array<std::int32_t, kColumnsAtOnce> y;
  ForEachColumnRun(
      frame_, turn_, row, sinLongitude_, cosLongitude_,
      [&](const TRowDirections& directions, std::size_t first) {
        NearestPixelsOfRow(directions, p, face.data(), x.data(), y.data());
        TSampled* target = samples.data() + first * C;
        for (std::size_t column = 0; column < directions.count; ++column, target += C) {
          const TFaceViewOf<T, C>& view = views[static_cast<std::size_t>(face[column])];
          // Needs no bounds test, as the kernel clamps both indices to 0 to p - 1.
          CopyPixel<T, C>(view.Pixel(x[column], y[column]), target);
        }
      });
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::BilinearRow(int row, std::span<TSampled> samples) const {
  const int p = faces_.FaceSize();
  const auto views = ViewsOf(faces_);
  std::array<std::int32_t, kColumnsAtOnce> face;
  std::array<double, kColumnsAtOnce> x;
  std::array<double, kColumnsAtOnce> y;
  std::array<std::int32_t, kColumnsAtOnce> left;
  std::array<std::int32_t, kColumnsAtOnce> top;
  std::array<std::array<float, kColumnsAtOnce>, 4> weights;
  std::array<std::uint8_t, kColumnsAtOnce> inside;
  // The weights go top left, top right, bottom left, bottom right, the order BilinearOfPixels
  // takes them in. Each run overwrites the same arrays.
  const TBilinearCorners corners{
      face.data(),       x.data(),          y.data(),          left.data(),       top.data(),
      weights[0].data(), weights[1].data(), weights[2].data(), weights[3].data(), inside.data()};
  ForEachColumnRun(
      frame_, turn_, row, sinLongitude_, cosLongitude_,
      [&](const TRowDirections& directions, std::size_t first) {
        BilinearCornersOfRow(directions, p, corners);
        TSampled* target = samples.data() + first * C;
        for (std::size_t column = 0; column < directions.count; ++column, target += C) {
          const auto onFace = static_cast<TCubeFace>(face[column]);
          // With p = 512, x = 300.25 gives left 299 and 0.75 toward the right, inside; x = 511.7
          // gives left 511, whose right neighbour 512 is off the face. BilinearAt repeats this
          // test on the same point, so it goes on to BilinearTaps.
          if (!inside[column]) {
            // Across an edge of the face: the pixels of the faces beside it.
            StoreSum(BilinearAt(faces_, {onFace, x[column], y[column]}), 1.0f, target);
            continue;
          }
          const TFaceViewOf<T, C>& view = views[static_cast<std::size_t>(onFace)];
          StoreSum(BilinearOfPixels(view, view.Pixel(left[column], top[column]), weights[0][column],
                                    weights[1][column], weights[2][column], weights[3][column]),
                   1.0f, target);
        }
      });
}

// The members are defined in this source file, so each sample type and channel count used
// elsewhere must be instantiated here. The semicolon is part of the macro because the lists expand
// it repeatedly.
#define CUBESPHERE_SAMPLER_OF(T, C) template class TSphereSamplerOf<T, C>;
// No pair may stand in both lists, as a template may be explicitly instantiated only once.
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_SAMPLER_OF)
CUBESPHERE_FOR_EACH_LINEAR_FACE_KIND(CUBESPHERE_SAMPLER_OF)
