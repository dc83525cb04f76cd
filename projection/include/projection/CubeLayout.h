#pragma once

// Where the six faces of a cube map lie in a cube picture, and the geometry of a face.
//
// A face picture is the face as seen from inside the cube, p x p pixels, x to the right and y
// down. Directions: x to the right of front, y up, z toward front. Pixel (x, y) of a face
// picture has its centre at s = 2 (x + 0.5) / p - 1, t = 2 (y + 0.5) / p - 1 and looks along
// normal + s * right - t * up (the usual cube-map net: the horizontal cross folds into a cube
// with every edge meeting its neighbour).
//
// A layout puts each face picture into one cell of a grid of p x p cells, turned by a number
// of quarter turns clockwise. The window program's two rows of five cells are the layout
// `5x2`: its right, back and left cells hold the face pictures as they are, its front, top and
// bottom cells hold them turned a quarter turn.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "projection/Projection.h"

// A point in the cube picture's own pixels, or in a cell or face picture.
struct TCellPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const TCellPoint&) const = default;
};

// The position in a p x p cell of pixel (x, y) of a face picture stored turned by `turns`
// quarter turns clockwise (any integer; taken modulo 4).
constexpr TCellPoint TurnIntoCell(TCellPoint face, std::int64_t p, int turns) {
  TCellPoint point = face;
  for (int turn = 0; turn < ((turns % 4) + 4) % 4; ++turn) point = {p - 1 - point.y, point.x};
  return point;
}

// The face picture's pixel at position `cell` of a cell holding it turned by `turns`.
constexpr TCellPoint TurnOutOfCell(TCellPoint cell, std::int64_t p, int turns) {
  return TurnIntoCell(cell, p, -turns);
}

// The same for continuous coordinates across a cell or face of side 1 (0 to 1, left to right
// and top to bottom).
struct TCellCoordinates {
  double x = 0;
  double y = 0;
};

constexpr TCellCoordinates TurnIntoCell(TCellCoordinates face, int turns) {
  TCellCoordinates point = face;
  for (int turn = 0; turn < ((turns % 4) + 4) % 4; ++turn) point = {1 - point.y, point.x};
  return point;
}

struct TLayoutCell {
  int column = 0;
  int row = 0;
  // Quarter turns clockwise of the face picture as the cell holds it.
  int turns = 0;
};

struct TCubeLayout {
  std::string_view name;
  // The grid of cells; a layout of separate files has none (columns = rows = 0).
  int columns = 0;
  int rows = 0;
  // Indexed by TCubeFace.
  std::array<TLayoutCell, kCubeFaceCount> cells{};

  bool SeparateFiles() const { return columns == 0; }
  const TLayoutCell& Cell(TCubeFace face) const { return cells[static_cast<std::size_t>(face)]; }
};

// Every layout, `5x2` first.
std::span<const TCubeLayout> CubeLayouts();
const TCubeLayout& WindowLayout();
std::optional<TCubeLayout> LayoutNamed(std::string_view name);

// The faces' own names, as in file patterns: right, left, top, bottom, front, back.
std::string_view FaceName(TCubeFace face);
// The faces in the order the names are usually listed (right, left, top, bottom, front, back).
inline constexpr std::array<TCubeFace, kCubeFaceCount> kFacesInNameOrder = {
    TCubeFace::Right,  TCubeFace::Left,  TCubeFace::Top,
    TCubeFace::Bottom, TCubeFace::Front, TCubeFace::Back};

// The cube picture's pixel that holds pixel `face` of a face picture of side p.
TCellPoint PicturePosition(const TCubeLayout& layout, TCubeFace cubeFace, std::int64_t p,
                           TCellPoint face);

struct TDirection {
  double x = 0;
  double y = 0;
  double z = 0;
};

constexpr double Dot(const TDirection& a, const TDirection& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct TFaceAxes {
  TDirection normal;
  TDirection right;
  TDirection up;
};

TFaceAxes FaceAxes(TCubeFace face);

// The face that a direction meets and where, as s, t in [-1, 1] (see above). Directions on an
// edge or corner go to the first of the faces in name order whose axis is largest.
struct TFaceHit {
  TCubeFace face = TCubeFace::Front;
  double s = 0;
  double t = 0;
};

TFaceHit FaceOfDirection(TDirection direction);
TDirection DirectionOfFace(TCubeFace face, double s, double t);
