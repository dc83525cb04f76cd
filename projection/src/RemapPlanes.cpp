// The geometries of the planes that a remap table reads and makes: panoramas, cube pictures in
// a layout, and equi-angular cube maps.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "RemapKernels.h"
#include "pictures/Errors.h"

#include "projection/Eac.h"
#include "projection/Panorama.h"
#include "projection/Remap.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The direction must not be zero: its length is the divisor, and the result would be NaN.
TDirection Normalised(const TDirection& direction) {
  const double length = std::sqrt(Dot(direction, direction));
  return {direction.x / length, direction.y / length, direction.z / length};
}

TDirection Difference(const TDirection& a, const TDirection& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// A plane whose positions of directions are computed many at once (RemapKernels.h): one
// direction alone goes the same way as a row of them, so that a pixel reads the same whichever.
class TPointSource : public TSourcePlane {
 public:
  // A run of one through this class's own NearestRow. That override must stay: the base class's
  // NearestRow calls Nearest for each direction, and the two would call each other without end.
  std::uint32_t Nearest(const TDirection& direction) const override {
    std::uint32_t pixel = 0;
    NearestRow({&direction, 1}, {&pixel, 1});
    return pixel;
  }

  // As Nearest, by way of BilinearRow, and with the same need for the override.
  std::array<TRemapTap, 4> Bilinear(const TDirection& direction) const override {
    std::array<TRemapTap, 4> taps;
    BilinearRow({&direction, 1}, {&taps, 1});
    return taps;
  }

  void NearestRow(std::span<const TDirection> directions,
                  std::span<std::uint32_t> pixels) const override {
    InPieces(directions, [&](std::size_t at, double x, double y) { pixels[at] = NearestAt(x, y); });
  }

  void BilinearRow(std::span<const TDirection> directions,
                   std::span<std::array<TRemapTap, 4>> taps) const override {
    InPieces(directions, [&](std::size_t at, double x, double y) { taps[at] = BilinearAt(x, y); });
  }

 protected:
  using TSourcePlane::TSourcePlane;
  // Where the directions fall, in the plane's pixels (before the siting).
  virtual void PointsOf(const remap_kernels::TDirectionRun& run) const = 0;
  // Given positions as PointsOf leaves them, so an implementation subtracts the siting itself.
  virtual std::uint32_t NearestAt(double x, double y) const = 0;
  virtual std::array<TRemapTap, 4> BilinearAt(double x, double y) const = 0;

 private:
  // Computes positions at most 256 directions at a time, so that the buffers have a fixed size and
  // fit on the stack, then calls use(index, x, y) in order. A row of 600 goes as pieces of 256,
  // 256 and 88; an empty row calls nothing.
  template <class Use>
  void InPieces(std::span<const TDirection> directions, const Use& use) const {
    constexpr std::size_t kPiece = 256;
    std::array<double, 3 * kPiece> coordinates;
    std::array<double, kPiece> xs;
    std::array<double, kPiece> ys;
    for (std::size_t start = 0; start < directions.size(); start += kPiece) {
      const std::size_t count = std::min(kPiece, directions.size() - start);
      for (std::size_t at = 0; at < count; ++at) {
        const TDirection& direction = directions[start + at];
        // The kernels load x, y and z interleaved, three doubles a direction.
        coordinates[3 * at] = direction.x;
        coordinates[3 * at + 1] = direction.y;
        coordinates[3 * at + 2] = direction.z;
      }
      // The pad goes to every kernel alike; the panorama's does not read it.
      PointsOf({coordinates.data(), count, double(width_), double(height_), double(kEacPad),
                xs.data(), ys.data()});
      // The index counts from the start of the row, not of the piece, since the callers write
      // their output by it. Entries of xs and ys from count on are left over or unset and must not
      // be read.
      for (std::size_t at = 0; at < count; ++at) use(start + at, xs[at], ys[at]);
    }
  }
};

// ---- Panoramas ------------------------------------------------------------------------------

class TPanoramaSource : public TPointSource {
 public:
  TPanoramaSource(int width, int height, TPlaneSiting siting)
      : TPointSource(width, height, siting) {}

  // The density along the equator or down a meridian, whichever is greater, the same for all
  // directions: a 4096 x 2048 panorama has about 652 both ways. The crowding of pixels along a row
  // near the poles is not counted.
  double PixelsPerRadian(const TDirection&) const override {
    return std::max(width_ / (2 * kPi), height_ / kPi);
  }

 private:
  void PointsOf(const remap_kernels::TDirectionRun& run) const override {
    remap_kernels::PanoramaPoints(run);
  }

  // Panorama.h's taps at the position among the samples: its pixel centres moved by the siting.
  std::uint32_t NearestAt(double x, double y) const override {
    const TPanoramaTap tap = NearestPanoramaTap({x - siting_.x, y - siting_.y}, width_, height_);
    return Index(tap.column, tap.row);
  }

  std::array<TRemapTap, 4> BilinearAt(double x, double y) const override {
    std::array<TRemapTap, 4> taps;
    const std::array<TPanoramaTap, 4> around =
        BilinearPanoramaTaps({x - siting_.x, y - siting_.y}, width_, height_);
    for (std::size_t tap = 0; tap < taps.size(); ++tap) {
      taps[tap] = {Index(around[tap].column, around[tap].row),
                   static_cast<float>(around[tap].weight)};
    }
    return taps;
  }
};

class TPanoramaTarget : public TTargetPlane {
 public:
  // The picture `frame`, a part of the whole or the whole.
  TPanoramaTarget(const TPanoramaFrame& frame, TPlaneSiting siting)
      : TTargetPlane(frame.width, frame.height, siting),
        left_(frame.area.left),
        top_(frame.area.top),
        fullWidth_(frame.FullWidth()),
        fullHeight_(frame.FullHeight()) {
    // The longitude depends on the column alone and the latitude on the row alone, so sines and
    // cosines are taken once for each column and row, and CentreOf needs none for a pixel. Angles
    // are measured on the full panorama, of which this plane may be a part: with a full width of
    // 4096 and left at 1024, column 1024 has its centre at 2048.5, about 0.00077 radians right of
    // the middle.
    for (int column = 0; column < width_; ++column) {
      const double longitude = ((left_ + column + 0.5 + siting.x) / fullWidth_ - 0.5) * 2 * kPi;
      sinLongitude_.push_back(std::sin(longitude));
      cosLongitude_.push_back(std::cos(longitude));
    }
    for (int row = 0; row < height_; ++row) {
      // Rows count downwards and latitude upwards, hence the subtraction: row 0 of a whole picture
      // lies half a pixel below the upper pole.
      const double latitude = (0.5 - (top_ + row + 0.5 + siting.y) / fullHeight_) * kPi;
      sinLatitude_.push_back(std::sin(latitude));
      cosLatitude_.push_back(std::cos(latitude));
    }
  }

  std::optional<TDirection> CentreOf(int column, int row) const override {
    const auto x = std::size_t(column);
    const auto y = std::size_t(row);
    return DirectionOfAngles(sinLongitude_[x], cosLongitude_[x], sinLatitude_[y], cosLatitude_[y]);
  }

 private:
  std::vector<double> sinLongitude_;
  std::vector<double> cosLongitude_;
  std::vector<double> sinLatitude_;
  std::vector<double> cosLatitude_;

  // The whole panorama is one mapping, so there is one region and Sample has a result for every
  // pixel.
  int RegionAt(double, double) const override { return 0; }
  // Here x and y already include the siting, added by Sample; adding it again would shift the
  // picture. They may lie half a pixel outside the plane.
  TDirection DirectionIn(int, double x, double y) const override {
    return DirectionOfLongitudeLatitude(((left_ + x) / fullWidth_ - 0.5) * 2 * kPi,
                                        (0.5 - (top_ + y) / fullHeight_) * kPi);
  }

  int left_;
  int top_;
  int fullWidth_;
  int fullHeight_;
};

// ---- Cube pictures in a layout ----------------------------------------------------------------

// A face picture's position (u, v), from 0 to 1 across and down, as a cell holds it: CubeLayout.h's
// turns and mirror on positions rather than pixels (a quarter turn clockwise takes (u, v) to
// (1 - v, u)), and back.
struct TUnitPoint {
  double u = 0;
  double v = 0;
};

// The mirror comes before the turns, and OutOfCellAt must undo them in the opposite order. The
// remainder is brought into 0 to 3 for negative turns too: -1 becomes 3. For a mirrored cell with
// one turn, (0.25, 0) becomes (0.75, 0) and then (1, 0.75).
TUnitPoint IntoCellAt(const TLayoutCell& cell, TUnitPoint face) {
  if (cell.mirrored) face.u = 1 - face.u;
  for (int turn = 0; turn < ((cell.turns % 4) + 4) % 4; ++turn) face = {1 - face.v, face.u};
  return face;
}

// The inverse of IntoCellAt, by quarter turns the other way and the mirror last: (1, 0.75) becomes
// (0.75, 0) and, mirrored, (0.25, 0) again. Positions outside 0 to 1 are carried through as they
// are, which DirectionOnFace needs for points past a cell's edge.
TUnitPoint OutOfCellAt(const TLayoutCell& cell, TUnitPoint point) {
  for (int turn = 0; turn < ((cell.turns % 4) + 4) % 4; ++turn) point = {point.v, 1 - point.u};
  if (cell.mirrored) point.u = 1 - point.u;
  return point;
}

// What a layout's source and target share: its own copy of the layout and the size of a cell in
// pixels, which need not be whole.
class TLayoutPlane {
 protected:
  TLayoutPlane(const TCubeLayout& layout, double cellWidth, double cellHeight)
      : layout_(layout), cellWidth_(cellWidth), cellHeight_(cellHeight) {}

  // The direction at plane position (x, y), on the mapping of `face`'s cell.
  TDirection DirectionOnFace(TCubeFace face, double x, double y) const {
    // Dividing by the cell's size and taking off its column and row gives 0 to 1 within the cell,
    // and doubling less 1 gives the face's -1 to 1. With cells 512 wide, x = 768 in column 1 is
    // 0.5 and so 0, the face's middle. A position outside the cell gives a value beyond -1 or 1,
    // the face's plane continued.
    const TLayoutCell& cell = layout_.Cell(face);
    const TUnitPoint point =
        OutOfCellAt(cell, {x / cellWidth_ - cell.column, y / cellHeight_ - cell.row});
    return Normalised(DirectionOfFace(face, 2 * point.u - 1, 2 * point.v - 1));
  }

  TCubeLayout layout_;
  double cellWidth_;
  double cellHeight_;
};

class TLayoutSource : public TSourcePlane, TLayoutPlane {
 public:
  TLayoutSource(const TCubeLayout& layout, double cellWidth, double cellHeight, int width,
                int height, TPlaneSiting siting)
      : TSourcePlane(width, height, siting), TLayoutPlane(layout, cellWidth, cellHeight) {}

  // The pixel is clamped to the cell and not just to the plane: a direction on the face's far edge
  // has x exactly at the next cell's start, where an unrelated face may lie. With cells 512 wide,
  // x = 512 in column 0 reads pixel 511.
  std::uint32_t Nearest(const TDirection& direction) const override {
    const TCellPosition position = PositionOf(direction);
    const TCellPixels pixels = PixelsOf(position.cell);
    const auto column = std::clamp<std::int64_t>(std::int64_t(std::floor(position.x - siting_.x)),
                                                 pixels.left, pixels.right);
    const auto row = std::clamp<std::int64_t>(std::int64_t(std::floor(position.y - siting_.y)),
                                              pixels.top, pixels.bottom);
    return Index(column, row);
  }

  // The four taps are the pixels whose centres surround the position, counted from centres by
  // taking off 0.5 and the siting. At x = 10.75 without siting, alongX is 10.25, so columns 10 and
  // 11 weigh 0.75 and 0.25. Any of them may lie outside the cell, or at -1 outside the plane,
  // which PixelFrom settles.
  std::array<TRemapTap, 4> Bilinear(const TDirection& direction) const override {
    const TCellPosition position = PositionOf(direction);
    const double alongX = position.x - 0.5 - siting_.x;
    const double alongY = position.y - 0.5 - siting_.y;
    const double left = std::floor(alongX);
    const double top = std::floor(alongY);
    const auto right = static_cast<float>(alongX - left);
    const auto down = static_cast<float>(alongY - top);
    const auto x = static_cast<std::int64_t>(left);
    const auto y = static_cast<std::int64_t>(top);
    return {{{PixelFrom(position.face, x, y), (1 - right) * (1 - down)},
             {PixelFrom(position.face, x + 1, y), right * (1 - down)},
             {PixelFrom(position.face, x, y + 1), (1 - right) * down},
             {PixelFrom(position.face, x + 1, y + 1), right * down}}};
  }

  double PixelsPerRadian(const TDirection& direction) const override {
    // A face pixel at (s, t) spans 2 / p sqrt(1 + t^2) / (1 + s^2 + t^2) along s (CubeMap.h).
    const TFaceHit hit = FaceOfDirection(direction);
    // The density is the inverse of that span, taken along whichever axis has more pixels; the
    // smaller square under the root gives the greater density. Taking the larger cell side and the
    // larger axis also makes a cell's turns irrelevant. For cells of 512 it is 256 at a face's
    // middle, 512 at the middle of an edge and about 543 at a corner.
    const double squares = 1 + hit.s * hit.s + hit.t * hit.t;
    return std::max(cellWidth_, cellHeight_) / 2 * squares /
           std::sqrt(1 + std::min(hit.s * hit.s, hit.t * hit.t));
  }

 private:
  struct TCellPosition {
    TCubeFace face;
    const TLayoutCell* cell;
    double x;
    double y;
  };
  // The plane's pixels whose samples lie in a cell, inclusive.
  struct TCellPixels {
    std::int64_t left;
    std::int64_t right;
    std::int64_t top;
    std::int64_t bottom;
  };

  // From a direction to its face, from the face's -1 to 1 to 0 to 1, through the cell's turns and
  // mirror, and on to pixels of the whole plane. The siting is not yet taken off.
  TCellPosition PositionOf(const TDirection& direction) const {
    const TFaceHit hit = FaceOfDirection(direction);
    const TLayoutCell& cell = layout_.Cell(hit.face);
    const TUnitPoint point = IntoCellAt(cell, {(hit.s + 1) / 2, (hit.t + 1) / 2});
    return {hit.face, &cell, (cell.column + point.u) * cellWidth_,
            (cell.row + point.v) * cellHeight_};
  }

  // A cell that holds no sample (of less than a pixel), or lies beyond the plane (a 5x2 picture
  // narrower than its cells), has the plane's pixels nearest it instead.
  TCellPixels PixelsOf(const TLayoutCell* cell) const {
    // The first pixel whose centre is at or after the edge. An edge at 341.33 without siting gives
    // 341, whose centre is 341.5; the cell before it ends at 340. Neighbouring cells so divide the
    // samples between them with none shared.
    const auto first = [](double edge, double siting) {
      return std::int64_t(std::ceil(edge - 0.5 - siting));
    };
    // Clamping the end to begin keeps at least one pixel where the cell holds none, so that the
    // ranges given to clamp in Nearest are never reversed. The plane itself must have at least one
    // pixel each way.
    const auto span = [](std::int64_t begin, std::int64_t end, int size) {
      begin = std::clamp<std::int64_t>(begin, 0, size - 1);
      return std::pair{begin, std::clamp<std::int64_t>(end, begin, size - 1)};
    };
    const auto [left, right] = span(first(cell->column * cellWidth_, siting_.x),
                                    first((cell->column + 1) * cellWidth_, siting_.x) - 1, width_);
    const auto [top, bottom] = span(first(cell->row * cellHeight_, siting_.y),
                                    first((cell->row + 1) * cellHeight_, siting_.y) - 1, height_);
    return {left, right, top, bottom};
  }

  // Pixel (x, y) of the plane as read from `face`'s cell: the pixel itself where its sample lies
  // in the cell, otherwise the pixel nearest the direction of its sample on the cell's mapping
  // continued, on whichever face the direction falls (across the cube's edge).
  std::uint32_t PixelFrom(TCubeFace face, std::int64_t x, std::int64_t y) const {
    const TCellPixels pixels = PixelsOf(&layout_.Cell(face));
    if (x >= pixels.left && x <= pixels.right && y >= pixels.top && y <= pixels.bottom) {
      return Index(x, y);
    }
    // With cells 512 wide, column -1 beside a cell in column 0 has its centre at -0.5, which is
    // about -1.002 on the face and so falls on the adjoining one. Nearest clamps to a cell and
    // does not come back here, so this ends after one step.
    return Nearest(DirectionOnFace(face, x + 0.5 + siting_.x, y + 0.5 + siting_.y));
  }
};

class TLayoutTarget : public TTargetPlane, TLayoutPlane {
 public:
  TLayoutTarget(const TCubeLayout& layout, double cellWidth, double cellHeight, int width,
                int height, TPlaneSiting siting)
      : TTargetPlane(width, height, siting), TLayoutPlane(layout, cellWidth, cellHeight) {
    // One entry for each cell, row by row, holding its face; cells that no face uses keep -1,
    // which RegionAt passes on as no region.
    faceOfCell_.assign(std::size_t(layout.columns) * std::size_t(layout.rows), -1);
    for (int face = 0; face < kCubeFaceCount; ++face) {
      const TLayoutCell& cell = layout.Cell(static_cast<TCubeFace>(face));
      faceOfCell_[std::size_t(cell.row * layout.columns + cell.column)] = face;
    }
  }

  // Cells without a face have no direction, and their pixels are left without one. The position is
  // made as in Sample, so both choose the same face.
  std::optional<TDirection> CentreOf(int column, int row) const override {
    const double x = column + 0.5 + siting_.x;
    const double y = row + 0.5 + siting_.y;
    const int face = RegionAt(x, y);
    if (face < 0) return std::nullopt;
    return DirectionIn(face, x, y);
  }

 private:
  int RegionAt(double x, double y) const override {
    // Floor and not a plain cast, which would round a position just left of or above the plane
    // into cell 0. Pixels beyond the last cell, where the plane is larger than its cells, have no
    // region either.
    const auto column = static_cast<std::int64_t>(std::floor(x / cellWidth_));
    const auto row = static_cast<std::int64_t>(std::floor(y / cellHeight_));
    if (column < 0 || row < 0 || column >= layout_.columns || row >= layout_.rows) return -1;
    return faceOfCell_[std::size_t(row * layout_.columns + column)];
  }

  TDirection DirectionIn(int region, double x, double y) const override {
    return DirectionOnFace(static_cast<TCubeFace>(region), x, y);
  }

  std::vector<int> faceOfCell_;
};

// ---- Equi-angular cube maps --------------------------------------------------------------------

class TEacSource : public TPointSource {
 public:
  TEacSource(int width, int height, TPlaneSiting siting) : TPointSource(width, height, siting) {}

  double PixelsPerRadian(const TDirection&) const override {
    // An equal angle a pixel along the cell's axes, at most about 1.41 times that at its edges'
    // middles across them.
    return std::sqrt(2.0) * 2 / kPi * std::max(EacCellWidth(width_), EacCellHeight(height_));
  }

 private:
  void PointsOf(const remap_kernels::TDirectionRun& run) const override {
    remap_kernels::EacPoints(run);
  }

  // Clamped to the plane and not to a cell, unlike a layout's source.
  std::uint32_t NearestAt(double x, double y) const override {
    return Index(Clamped(std::floor(x - siting_.x), width_),
                 Clamped(std::floor(y - siting_.y), height_));
  }

  // Taps past the plane's border fall on the border pixel, and the weights still add up to 1: x =
  // 0.25 without siting gives left = -1 and right = 0.75, so both columns become 0 with weights
  // 0.25 and 0.75. Taps are not carried over to another face.
  std::array<TRemapTap, 4> BilinearAt(double x, double y) const override {
    const double alongX = x - 0.5 - siting_.x;
    const double alongY = y - 0.5 - siting_.y;
    const double left = std::floor(alongX);
    const double top = std::floor(alongY);
    const auto right = static_cast<float>(alongX - left);
    const auto down = static_cast<float>(alongY - top);
    const std::int64_t x0 = Clamped(left, width_);
    const std::int64_t x1 = Clamped(left + 1, width_);
    const std::int64_t y0 = Clamped(top, height_);
    const std::int64_t y1 = Clamped(top + 1, height_);
    return {{{Index(x0, y0), (1 - right) * (1 - down)},
             {Index(x1, y0), right * (1 - down)},
             {Index(x0, y1), (1 - right) * down},
             {Index(x1, y1), right * down}}};
  }

  static std::int64_t Clamped(double pixel, int size) {
    // Clamped while still a double, so that the cast is given a value in range. The size must be
    // at least 1.
    return static_cast<std::int64_t>(std::clamp(pixel, 0.0, size - 1.0));
  }
};

class TEacTarget : public TTargetPlane {
 public:
  // Relies on a cell's column following from x alone and its row from y alone: the other
  // coordinate is passed as 0 and its half of the answer ignored. Cells and coordinates are thus
  // found once for each column and row, and CentreOf just combines them.
  TEacTarget(int width, int height, TPlaneSiting siting) : TTargetPlane(width, height, siting) {
    for (int column = 0; column < width; ++column) {
      const double x = column + 0.5 + siting.x;
      const TEacCell cell = EacCellAt(x, 0, width, height);
      cellColumns_.push_back(cell.column);
      across_.push_back(EacPlaneAcross(cell.column, x, width));
    }
    for (int row = 0; row < height; ++row) {
      const double y = row + 0.5 + siting.y;
      const TEacCell cell = EacCellAt(0, y, width, height);
      cellRows_.push_back(cell.row);
      down_.push_back(EacPlaneDown(cell.row, y, height));
    }
  }

  std::optional<TDirection> CentreOf(int column, int row) const override {
    const auto x = std::size_t(column);
    const auto y = std::size_t(row);
    return EacDirectionOnPlane({cellColumns_[x], cellRows_[y]}, across_[x], down_[y]);
  }

 private:
  // Each column's cell and coordinate across, each row's cell and coordinate down.
  std::vector<int> cellColumns_;
  std::vector<double> across_;
  std::vector<int> cellRows_;
  std::vector<double> down_;

  int RegionAt(double x, double y) const override {
    const TEacCell cell = EacCellAt(x, y, width_, height_);
    // Cell and region number are the same thing written two ways, and DirectionIn must undo this
    // exactly: with three columns, column 2 of row 1 is region 5, and 5 gives back 2 and 1.
    return cell.column + kEacColumns * cell.row;
  }
  TDirection DirectionIn(int region, double x, double y) const override {
    return EacDirection({region % kEacColumns, region / kEacColumns}, x, y, width_, height_);
  }
};

}  // namespace

