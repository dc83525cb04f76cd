#include "projection/Eac.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// ffmpeg's v360 works in directions of x right, y down and z front; here y is up. Each cell's
// face, and how its coordinates (u across, v down, both from -1 to 1 on the face's plane) run,
// follows from eac_to_xyz: top left, left face: (-1, v, u) in v360's directions; top middle,
// front: (u, v, 1); top right, right: (1, v, -u); bottom left, down: (-v, 1, -u); bottom middle,
// back: (-v, -u, -1); bottom right, up: (-v, -1, u).

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;

// The coordinate across a cell on the face's plane at t (0 at the cell's middle).
double PlaneOfCell(double t) {
  return t >= -0.5 && t < 0.5 ? std::tan(kHalfPi * t) : 2 * t;
}

// Across the picture in units of cells, from 0 at the left pad's end to 3 at the right one's
// start.
double CellsAcross(double x, int width) {
  return kEacColumns * (x - kEacPad) / (width - 2.0 * kEacPad);
}

// Down one row in units of its cells' height, from 0 below the pad above the row.
double CellsDown(double y, int row, int height) {
  return (y - kEacPad - row * (height / 2.0)) / (height / 2.0 - 2.0 * kEacPad);
}

TDirection Normalised(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

}  // namespace

double EacCellWidth(int width) {
  return (width - 2.0 * kEacPad) / kEacColumns;
}

double EacCellHeight(int height) {
  return height / 2.0 - 2.0 * kEacPad;
}

TEacCell EacCellAt(double x, double y, int width, int height) {
  const double across = CellsAcross(x, width);
  const int column = across < 0 ? 0 : across >= kEacColumns ? kEacColumns - 1 : int(across);
  const int row = std::clamp(int(std::floor(y * kEacRows / height)), 0, kEacRows - 1);
  return {column, row};
}

double EacPlaneAcross(int column, double x, int width) {
  return PlaneOfCell(CellsAcross(x, width) - column - 0.5);
}

double EacPlaneDown(int row, double y, int height) {
  return PlaneOfCell(CellsDown(y, row, height) - 0.5);
}

TDirection EacDirectionOnPlane(TEacCell cell, double u, double v) {
  // v360's (x, y down, z) turned into ours by negating y.
  switch (cell.column + kEacColumns * cell.row) {
    case 0:
      return Normalised(-1, -v, u);
    case 1:
      return Normalised(u, -v, 1);
    case 2:
      return Normalised(1, -v, -u);
    case 3:
      return Normalised(-v, -1, -u);
    case 4:
      return Normalised(-v, u, -1);
    default:
      return Normalised(-v, 1, u);
  }
}

TDirection EacDirection(TEacCell cell, double x, double y, int width, int height) {
  return EacDirectionOnPlane(cell, EacPlaneAcross(cell.column, x, width),
                             EacPlaneDown(cell.row, y, height));
}

TEacPoint EacPointOfDirection(const TDirection& direction, int width, int height) {
  // In v360's directions (y down); the face of the largest axis, ties to x, then y.
  const double a = direction.x;
  const double b = -direction.y;
  const double c = direction.z;
  const double x = std::abs(a);
  const double y = std::abs(b);
  const double z = std::abs(c);
  TEacCell cell;
  double u = 0;
  double v = 0;
  if (x >= y && x >= z) {
    cell = a < 0 ? TEacCell{0, 0} : TEacCell{2, 0};
    u = (a < 0 ? c : -c) / x;
    v = b / x;
  } else if (y >= z) {
    cell = b > 0 ? TEacCell{0, 1} : TEacCell{2, 1};
    u = (b > 0 ? -c : c) / y;
    v = -a / y;
  } else {
    cell = c > 0 ? TEacCell{1, 0} : TEacCell{1, 1};
    u = (c > 0 ? a : -b) / z;
    v = (c > 0 ? b : -a) / z;
  }
  const double across = std::atan(u) / kHalfPi + 0.5 + cell.column;
  const double down = std::atan(v) / kHalfPi + 0.5;
  return {cell, across * (width - 2.0 * kEacPad) / kEacColumns + kEacPad,
          down * EacCellHeight(height) + kEacPad + cell.row * (height / 2.0)};
}
