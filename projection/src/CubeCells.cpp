#include "projection/CubeCells.h"

#include <algorithm>
#include <cstring>

TCubeCells::TCubeCells(TRowReader& reader, const TCubeLayout& layout, int faceSize)
    : faceSize_(std::max(faceSize, 0)), columns_(layout.columns), rows_(layout.rows) {
  cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
  const auto p = static_cast<std::size_t>(faceSize_);
  for (const TLayoutCell& cell : layout.cells) {
    std::vector<std::uint8_t>& store =
        cells_[static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(cell.column)];
    if (store.empty()) store.assign(p * p * 3, 0);
  }
  if (faceSize_ == 0) return;

  // Each picture row that holds used cells is wanted from the first such cell's left edge to
  // the last one's right edge, within the picture.
  const int pictureHeight = reader.Height();
  const int pictureWidth = reader.Width();
  TRowDemand demand(static_cast<std::size_t>(
      std::clamp<std::int64_t>(std::int64_t{rows_} * faceSize_, 0, pictureHeight)));
  for (std::size_t y = 0; y < demand.size(); ++y) {
    const int gridRow = static_cast<int>(y / p);
    int first = columns_;
    int last = -1;
    for (int column = 0; column < columns_; ++column) {
      if (Cell(column, gridRow) == nullptr) continue;
      first = std::min(first, column);
      last = std::max(last, column);
    }
    if (last < 0) continue;
    const std::int64_t begin = std::int64_t{first} * faceSize_;
    const std::int64_t end =
        std::min<std::int64_t>(std::int64_t{last + 1} * faceSize_, pictureWidth);
    if (begin < end) demand[y] = {static_cast<int>(begin), static_cast<int>(end)};
  }

  // Rows may arrive from two threads at once; each writes only its own row of the cells.
  reader.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
    const TColumnRange wanted = demand[static_cast<std::size_t>(y)];
    const int gridRow = y / faceSize_;
    const auto inCell = static_cast<std::size_t>(y % faceSize_);
    const bool direct = row.BitsPerPixel() == 24 && row.HasStore();
    for (int column = wanted.begin / faceSize_; column * faceSize_ < wanted.end; ++column) {
      std::uint8_t* cell = MutableCell(column, gridRow);
      if (cell == nullptr) continue;
      const int left = column * faceSize_;
      const int right = std::min(left + faceSize_, wanted.end);
      std::uint8_t* target = cell + inCell * p * 3;
      if (direct) {
        std::memcpy(target, row.ScanLine(0) + static_cast<std::size_t>(left - firstColumn) * 3,
                    static_cast<std::size_t>(right - left) * 3);
        continue;
      }
      for (int x = left; x < right; ++x) {
        TColor colour = row.Pixels(x - firstColumn, 0);
        if (colour < 0) colour = clBlack;
        std::uint8_t* pixel = target + static_cast<std::size_t>(x - left) * 3;
        pixel[0] = static_cast<std::uint8_t>(colour >> 16);
        pixel[1] = static_cast<std::uint8_t>(colour >> 8);
        pixel[2] = static_cast<std::uint8_t>(colour);
      }
    }
  });
}

const std::uint8_t* TCubeCells::Cell(int column, int row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return nullptr;
  const std::vector<std::uint8_t>& store =
      cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
             static_cast<std::size_t>(column)];
  return store.empty() ? nullptr : store.data();
}

std::uint8_t* TCubeCells::MutableCell(int column, int row) {
  return const_cast<std::uint8_t*>(Cell(column, row));
}
