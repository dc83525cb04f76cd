#pragma once

// The cells of a cube picture that a layout uses, read row by row from the picture's file: one
// store of p x p pixels a used cell, nothing of the others, and the whole picture never held.

#include <cstdint>
#include <vector>

#include "pictures/RowReader.h"
#include "projection/CubeLayout.h"

class TCubeCells {
 public:
  // Reads, through `reader`, the cells of faceSize pixels that `layout` (one with cells) puts
  // faces in. Pixels beyond the picture read black, as the picture's pixel read outside it
  // gives. Fails as the reader fails.
  TCubeCells(TRowReader& reader, const TCubeLayout& layout, int faceSize);

  int FaceSize() const { return faceSize_; }
  // The cell in grid column `column` and grid row `row`: blue, green and red, p pixels a row,
  // top row first; null for a cell that no face uses.
  const std::uint8_t* Cell(int column, int row) const;

 private:
  std::uint8_t* MutableCell(int column, int row);

  int faceSize_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  // Indexed by row * columns + column; empty for an unused cell.
  std::vector<std::vector<std::uint8_t>> cells_;
};