// The default for planes that place one direction at a time, such as the layout's. The output must
// have room for as many entries as there are directions.
void TSourcePlane::NearestRow(std::span<const TDirection> directions,
                              std::span<std::uint32_t> pixels) const {
  for (std::size_t at = 0; at < directions.size(); ++at) pixels[at] = Nearest(directions[at]);
}

void TSourcePlane::BilinearRow(std::span<const TDirection> directions,
                               std::span<std::array<TRemapTap, 4>> taps) const {
  for (std::size_t at = 0; at < directions.size(); ++at) taps[at] = Bilinear(directions[at]);
}

// How far a subsampled sample that sits on the first full-size sample of its group lies from its
// own pixel's middle, in pixels of the subsampled plane. A shift of 0 gives 0, of 1 gives 0.25 -
// 0.5 = -0.25, and of 2 gives -0.375.
double CositedOffset(int shift) {
  return 0.5 / double(1 << shift) - 0.5;
}

TPlaneSiting SitingOfPlane(const TY4mSampling& sampling, int plane) {
  // Planes 1 and 2 alone are moved; the others have their samples at pixel centres.
  if (plane != 1 && plane != 2) return {};
  switch (sampling.siting) {
    case TChromaSiting::Centre:
      return {};
    case TChromaSiting::Left:
      return {CositedOffset(sampling.shiftX), 0};
    case TChromaSiting::TopLeft:
      // An axis that is not subsampled has a shift of 0 and so no offset, so no separate case is
      // needed for it.
      return {CositedOffset(sampling.shiftX), CositedOffset(sampling.shiftY)};
  }
  return {};
}

