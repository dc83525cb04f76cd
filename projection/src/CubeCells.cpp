#include "projection/CubeCells.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "RowPixels.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

void TFacePixelsFree::operator()(void* samples) const {
  std::free(samples);
}

TFacePixels NewFacePixels(int side) {
  if (!TBitmap::StoreFits(side, side, 24)) throw EOutOfResources();
  const auto bytes =
      static_cast<std::size_t>(std::max(side, 0)) * static_cast<std::size_t>(std::max(side, 0)) * 3;
  // calloc leaves a large block to the system's zero pages.
  TFacePixels pixels(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1)));
  if (!pixels) throw EOutOfResources();
  return pixels;
}

void* NewFaceStore(int side, int channels, std::size_t sampleBytes) {
  const std::uint64_t pixels = std::uint64_t(std::max(side, 0)) * std::uint64_t(std::max(side, 0));
  if (std::uint64_t(std::max(side, 0)) > std::uint64_t{kMaxDeepSide} ||
      pixels * std::uint64_t(std::max(channels, 0)) * sampleBytes > kMaxDeepStoreBytes) {
    throw EOutOfResources();
  }
  const auto bytes =
      static_cast<std::size_t>(pixels) * static_cast<std::size_t>(channels) * sampleBytes;
  void* samples = std::calloc(std::max<std::size_t>(bytes, 1), 1);
  if (samples == nullptr) throw EOutOfResources();
  return samples;
}

int SmallerDecodeFactor(int faceSize, int reduction, const std::function<bool(int)>& allowed) {
  for (const int factor : {8, 4, 2}) {
    if (faceSize % factor == 0 && reduction % factor == 0 && allowed(factor)) return factor;
  }
  return 1;
}

TCubeCells::TCubeCells(TRowReader& reader, const TCubeLayout& layout, int faceSize, int reduction)
    : columns_(layout.columns), rows_(layout.rows) {
  const int p = std::max(faceSize, 0);
  reduction = std::clamp(reduction, 1, kMaxCellReduction);
  faceSize_ = p / reduction;
  cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
  if (faceSize_ == 0) return;
  for (const TLayoutCell& cell : layout.cells) {
    // A cell wholly beyond the picture reads black without being stored.
    if (std::int64_t{cell.column} * p >= reader.Width() ||
        std::int64_t{cell.row} * p >= reader.Height()) {
      continue;
    }
    TFacePixels& store =
        cells_[static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(cell.column)];
    if (!store) store = NewFacePixels(faceSize_);
  }
  // Every byte of a cell wholly within the picture is written as the rows come: its memory is
  // had beside the reading, on threads that the reader leaves (up to four decompressors share
  // a JPEG file; fewer than the system gives pages on at once).
  std::vector<std::span<std::uint8_t>> filled;
  for (const TLayoutCell& cell : layout.cells) {
    if (std::int64_t{cell.column + 1} * p > reader.Width() ||
        std::int64_t{cell.row + 1} * p > reader.Height()) {
      continue;
    }
    std::uint8_t* store = MutableCell(cell.column, cell.row);
    const auto size = static_cast<std::size_t>(faceSize_);
    if (store != nullptr) filled.emplace_back(store, size * size * 3);
  }
  constexpr int kPopulators = 4;
  const int populators = std::clamp(MachineThreads() - kPopulators, 0, kPopulators);
  const int denominator = SmallerDecodeFactor(
      p, reduction, [&reader](int factor) { return reader.DecodesSmaller(factor); });
  if (denominator > 1) reader.DecodeSmaller(denominator);
  const int block = reduction / denominator;
  FillWhilePopulating(filled, populators, [&] {
    if (block == 1) {
      ReadCells(reader, p / denominator, denominator);
    } else {
      ReadMeans(reader, layout, p / denominator, denominator, block);
    }
  });
}

// The wanted rows of the picture decoded smaller by `denominator`, whose cells are `decoded`
// pixels: the cells that faces use.
TRowDemand TCubeCells::CellDemand(TRowReader& reader, int decoded, int denominator) const {
  const auto smaller = [denominator](int length) {
    return static_cast<int>((std::int64_t{length} + denominator - 1) / denominator);
  };
  const int pictureHeight = smaller(reader.Height());
  const int pictureWidth = smaller(reader.Width());
  TRowDemand demand(static_cast<std::size_t>(
      std::clamp<std::int64_t>(std::int64_t{rows_} * decoded, 0, pictureHeight)));
  for (std::size_t y = 0; y < demand.size(); ++y) {
    const int gridRow = static_cast<int>(y / static_cast<std::size_t>(decoded));
    int first = columns_;
    int last = -1;
    for (int column = 0; column < columns_; ++column) {
      if (Cell(column, gridRow) == nullptr) continue;
      first = std::min(first, column);
      last = std::max(last, column);
    }
    if (last < 0) continue;
    const std::int64_t begin = std::int64_t{first} * decoded;
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{last + 1} * decoded, pictureWidth);
    if (begin < end) demand[y] = {static_cast<int>(begin), static_cast<int>(end)};
  }
  return demand;
}

