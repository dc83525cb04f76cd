#pragma once

// The cells of a cube picture that a layout uses, read row by row from the picture's file: one
// store of p x p pixels a used cell, nothing of the others, and the whole picture never held.
// The cells may also be read made smaller, each pixel the mean of a square of the picture's
// pixels, without the cells at full size ever being held.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pictures/RowReader.h"
#include "projection/CubeLayout.h"

// The samples of one face or cell, side x side pixels, zero-filled by the system, so that the
// pages never written (beyond the picture) take no memory.
struct TFacePixelsFree {
  void operator()(void* samples) const;
};
template <class T>
using TFaceSamples = std::unique_ptr<T[], TFacePixelsFree>;
// 8-bit blue, green and red. Fails (EOutOfResources) for more pixels than a bitmap's store
// holds, before any are had.
using TFacePixels = TFaceSamples<std::uint8_t>;
TFacePixels NewFacePixels(int side);
// `channels` samples of `sampleBytes` a pixel, zero-filled. Fails (EOutOfResources) for more
// than a deep picture holds (DeepPictureFits), before any are had.
void* NewFaceStore(int side, int channels, std::size_t sampleBytes);

class TCubeCells {
 public:
  // Reads, through `reader`, the cells of faceSize pixels that `layout` (one with cells) puts
  // faces in, made smaller by `reduction`: each cell of faceSize / reduction pixels, the face
  // in it read through its cell as the face made smaller by TCubeFaces gives it (pixel (x, y)
  // of the face the rounded mean of its pixels [x * reduction, (x + 1) * reduction) x
  // [y * reduction, (y + 1) * reduction), a remainder at its right and bottom edges dropped).
  // Where the reader decodes smaller by a factor of 2, 4 or 8 that divides both reduction and
  // faceSize, its smaller picture's pixels are those averaged. Pixels beyond the picture read
  // black, as the picture's pixel read outside it gives: a cell wholly beyond the
  // picture is not stored, and a cell partly beyond it is stored only where the picture has
  // pixels. Fails as the reader fails, and for a cell larger than a bitmap's store before any
  // cell is had. A reduction beyond kMaxCellReduction counts as that.
  TCubeCells(TRowReader& reader, const TCubeLayout& layout, int faceSize, int reduction = 1);

  int FaceSize() const { return faceSize_; }
  // The cell in grid column `column` and grid row `row`: blue, green and red, FaceSize()
  // pixels a row, top row first; null for a cell that no face uses or that lies wholly beyond
  // the picture (black).
  const std::uint8_t* Cell(int column, int row) const;
  // The bytes that the cells hold.
  std::size_t StoreBytes() const;

 private:
  std::uint8_t* MutableCell(int column, int row);
  void ReadCells(TRowReader& reader, int decoded, int denominator);
  void ReadMeans(TRowReader& reader, const TCubeLayout& layout, int decoded, int denominator,
                 int block);
  TRowDemand CellDemand(TRowReader& reader, int decoded, int denominator) const;

  int faceSize_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  // Each cell's FaceSize() x FaceSize() pixels, set as the rows are read (left to the
  // system's zero pages, so that the pages are first touched by the threads that decode them).
  // Indexed by row * columns + column; null for an unused cell and one beyond the picture.
  std::vector<TFacePixels> cells_;
};

// The largest reduction of cells: the sums of its squares of 8-bit samples fit 32 bits.
inline constexpr int kMaxCellReduction = 4096;

// The factor among 8, 4, 2 and 1 by which a picture is decoded smaller for cells of faceSize
// read made smaller by `reduction`: the largest that divides both and `allowed` accepts.
int SmallerDecodeFactor(int faceSize, int reduction, const std::function<bool(int)>& allowed);