// The direction at the pixel's centre and its change over one pixel across and down, each from
// half a pixel before to half a pixel after. All five directions use the centre's region, even
// where a half step leaves its cell: taking the neighbouring cell's mapping could jump to a
// distant face and make the pixel's extent far too large.
std::optional<TTargetSample> TTargetPlane::Sample(int column, int row) const {
  const double x = column + 0.5 + siting_.x;
  const double y = row + 0.5 + siting_.y;
  const int region = RegionAt(x, y);
  if (region < 0) return std::nullopt;
  return TTargetSample{
      DirectionIn(region, x, y),
      Difference(DirectionIn(region, x + 0.5, y), DirectionIn(region, x - 0.5, y)),
      Difference(DirectionIn(region, x, y + 0.5), DirectionIn(region, x, y - 0.5))};
}

std::unique_ptr<TSourcePlane> PanoramaSource(int width, int height, TPlaneSiting siting) {
  return std::make_unique<TPanoramaSource>(width, height, siting);
}

std::unique_ptr<TTargetPlane> PanoramaTarget(int width, int height, TPlaneSiting siting) {
  return std::make_unique<TPanoramaTarget>(WholePanorama(width, height), siting);
}

// For a part of a panorama or a whole one, with samples at pixel centres.
std::unique_ptr<TTargetPlane> PanoramaTarget(const TPanoramaFrame& frame) {
  return std::make_unique<TPanoramaTarget>(frame, TPlaneSiting{});
}