// Cells copied row by row from the rows decoded, whose cells are `decoded` = FaceSize()
// pixels.
void TCubeCells::ReadCells(TRowReader& reader, int decoded, int denominator) {
  const TRowDemand demand = CellDemand(reader, decoded, denominator);
  const auto p = static_cast<std::size_t>(decoded);
  // Rows may arrive from two threads at once; each writes only its own row of the cells.
  reader.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
    const TColumnRange wanted = demand[static_cast<std::size_t>(y)];
    const int gridRow = y / decoded;
    const auto inCell = static_cast<std::size_t>(y % decoded);
    const TRowPixels pixels(row, firstColumn);
    for (int column = wanted.begin / decoded; column * decoded < wanted.end; ++column) {
      std::uint8_t* cell = MutableCell(column, gridRow);
      if (cell == nullptr) continue;
      const int left = column * decoded;
      const int right = std::min(left + decoded, wanted.end);
      std::uint8_t* target = cell + inCell * p * 3;
      if (pixels.Direct() != nullptr) {
        std::memcpy(target, pixels.Direct() + static_cast<std::size_t>(left - firstColumn) * 3,
                    static_cast<std::size_t>(right - left) * 3);
        continue;
      }
      for (int x = left; x < right; ++x) {
        const std::array<std::uint8_t, 3> colour = pixels.At(x);
        std::memcpy(target + static_cast<std::size_t>(x - left) * 3, colour.data(), 3);
      }
    }
  });
  // What no row gave, beyond the picture, stays as the cells were had: black.
}

