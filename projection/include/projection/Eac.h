#pragma once

// The equi-angular cube map (EAC) of YouTube's 360-degree videos, laid out exactly as ffmpeg's
// v360 filter lays out its `eac`. Pure arithmetic in doubles; no bitmaps here.
//
// A picture (or each plane of a video frame, in its own pixels) of W x H holds six cells in two
// rows of three: on top left, front and right, upright; below down, back and up, turned so that
// up in each of them points east (+x): down and up a quarter turn anticlockwise, back a quarter
// turn clockwise. A pad of kEacPad pixels runs along the picture's left and right edges and
// above and below each row, none between the cells of a row, so that the cells are not square
// (about 382.7 x 380 in 1152 x 768): across, pixel i is in cell floor(U) at U =
// 3 (i + 0.5 - 2) / (W - 4); down, each half of the height loses 2 pixels at either side.
// Within a cell a coordinate t from -0.5 to 0.5 lies on the cube face's plane at tan(pi/2 t),
// equal angles for equal steps; in the pad it runs on linearly, as 2 t, and holds the sphere
// there, so that a bilinear read across the seam between the rows reads what lies beyond.
//
// Positions are in the picture's pixels: pixel (i, j) covers [i, i + 1) x [j, j + 1).

#include "projection/CubeMap.h"

inline constexpr int kEacPad = 2;
inline constexpr int kEacColumns = 3;
inline constexpr int kEacRows = 2;

struct TEacCell {
  int column = 0;
  int row = 0;
  bool operator==(const TEacCell&) const = default;
};

// The cell of a position: the one whose span holds it, or at the picture's edges, in the pad,
// the cell beside it.
TEacCell EacCellAt(double x, double y, int width, int height);

// The direction that position (x, y) shows, seen from `cell` (a position beyond the cell goes on
// with the cell's own mapping), as a unit vector.
TDirection EacDirection(TEacCell cell, double x, double y, int width, int height);

// The same in two halves, the across one of the column alone and the down one of the row alone:
// the coordinate on the face's plane across (u) and down (v) from a cell's column or row, and
// the direction at u, v in a cell.
double EacPlaneAcross(int column, double x, int width);
double EacPlaneDown(int row, double y, int height);
TDirection EacDirectionOnPlane(TEacCell cell, double u, double v);

struct TEacPoint {
  TEacCell cell;
  double x = 0;
  double y = 0;
};

// Where a direction lies in an EAC picture, and in which cell.
TEacPoint EacPointOfDirection(const TDirection& direction, int width, int height);

// A W x H picture's cells span about (W - 4) / 3 pixels across, and (H - 8) / 2 down.
double EacCellWidth(int width);
double EacCellHeight(int height);
