#pragma once

// Where the six faces of a cube map (CubeMap.h) lie in a cube picture.
//
// A layout puts each face picture into one cell of a grid of p x p cells, turned by a number
// of quarter turns clockwise, and mirrored first where a file holds it so. The window program's two
// rows of five cells are the layout `5x2`: its right, back and left cells hold the face pictures as
// they are, its front, top and bottom cells hold them turned a quarter turn.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "projection/CubeMap.h"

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

struct TLayoutCell {
  int column = 0;
  int row = 0;
  // Quarter turns clockwise of the face picture as the cell holds it.
  int turns = 0;
  // The cell holds the face picture mirrored left to right, then turned.
  bool mirrored = false;
  bool operator==(const TLayoutCell&) const = default;
};

// The position in a p x p cell of pixel `face` of the face picture that `cell` holds.
constexpr TCellPoint IntoCell(const TLayoutCell& cell, TCellPoint face, std::int64_t p) {
  if (cell.mirrored) face.x = p - 1 - face.x;
  return TurnIntoCell(face, p, cell.turns);
}

// The face picture's pixel at position `point` of `cell`.
constexpr TCellPoint OutOfCell(const TLayoutCell& cell, TCellPoint point, std::int64_t p) {
  TCellPoint face = TurnOutOfCell(point, p, cell.turns);
  if (cell.mirrored) face.x = p - 1 - face.x;
  return face;
}

// The cell that holds what `cell` holds mirrored left to right where `mirror`, then turned by
// `turns` quarter turns clockwise. A mirror reverses the turns before it.
constexpr TLayoutCell MirroredAndTurned(TLayoutCell cell, bool mirror, int turns) {
  if (mirror) {
    cell.turns = -cell.turns;
    cell.mirrored = !cell.mirrored;
  }
  cell.turns = (((cell.turns + turns) % 4) + 4) % 4;
  return cell;
}

struct TCubeLayout {
  std::string_view name;
  // The grid of cells; a layout of separate files has none (columns = rows = 0), its cells
  // are where the files lie stacked top to bottom in name order, and their turns the files'.
  int columns = 0;
  int rows = 0;
  // Indexed by TCubeFace.
  std::array<TLayoutCell, kCubeFaceCount> cells{};

  bool SeparateFiles() const { return columns == 0; }
  const TLayoutCell& Cell(TCubeFace face) const { return cells[static_cast<std::size_t>(face)]; }
  TLayoutCell& Cell(TCubeFace face) { return cells[static_cast<std::size_t>(face)]; }
  bool operator==(const TCubeLayout&) const = default;
};

// Every layout, `5x2` first.
std::span<const TCubeLayout> CubeLayouts();
const TCubeLayout& WindowLayout();
std::optional<TCubeLayout> LayoutNamed(std::string_view name);

// The cube picture's pixel that holds pixel `face` of a face picture of side p.
TCellPoint PicturePosition(const TCubeLayout& layout, TCubeFace cubeFace, std::int64_t p,
                           TCellPoint face);