// Cells made of the means of block x block pixels of the rows decoded, whose cells are `decoded`
// pixels. The sums of a row of means are kept while its rows pass, never the rows.
void TCubeCells::ReadMeans(TRowReader& reader, const TCubeLayout& layout, int decoded,
                           int denominator, int block) {
  const int used = faceSize_ * block;
  const TRowDemand demand = CellDemand(reader, decoded, denominator);
  const auto size = static_cast<std::size_t>(faceSize_);
  // The pixels that a face's smaller picture leaves out, at its own right and bottom edges,
  // lie at the edges of its cell that the face's turn puts there: each cell's means start at
  // `first` of the cell.
  std::vector<TCellPoint> first(cells_.size());
  for (const TLayoutCell& cell : layout.cells) {
    const std::size_t index =
        static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(columns_) +
        static_cast<std::size_t>(cell.column);
    const TCellPoint origin = IntoCell(cell, {0, 0}, decoded);
    const TCellPoint end = IntoCell(cell, {used - 1, used - 1}, decoded);
    first[index] = {std::min(origin.x, end.x), std::min(origin.y, end.y)};
  }
  // Per row of means of a cell (at index * size + row): its sums, from its first row handed
  // over until its last, and how many of its rows have been. A row of means whose rows did
  // not all come (beyond the picture) is made at the end, the missing ones black.
  std::vector<std::vector<std::uint32_t>> sums(cells_.size() * size);
  std::vector<int> arrived(cells_.size() * size, 0);
  // Rows past the file's data are not handed over: each of their pixels is the blank colour,
  // and per row of means only how many of them it takes is kept.
  std::vector<int> blank(cells_.size() * size, 0);
  // How many pixels of each cell's rows are wanted, from the first of its means.
  std::vector<int> reach(cells_.size(), used);
  const bool leavesOut = reader.LeaveOutRowsPastData();
  const std::array<std::uint8_t, 3> blankColour =
      leavesOut ? RowColourBytes(reader.BlankColour()) : std::array<std::uint8_t, 3>{};
  const auto count = static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(block);
  const auto makeMeans = [&](std::size_t index, std::size_t meanRow) {
    std::vector<std::uint32_t>& rowSums = sums[index * size + meanRow];
    if (const int rows = blank[index * size + meanRow]; rows > 0) {
      if (rowSums.empty()) rowSums.assign(size * 3, 0);
      for (std::size_t at = 0; at < size * 3; ++at) {
        const int across = std::clamp(reach[index] - static_cast<int>(at / 3) * block, 0, block);
        rowSums[at] += static_cast<std::uint32_t>(rows) * static_cast<std::uint32_t>(across) *
                       blankColour[at % 3];
      }
    }
    std::uint8_t* const target = cells_[index].get() + meanRow * size * 3;
    for (std::size_t at = 0; at < size * 3; ++at) {
      target[at] =
          rowSums.empty() ? 0 : static_cast<std::uint8_t>((rowSums[at] + count / 2) / count);
    }
    std::vector<std::uint32_t>().swap(rowSums);
  };
  // Whether a cell's row of means takes wanted row y in `column`, and which (its slot).
  const auto meanSlot = [&](int y, int column, std::size_t* slot) {
    const int gridRow = y / decoded;
    const int inCell = y % decoded;
    const std::size_t index =
        static_cast<std::size_t>(gridRow) * static_cast<std::size_t>(columns_) +
        static_cast<std::size_t>(column);
    if (column >= columns_ || !cells_[index]) return false;
    const TCellPoint start = first[index];
    if (inCell < start.y || inCell >= start.y + used) return false;
    *slot = index * size + static_cast<std::size_t>((inCell - start.y) / block);
    return true;
  };
  if (leavesOut) {
    for (std::size_t y = 0; y < demand.size(); ++y) {
      const TColumnRange wanted = demand[y];
      if (wanted.Empty() || !reader.PastTheData(static_cast<int>(y))) continue;
      for (int column = wanted.begin / decoded; column * decoded < wanted.end; ++column) {
        std::size_t slot = 0;
        if (!meanSlot(static_cast<int>(y), column, &slot)) continue;
        const int left = column * decoded + static_cast<int>(first[slot / size].x);
        reach[slot / size] = std::clamp(wanted.end - left, 0, used);
        ++blank[slot];
        if (++arrived[slot] == block) makeMeans(slot / size, slot % size);
      }
    }
  }
  // Rows may arrive from several threads at once, and the rows of one mean from different
  // ones: each row of a cell's means is added to under a lock of its own. The sums do not
  // depend on the order of the additions.
  std::vector<std::mutex> locks(cells_.size() * size);
  const auto blockBytes = static_cast<std::size_t>(block) * 3;
  reader.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
    const TColumnRange wanted = demand[static_cast<std::size_t>(y)];
    const int gridRow = y / decoded;
    const int inCell = y % decoded;
    const TRowPixels pixels(row, firstColumn);
    for (int column = wanted.begin / decoded; column * decoded < wanted.end; ++column) {
      const std::size_t index =
          static_cast<std::size_t>(gridRow) * static_cast<std::size_t>(columns_) +
          static_cast<std::size_t>(column);
      if (column >= columns_ || !cells_[index]) continue;
      const TCellPoint start = first[index];
      if (inCell < start.y || inCell >= start.y + used) continue;
      const auto meanRow = static_cast<std::size_t>((inCell - start.y) / block);
      const int left = column * decoded + static_cast<int>(start.x);
      const int right = std::min(left + used, wanted.end);
      const std::lock_guard lock(locks[index * size + meanRow]);
      std::vector<std::uint32_t>& rowSums = sums[index * size + meanRow];
      if (rowSums.empty()) rowSums.assign(size * 3, 0);
      std::uint32_t* const sumRow = rowSums.data();
      std::uint32_t* target = sumRow;
      int x = left;
      if (pixels.Direct() != nullptr) {
        // Whole blocks straight from the row's bytes.
        const std::uint8_t* bytes =
            pixels.Direct() + static_cast<std::size_t>(left - firstColumn) * 3;
        for (; x + block <= right; x += block, bytes += blockBytes, target += 3) {
          std::uint32_t blue = 0;
          std::uint32_t green = 0;
          std::uint32_t red = 0;
          for (std::size_t at = 0; at < blockBytes; at += 3) {
            blue += bytes[at];
            green += bytes[at + 1];
            red += bytes[at + 2];
          }
          target[0] += blue;
          target[1] += green;
          target[2] += red;
        }
      }
      for (; x < right; ++x) {
        const std::array<std::uint8_t, 3> colour = pixels.At(x);
        std::uint32_t* sum = sumRow + static_cast<std::size_t>((x - left) / block) * 3;
        sum[0] += colour[0];
        sum[1] += colour[1];
        sum[2] += colour[2];
      }
      if (++arrived[index * size + meanRow] == block) makeMeans(index, meanRow);
    }
  });
  for (std::size_t index = 0; index < cells_.size(); ++index) {
    for (std::size_t meanRow = 0; meanRow < size && cells_[index]; ++meanRow) {
      if (arrived[index * size + meanRow] < block) makeMeans(index, meanRow);
    }
  }
}

const std::uint8_t* TCubeCells::Cell(int column, int row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return nullptr;
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column)]
      .get();
}

std::uint8_t* TCubeCells::MutableCell(int column, int row) {
  return const_cast<std::uint8_t*>(Cell(column, row));
}

std::size_t TCubeCells::StoreBytes() const {
  const auto used = static_cast<std::size_t>(
      std::ranges::count_if(cells_, [](const TFacePixels& cell) { return cell != nullptr; }));
  const auto size = static_cast<std::size_t>(faceSize_);
  return used * size * size * 3;
}