std::unique_ptr<TSourcePlane> LayoutSource(const TCubeLayout& layout, double cellWidth,
                                           double cellHeight, int width, int height,
                                           TPlaneSiting siting) {
  return std::make_unique<TLayoutSource>(layout, cellWidth, cellHeight, width, height, siting);
}

std::unique_ptr<TTargetPlane> LayoutTarget(const TCubeLayout& layout, double cellWidth,
                                           double cellHeight, int width, int height,
                                           TPlaneSiting siting) {
  return std::make_unique<TLayoutTarget>(layout, cellWidth, cellHeight, width, height, siting);
}

namespace {

// A plane no larger than its pad has no cells.
void RefuseEacWithoutCells(int width, int height) {
  // The pad is taken off both sides of the width, and off the top and bottom of each row of cells.
  // At or below these sizes nothing, or less than nothing, would be left to spread the faces over.
  // Both equi-angular factories check this before they build a plane.
  if (width > 2 * kEacPad && height > 2 * kEacRows * kEacPad) return;
  throw EInvalidGraphic("An equi-angular cube map of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels has no room for its cells within its " +
                        "pad of " + std::to_string(kEacPad) + " pixels");
}

}  // namespace

std::unique_ptr<TSourcePlane> EacSource(int width, int height, TPlaneSiting siting) {
  RefuseEacWithoutCells(width, height);
  return std::make_unique<TEacSource>(width, height, siting);
}

std::unique_ptr<TTargetPlane> EacTarget(int width, int height, TPlaneSiting siting) {
  RefuseEacWithoutCells(width, height);
  return std::make_unique<TEacTarget>(width, height, siting);
}
