#pragma once

// Reading a picture's rows in order without ever holding the whole picture. A reader is told
// which columns of which rows are wanted and hands each wanted row over as a one-row bitmap in
// the pixel format that the whole picture would have (bits per pixel, masks, colour table), so
// that every pixel reads through TBitmap::Pixels exactly as the whole picture's pixel does.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pictures/Bitmap.h"

class TStream;

// The columns [begin, end) of one picture row; an empty range leaves the row out.
struct TColumnRange {
  int begin = 0;
  int end = 0;
  bool Empty() const { return begin >= end; }
};

// One range per picture row, top row first. Rows past its end are not wanted.
using TRowDemand = std::vector<TColumnRange>;

// Receives a wanted row y: pixel x of the picture, for x in the row's range, is pixel
// x - firstColumn of `row`.
using TRowVisitor = std::function<void(int y, const TBitmap& row, int firstColumn)>;

// A BMP file read row by row, straight from the stream, whether its rows are stored bottom-up
// or top-down.
class TBitmapRowReader {
 public:
  // Reads and checks everything before the pixel data, failing exactly as
  // TBitmap::LoadFromStream does, also for a picture too large for a bitmap store.
  explicit TBitmapRowReader(TStream& stream);
  ~TBitmapRowReader();
  TBitmapRowReader(const TBitmapRowReader&) = delete;
  TBitmapRowReader& operator=(const TBitmapRowReader&) = delete;

  // False for an empty file and for run-length-encoded rows: those are only read whole.
  bool Streamable() const { return streamable_; }
  int Width() const;
  int Height() const;

  // Hands over every wanted row, in the order the file stores them. Bytes past the end of the
  // file's pixel data read as 0, as in the whole picture.
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit);

 private:
  struct Layout;
  TStream& stream_;
  std::unique_ptr<Layout> layout_;
  bool streamable_ = false;
};
