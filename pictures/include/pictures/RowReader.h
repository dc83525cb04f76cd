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
#include "pictures/JpegReader.h"

class TGraphic;
class TPngDecoder;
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

// A picture read row by row: its size, then the wanted rows, once.
class TRowReader {
 public:
  virtual ~TRowReader() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Hands over every wanted row, failing as the whole picture's decoding fails. Called once.
  // The visitor may be called from several threads at once (the readers say when), never twice
  // for one row.
  virtual void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) = 0;
  // Whether the reader's own decoding can make the picture smaller by `denominator` (1, 2, 4
  // or 8), each side rounded up, far quicker than decoding it whole. Only JPEG files can.
  virtual bool DecodesSmaller(int denominator) const { return denominator == 1; }
  // Before ReadRows, for a denominator that DecodesSmaller allows: the rows and columns of the
  // demand and of the rows handed over are then those of the picture made that much smaller.
  // Width and Height stay the picture's own.
  virtual void DecodeSmaller(int denominator) { (void)denominator; }
  // Before ReadRows: whether the rows that PastTheData names may be left out of it. Once this
  // gave true, ReadRows hands none of them over; every pixel of such a row reads BlankColour.
  // False (the default): every wanted row is handed over.
  virtual bool LeaveOutRowsPastData() { return false; }
  // Whether row y lies wholly beyond the pixel data that the file holds.
  virtual bool PastTheData(int y) const {
    (void)y;
    return false;
  }
  // The colour that each pixel of a row past the data reads, as TBitmap::Pixels gives it.
  virtual TColor BlankColour() const { return clBlack; }
};

// Row readers serve pictures of at most this many rows. The demand and a reader's row index
// take some bytes a picture row, and a BMP file may declare hundreds of millions of narrow rows,
// which the whole picture holds in a store that is mostly never touched.
inline constexpr int kMaxRowReaderRows = 1 << 20;

// The row reader for the picture stored in `file` from its position, of the kind `picture` (an
// empty picture made for the file's name, whose settings the reader takes). Gives null, having
// raised nothing and read only the header, for a picture that is read whole: a kind with no
// row reader, one the reader does not serve (Streamable), one taller than kMaxRowReaderRows.
// Otherwise fails as loading the picture fails before its pixels. The file must outlive the
// reader; it is read through its positions, so the caller seeks it back before reading it whole.
std::unique_ptr<TRowReader> OpenRowReader(const TGraphic& picture, TStream& file);

// A BMP file read row by row, straight from the stream, whether its rows are stored bottom-up
// or top-down.
class TBitmapRowReader : public TRowReader {
 public:
  // Reads and checks everything before the pixel data, failing exactly as
  // TBitmap::LoadFromStream does, also for a picture too large for a bitmap store.
  explicit TBitmapRowReader(TStream& stream);
  ~TBitmapRowReader() override;
  TBitmapRowReader(const TBitmapRowReader&) = delete;
  TBitmapRowReader& operator=(const TBitmapRowReader&) = delete;

  // False for an empty file and for run-length-encoded rows: those are only read whole.
  bool Streamable() const { return streamable_; }
  int Width() const override;
  int Height() const override;

  // Hands over every wanted row (but those past the data, once LeaveOutRowsPastData gave
  // true), in the order the file stores them. Bytes past the end of the file's pixel data read
  // as 0, as in the whole picture. Where many megabytes are wanted, the rows are shared among
  // MachineThreads() threads in stretches, each stretch in the file's order, and the visitor
  // is called from them at once. The file is read through TStream::ReadAt, never moved.
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override;
  // Rows whose bytes the file does not have read as bytes of 0: they need not be read.
  bool LeaveOutRowsPastData() override;
  bool PastTheData(int y) const override;
  TColor BlankColour() const override;

 private:
  struct Layout;
  TStream& stream_;
  std::unique_ptr<Layout> layout_;
  bool streamable_ = false;
  bool leaveOutPastData_ = false;
};

// Whether the rows of a JPEG file may be decoded by several decompressors at once, each on its
// own thread, each for one band of rows from the top down, cropped to the columns its band
// wants. A file of one sequential Huffman-coded scan whose data parses cleanly is first parsed
// in pieces on MachineThreads() threads at once, to find where each row of blocks begins; its
// rows are then shared evenly among as many decompressors, each given only its own rows' blocks.
// Any other file of one scan is shared among up to four, each reading the coded data from its
// start up to its band, in bands whose slowest is fastest. Automatic splits pictures of a
// megapixel or more, into no more bands than MachineThreads() (none on one thread); Always
// every picture, into as many as pay. The answer never changes a pixel.
enum class TJPEGSplit { Automatic, Never, Always };

// A JPEG file decoded row by row, top row first, never held whole, with the decoding of a
// TJPEGImage of the same settings: the same pixels in the same pixel format, the same failures
// in the same order. Only the columns and rows wanted are decoded where the pixels stay those
// of the whole decode; quantized rows are dithered along whole rows and from row to row, so
// they are always decoded whole, every one of them.
class TJPEGRowReader : public TRowReader {
 public:
  // Reads the header of the JPEG file stored in `file` from its position: fails as
  // TJPEGImage::LoadFromStream does. The file is read through TStream::ReadAt only (both
  // decompressors read it), never moved, and must outlive the reader.
  TJPEGRowReader(const TStream& file, const TJPEGSettings& settings);
  ~TJPEGRowReader() override;
  TJPEGRowReader(const TJPEGRowReader&) = delete;
  TJPEGRowReader& operator=(const TJPEGRowReader&) = delete;

  // False for an empty file and for colours quantized in two passes (the library reads the
  // whole picture before the first row then).
  bool Streamable() const;
  int Width() const override;
  int Height() const override;

  // Decodes the file through to its end, failing as the decoding of a TJPEGImage fails, and
  // hands over every wanted row. With a split the visitor is called from several threads at
  // once, never twice for one row. Called once.
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit, TJPEGSplit split);
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override {
    ReadRows(demand, visit, TJPEGSplit::Automatic);
  }
  // The library's scaled decode (as TJPEGSettings::scaleDenominator), where the settings
  // decode at full size.
  bool DecodesSmaller(int denominator) const override;
  void DecodeSmaller(int denominator) override;
  // Before ReadRows: a gray file decodes to its own levels (TJPEGSettings::exactGray).
  void DecodeGrayExactly();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A PNG file decoded row by row, top row first, never held whole: the pixels and the failures of
// TPngImage's decoding. Its image data is inflated on a helper thread (where one may start) a few
// blocks ahead of the rows, which are unfiltered and handed over on the calling thread.
class TPngRowReader : public TRowReader {
 public:
  // Reads the chunks before the image data of the PNG file stored in `stream` from its position,
  // failing as TPngImage::LoadFromStream does before its pixels, also for a picture too large
  // for a bitmap store. The stream must outlive the reader.
  explicit TPngRowReader(TStream& stream);
  ~TPngRowReader() override;
  TPngRowReader(const TPngRowReader&) = delete;
  TPngRowReader& operator=(const TPngRowReader&) = delete;

  // False for an interlaced file: its passes each cover the whole picture, so it is read whole.
  bool Streamable() const;
  int Width() const override;
  int Height() const override;

  // Decodes the file through its IEND chunk, failing as TPngImage's decoding fails, and hands
  // over every wanted row. Called once.
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override;

 private:
  std::unique_ptr<TPngDecoder> decoder_;
};
