/*
 * Produces a panorama row by row from the pixels of six cube faces. The constructor prepares what
 * the chosen filter needs, and SampleRow then picks the matching row method. Nearest sampling in
 * window geometry looks its pixels up through a table of source positions in the window's layout,
 * while exact nearest and bilinear sampling turn each pixel's longitude and latitude into a
 * direction and read the faces there.
 */
#include "projection/SphereSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SampledColours.h"

namespace {

// Face pixel (x, y) of `view` read at cell position TurnIntoCell((x, y), p, turns) instead.
TFaceView ViewThroughCell(const TFaceView& view, std::int64_t p, int turns) {
  const auto offset = [&](std::int64_t u, std::int64_t v) {
    const TCellPoint face = TurnOutOfCell({u, v}, p, turns);
    return face.x * view.stepX + face.y * view.stepY;
  };
  // Three points fix the whole mapping, as a turn keeps pixel steps constant. If cell (0, 0) is
  // face pixel (0, 3) and cell (1, 0) is (0, 2), the new origin lies 3 stepY further on and the
  // new stepX is -stepY.
  const std::ptrdiff_t origin = offset(0, 0);
  return {view.origin + origin, offset(1, 0) - origin, offset(0, 1) - origin};
}

}  // namespace

TSphereSampler::TSphereSampler(const TCubeFaces& faces, TSampleFilter filter, int sphereWidth,
                               int sphereHeight)
    : TSphereSampler(faces, filter, WholePanorama(sphereWidth, sphereHeight), TRotation{},
                     TNearestGeometry::Window) {}

TSphereSampler::TSphereSampler(const TCubeFaces& faces, TSampleFilter filter,
                               const TPanoramaFrame& frame, const TRotation& turn,
                               TNearestGeometry nearest)
    : faces_(faces),
      faceSize_(faces.FaceSize()),
      filter_(filter),
      frame_(frame),
      turn_(turn),
      width_(std::max(frame.width, 0)),
      height_(std::max(frame.height, 0)) {
  if (faces.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  // This branch uses only the frame's width and height; the turn has no effect on it. It returns
  // before the longitudes are computed, and a set nearest_ is what sends SampleRow to NearestRow.
  if (filter == TSampleFilter::Nearest && nearest == TNearestGeometry::Window) {
    const TCubeLayout& window = WindowLayout();
    faceOfCell_.fill(-1);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      const TLayoutCell& cell = window.Cell(face);
      // The views point into the pixels of `faces`, which must stay in place while the sampler is
      // used.
      cellViews_[static_cast<std::size_t>(index)] =
          ViewThroughCell(faces.View(face), faces.FaceSize(), cell.turns);
      // Cells are numbered row by row, and NearestRow must number them the same way. Cells without
      // a face keep -1.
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

TSphereSampler::~TSphereSampler() = default;

void TSphereSampler::SampleRow(int row, std::span<std::uint8_t> bgr) const {
  if (row < 0 || row >= height_ || faces_.FaceSize() <= 0) return;
  // Too short a span is left untouched rather than partly filled: a width of 100 needs 300 bytes.
  if (bgr.size() < static_cast<std::size_t>(width_) * 3) return;
  switch (filter_) {
    case TSampleFilter::Nearest:
      if (nearest_) {
        NearestRow(row, bgr);
      } else {
        ExactNearestRow(row, bgr);
      }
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
  const int columns = WindowLayout().columns;
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(width_));
  nearest_->Evaluate(row, sources);
  for (int column = 0; column < width_; ++column) {
    const TSourcePosition source = sources[static_cast<std::size_t>(column)];
    // A pixel without a source keeps the bytes the caller put there, which ProjectInBands relies
    // on.
    if (!source.HasSource()) continue;
    // With p = 512 and 4 columns, source (1100, 600) is in cell column 2, row 1, so entry 6, at
    // pixel (76, 88) of that cell.
    const int cellColumn = source.x / p;
    const int cellRow = source.y / p;
    const int face = faceOfCell_[static_cast<std::size_t>(cellRow * columns + cellColumn)];
    const std::uint8_t* pixel = cellViews_[static_cast<std::size_t>(face)].Pixel(
        source.x - cellColumn * p, source.y - cellRow * p);
    std::memcpy(bgr.data() + static_cast<std::size_t>(column) * 3, pixel, 3);
  }
}

namespace {

// Calls atPixel(index, direction) for each column of a panorama row: the direction of the
// pixel's centre, turned.
template <typename AtPixel>
void ForEachDirection(const TPanoramaFrame& frame, const TRotation& turn, int row,
                      const std::vector<double>& sinLongitude,
                      const std::vector<double>& cosLongitude, const AtPixel& atPixel) {
  // Latitude is the same along a row, so its sine and cosine are taken once; the longitudes come
  // from the constructor's tables.
  const double latitude = frame.Latitude(row);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  for (std::size_t index = 0; index < sinLongitude.size(); ++index) {
    atPixel(index, turn(DirectionOfAngles(sinLongitude[index], cosLongitude[index], sinLatitude,
                                          cosLatitude)));
  }
}

}  // namespace

void TSphereSampler::ExactNearestRow(int row, std::span<std::uint8_t> bgr) const {
  ForEachDirection(frame_, turn_, row, sinLongitude_, cosLongitude_,
                   [&](std::size_t index, const TDirection& direction) {
                     // Unlike NearestRow, this writes every column, since each direction meets
                     // some face.
                     std::memcpy(bgr.data() + index * 3, NearestPixel(faces_, direction), 3);
                   });
}

void TSphereSampler::BilinearRow(int row, std::span<std::uint8_t> bgr) const {
  ForEachDirection(frame_, turn_, row, sinLongitude_, cosLongitude_,
                   [&](std::size_t index, const TDirection& direction) {
                     // The four bilinear weights add up to 1, so the sum needs no scaling before
                     // it is rounded.
                     Store(Bilinear(faces_, direction), 1.0f, bgr.data() + index * 3);
                   });
}
