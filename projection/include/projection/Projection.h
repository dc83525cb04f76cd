#pragma once

// The cube-to-sphere projection. For every pixel (i, j) of a W x H longitude/latitude picture
// the six faces of the cube are tried in a fixed order (top, bottom, front, right, back, left);
// every face that takes the pixel names one pixel of the cube picture, and the last such face
// decides the pixel's colour. The arithmetic lives apart from the bitmaps: the evaluators here
// turn (faceSize, W, H) into source positions, and ProjectCubeToSphere applies them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "projection/CubeMap.h"
#include "projection/Panorama.h"

class TBitmap;

// The factor that squeezes the side faces' row coordinate v: the double nearest 0.99, which
// lies just below it.
inline constexpr double kRowSqueeze = 0.99;

// The face cell of a face in the cube picture's grid of faceSize x faceSize cells.
struct TFaceCell {
  int column;
  int row;
};

constexpr TFaceCell FaceCell(TCubeFace face) {
  switch (face) {
    case TCubeFace::Top:
      return {4, 1};
    case TCubeFace::Bottom:
      return {2, 1};
    case TCubeFace::Front:
      return {3, 1};
    case TCubeFace::Right:
      return {0, 0};
    case TCubeFace::Back:
      return {1, 0};
    case TCubeFace::Left:
      return {2, 0};
  }
  return {0, 0};
}

// A position in the cube picture; x < 0 means "no source".
struct TSourcePosition {
  std::int32_t x = -1;
  std::int32_t y = -1;

  bool HasSource() const { return x >= 0; }
  bool operator==(const TSourcePosition&) const = default;
};

// The source position of cell position (u, v) of a face. Positions beyond the 32-bit range can
// only lie outside every bitmap, so they are held as the largest value, which reads as outside
// too.
constexpr TSourcePosition SourcePosition(TCubeFace face, int faceSize, std::int64_t u,
                                         std::int64_t v) {
  const TFaceCell cell = FaceCell(face);
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  const std::int64_t x = std::int64_t{cell.column} * faceSize + u;
  const std::int64_t y = std::int64_t{cell.row} * faceSize + v;
  return {static_cast<std::int32_t>(std::min(x, kLargest)),
          static_cast<std::int32_t>(std::min(y, kLargest))};
}

// One face taking one sphere pixel: its cell position (u, v) and the source position.
struct TFaceTake {
  TCubeFace face;
  int u;
  int v;
  TSourcePosition source;
  bool operator==(const TFaceTake&) const = default;
};

// Evaluates the last face to take each pixel, one sphere row at a time. The values that
// depend only on the column (the longitude stepped for each side face, its sine and cosine, and
// the side faces' cell coordinate that follows from the longitude alone) are computed once here;
// those that depend only on the row are computed once per row. Every stored value and every
// truncation equals the pixel-by-pixel evaluation, sine and cosine taken anew for every face of
// every pixel, that the tests hold it to.
class TProjectionRows {
 public:
  // Evaluates columns 0 to columns - 1 of a sphereWidth x sphereHeight picture.
  TProjectionRows(int faceSize, int sphereWidth, int sphereHeight, int columns);
  TProjectionRows(int faceSize, int sphereWidth, int sphereHeight);
  ~TProjectionRows();
  TProjectionRows(const TProjectionRows&) = delete;
  TProjectionRows& operator=(const TProjectionRows&) = delete;

  // The source position of the last face that takes each pixel of row `row`, for the first
  // min(columns, sources.size()) columns.
  void Evaluate(int row, std::span<TSourcePosition> sources) const;

 private:
  struct Tables;
  std::unique_ptr<const Tables> tables_;
};

// Per sphere pixel, the source position of the last face that takes it, or none.
class TProjectionMap {
 public:
  TProjectionMap(int faceSize, int sphereWidth, int sphereHeight);
  // Not the window program's projection: per pixel of the panorama picture `frame`, its
  // directions turned by `turn`, the face pixel that holds the direction of its centre, in the
  // cube map's exact geometry (NearestFacePixel), as a position in the window layout. Every
  // pixel has a source.
  TProjectionMap(int faceSize, const TPanoramaFrame& frame, const TRotation& turn);

  int Width() const { return width_; }
  int Height() const { return height_; }
  TSourcePosition At(int column, int row) const {
    return sources_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(column)];
  }
  // Every pixel's source, row by row.
  std::span<const TSourcePosition> Sources() const { return sources_; }
  std::span<const TSourcePosition> Row(int row) const {
    return std::span<const TSourcePosition>(sources_).subspan(
        static_cast<std::size_t>(row) * static_cast<std::size_t>(width_),
        static_cast<std::size_t>(width_));
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<TSourcePosition> sources_;
};

using TTakeVisitor = std::function<void(int column, int row, const TFaceTake& take)>;

// Reports every face that takes a pixel, in the order of the pixel loop (columns from the
// left, within a column rows from the top) and, within a pixel, in the face order.
void ForEachTake(int faceSize, int sphereWidth, int sphereHeight, const TTakeVisitor& visitor);

// Projects the cube picture in bmCube onto the longitude/latitude picture in bmSphere: every
// sphere pixel that a face takes gets the colour at its source position, read as the bitmap's
// pixel read gives it (positions beyond the cube picture read clInvalid, which is written as
// black). Pixels that no face takes keep their colour. Neither bitmap changes its size.
void ProjectCubeToSphere(const TBitmap& bmCube, TBitmap& bmSphere, int faceSize, int sphereWidth,
                         int sphereHeight);
