#pragma once

// What each pixel of a plane shows, written from each geometry's description for tests that
// render scenes directly into panoramas, cube pictures in a layout and the equi-angular cube
// map, independently of the projection's own code for them (projection/src/RemapPlanes.cpp,
// Eac.cpp).

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>

#include "projection/CubeLayout.h"
#include "projection/CubeMap.h"

// What a plane's pixel (column, row) shows, given its sample's position; none where nothing.
using Geometry = std::function<std::optional<TDirection>(double x, double y)>;

inline Geometry PanoramaGeometry(int width, int height) {
  return [=](double x, double y) -> std::optional<TDirection> {
    return DirectionOfLongitudeLatitude((x / width - 0.5) * 2 * std::numbers::pi,
                                        (0.5 - y / height) * std::numbers::pi);
  };
}

// A face picture position (s, t, each -1 to 1) of a cell of `layout`, by the layout's integer
// turns of pixels: the cell pixel's face pixel, its centre, for cells of cellWidth x cellHeight.
inline Geometry LayoutGeometry(const TCubeLayout& layout, double cellWidth, double cellHeight) {
  return [=](double x, double y) -> std::optional<TDirection> {
    const int column = int(std::floor(x / cellWidth));
    const int row = int(std::floor(y / cellHeight));
    for (const TCubeFace face : kFacesInNameOrder) {
      const TLayoutCell& cell = layout.Cell(face);
      if (cell.column != column || cell.row != row) continue;
      // Cells of an odd size have no integer pixel grid of their own: positions within the
      // cell on a fine grid of 1024 pixels a side.
      constexpr std::int64_t kFine = 1024;
      const TCellPoint at{std::int64_t((x / cellWidth - column) * kFine),
                          std::int64_t((y / cellHeight - row) * kFine)};
      const TCellPoint onFace = OutOfCell(cell, at, kFine);
      return DirectionOfFace(face, 2 * (onFace.x + 0.5) / kFine - 1,
                             2 * (onFace.y + 0.5) / kFine - 1);
    }
    return std::nullopt;
  };
}

// The equi-angular cube map as described: cells of (W - 4) / 3 by H / 2 - 4 within a pad of 2
// pixels at the left and right and above and below each row; the cell's coordinate c from -0.5
// to 0.5 lies at tan(pi/2 c) on the face's plane, beyond the cell at 2 c. Top row left, front,
// right upright; below down and up a quarter turn anticlockwise, back a quarter turn clockwise.
inline Geometry EacGeometry(int width, int height) {
  return [=](double x, double y) -> std::optional<TDirection> {
    const double across = 3 * (x - 2) / (width - 4);
    const int column = across < 0 ? 0 : across >= 3 ? 2 : int(across);
    const int row = y < height / 2.0 ? 0 : 1;
    const double down = (y - 2 - row * height / 2.0) / (height / 2.0 - 4);
    const auto plane = [](double c) {
      return c >= -0.5 && c < 0.5 ? std::tan(std::numbers::pi / 2 * c) : 2 * c;
    };
    const double a = plane(across - column - 0.5);
    const double b = plane(down - 0.5);
    struct CellFace {
      TCubeFace face;
      int anticlockwise;  // quarter turns of the face picture in the cell
    };
    const CellFace cells[2][3] = {
        {{TCubeFace::Left, 0}, {TCubeFace::Front, 0}, {TCubeFace::Right, 0}},
        {{TCubeFace::Bottom, 1}, {TCubeFace::Back, -1}, {TCubeFace::Top, 1}}};
    const CellFace& cell = cells[row][column];
    // A picture turned anticlockwise shows at cell (a, b) its own (-b, a).
    double s = a;
    double t = b;
    if (cell.anticlockwise == 1) {
      s = -b;
      t = a;
    } else if (cell.anticlockwise == -1) {
      s = b;
      t = -a;
    }
    return DirectionOfFace(cell.face, s, t);
  };
}
