// The BMP file reader: the picture of a TBitmap read from a .bmp file.
//
// A file is a 14-byte file header ("BM", the file size, two reserved words and the offset of
// the pixel data), an information header that begins with its own size, for bit fields three
// colour masks, a colour table, and the pixel rows, bottom row first unless the height is
// negative. Uncompressed files keep their own pixel format; run-length-encoded ones are
// expanded into a bitmap of the display's format.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "formats/ByteCursor.h"
#include "pictures/Bitmap.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
// The OS/2 core header: 16-bit width, height, planes and depth, 3-byte colour entries.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Headers from this size on hold the three colour masks themselves, at byte 40.
constexpr std::uint32_t kHeaderSizeWithMasks = 52;
constexpr std::uint64_t kMaskBytes = 12;
constexpr std::uint32_t kMaxColourEntries = 256;

constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;

struct TBmpHeader {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top-down
  std::uint16_t planes = 0;
  std::uint16_t bitsPerPixel = 0;
  std::uint32_t compression = kCompressionNone;
  std::uint32_t imageSize = 0;
  std::uint32_t coloursUsed = 0;
  TBitFields masks;

  bool IsCore() const { return headerSize == kCoreHeaderSize; }
  bool TopDown() const { return height < 0; }
  bool RunLengthEncoded() const {
    return compression == kCompressionRle8 || compression == kCompressionRle4;
  }
  bool MasksFollowHeader() const {
    return headerSize == kInfoHeaderSize && compression == kCompressionBitFields;
  }
  int RowCount() const { return height < 0 ? -height : height; }
  std::uint32_t ColourEntries() const {
    if (coloursUsed != 0) return coloursUsed;
    return bitsPerPixel <= 8 ? std::uint32_t{1} << bitsPerPixel : 0;
  }
  std::uint64_t ColourEntryBytes() const { return IsCore() ? 3 : 4; }
};

[[noreturn]] void RefuseBitmap() {
  throw EInvalidGraphic(kBitmapNotValid);
}

std::uint64_t SaturatingProduct(std::uint64_t left, std::uint64_t right) {
  if (left != 0 && right > std::numeric_limits<std::uint64_t>::max() / left) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return left * right;
}

// Exactly count bytes from the stream; a stream that holds fewer fails before anything is
// allocated for them.
std::vector<std::uint8_t> ReadBytes(TStream& stream, std::uint64_t count) {
  if (count > stream.Remaining()) throw EReadError(kStreamReadError);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

TBmpHeader ReadHeader(TStream& stream) {
  TBmpHeader header;
  header.headerSize = TByteCursor(ReadBytes(stream, 4)).u32le();
  if (header.IsCore()) {
    const std::vector<std::uint8_t> bytes = ReadBytes(stream, kCoreHeaderSize - 4);
    TByteCursor cursor(bytes);
    header.width = cursor.u16le();
    header.height = cursor.u16le();
    header.planes = cursor.u16le();
    header.bitsPerPixel = cursor.u16le();
    return header;
  }
  // A shorter information header would leave its fields undefined.
  if (header.headerSize < kInfoHeaderSize) RefuseBitmap();
  const std::vector<std::uint8_t> bytes = ReadBytes(stream, header.headerSize - 4);
  TByteCursor cursor(bytes);
  header.width = cursor.i32le();
  header.height = cursor.i32le();
  header.planes = cursor.u16le();
  header.bitsPerPixel = cursor.u16le();
  header.compression = cursor.u32le();
  header.imageSize = cursor.u32le();
  cursor.skip(8);  // pixels per metre, horizontal and vertical
  header.coloursUsed = cursor.u32le();
  cursor.skip(4);  // important colours
  if (header.headerSize >= kHeaderSizeWithMasks && header.compression == kCompressionBitFields) {
    header.masks.red = cursor.u32le();
    header.masks.green = cursor.u32le();
    header.masks.blue = cursor.u32le();
  }
  return header;
}

// Refuses every combination of depth, compression and size that makes no bitmap.
void CheckHeader(const TBmpHeader& header) {
  if (header.planes != 1 || !TBitmap::IsSupportedDepth(header.bitsPerPixel)) RefuseBitmap();
  switch (header.compression) {
    case kCompressionNone:
      break;
    case kCompressionRle8:
    case kCompressionRle4:
      // Run-length-encoded rows only run bottom-up.
      if (header.TopDown()) RefuseBitmap();
      if (header.bitsPerPixel != (header.compression == kCompressionRle8 ? 8 : 4)) RefuseBitmap();
      break;
    case kCompressionBitFields:
      if (header.bitsPerPixel != 16 && header.bitsPerPixel != 32) RefuseBitmap();
      // Between 40 and 52 bytes the masks would lie partly inside the header.
      if (header.headerSize != kInfoHeaderSize && header.headerSize < kHeaderSizeWithMasks) {
        RefuseBitmap();
      }
      break;
    default:
      RefuseBitmap();
  }
  if (header.width < 0 || header.height == std::numeric_limits<std::int32_t>::min()) {
    RefuseBitmap();
  }
  if (header.ColourEntries() > kMaxColourEntries) RefuseBitmap();
}

std::vector<TColor> ReadColourTable(TStream& stream, const TBmpHeader& header) {
  const std::uint32_t entries = header.ColourEntries();
  const std::vector<std::uint8_t> bytes =
      ReadBytes(stream, std::uint64_t{entries} * header.ColourEntryBytes());
  TByteCursor cursor(bytes);
  std::vector<TColor> palette;
  palette.reserve(entries);
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    const std::uint32_t blue = cursor.u8();
    const std::uint32_t green = cursor.u8();
    const std::uint32_t red = cursor.u8();
    if (!header.IsCore()) cursor.skip(1);
    palette.push_back(static_cast<TColor>(red | (green << 8) | (blue << 16)));
  }
  return palette;
}

// Everything before the pixel data, read and checked.
struct TBmpLayout {
  TBmpHeader header;
  // The colour table, for 8 bits per pixel or fewer.
  std::vector<TColor> palette;
  // Where the pixel data begins in the stream, and how many of its bytes the rows take.
  std::uint64_t dataStart = 0;
  std::uint64_t dataLength = 0;
  // The pixel data runs to the end of the file.
  bool reachesTheEnd = false;

  std::uint64_t RowLength() const {
    return TBitmap::RowLengthFor(header.width, header.bitsPerPixel);
  }
  // Where picture row y (0 = top) of an uncompressed file begins in the pixel data.
  std::uint64_t DataOffsetOfRow(int y) const {
    const int fileRow = header.TopDown() ? y : header.RowCount() - 1 - y;
    return static_cast<std::uint64_t>(fileRow) * RowLength();
  }
};

// Reads the file header, the information header, the masks and the colour table from a stream
// that is not empty, and checks them all.
TBmpLayout ReadLayout(TStream& stream) {
  const std::uint64_t start = stream.Position();
  const std::uint64_t fileSize = stream.Remaining();
  const std::vector<std::uint8_t> fileHeader = ReadBytes(stream, kFileHeaderSize);
  TByteCursor fileCursor(fileHeader);
  const std::uint8_t first = fileCursor.u8();
  const std::uint8_t second = fileCursor.u8();
  if (first != 'B' || second != 'M') RefuseBitmap();
  fileCursor.skip(8);  // file size and two reserved words
  const std::uint64_t pixelOffset = fileCursor.u32le();

  TBmpLayout layout;
  TBmpHeader& header = layout.header;
  header = ReadHeader(stream);
  CheckHeader(header);
  std::uint64_t headersEnd = kFileHeaderSize + header.headerSize;
  if (header.MasksFollowHeader()) {
    const std::vector<std::uint8_t> maskBytes = ReadBytes(stream, kMaskBytes);
    TByteCursor maskCursor(maskBytes);
    header.masks.red = maskCursor.u32le();
    header.masks.green = maskCursor.u32le();
    header.masks.blue = maskCursor.u32le();
    headersEnd += kMaskBytes;
  }
  layout.palette = ReadColourTable(stream, header);
  headersEnd += std::uint64_t{header.ColourEntries()} * header.ColourEntryBytes();
  if (pixelOffset < headersEnd || pixelOffset > fileSize) RefuseBitmap();
  // A colour table beside pixels of more than 8 bits only suggests colours for a display.
  if (header.bitsPerPixel > 8) layout.palette.clear();

  const std::uint64_t rowsLength =
      SaturatingProduct(layout.RowLength(), static_cast<std::uint64_t>(header.RowCount()));
  // Compressed data may take more bytes than the rows it expands into; plain rows may not.
  if (!header.RunLengthEncoded() && header.imageSize > rowsLength) RefuseBitmap();
  layout.dataStart = start + pixelOffset;
  const std::uint64_t declared = header.imageSize != 0 ? header.imageSize : rowsLength;
  layout.dataLength = std::min<std::uint64_t>(declared, fileSize - pixelOffset);
  layout.reachesTheEnd = layout.dataLength == fileSize - pixelOffset;
  // Plain rows cut by the end of the file; whether run-length-encoded rows were cut shows only
  // once they are expanded.
  if (!header.RunLengthEncoded() && declared > fileSize - pixelOffset) {
    stream.NoteEarlyEnd({fileSize, pixelOffset + declared});
  }
  return layout;
}

// Rows of an uncompressed file, read straight into the bitmap's store. Bytes that the file
// does not have stay 0.
void ReadRows(TStream& stream, const TBmpLayout& layout, TBitmap& bitmap) {
  if (!bitmap.HasStore()) return;
  stream.Seek(layout.dataStart);
  if (!layout.header.TopDown()) {
    // Bottom-up rows lie in the file as they lie in the store.
    const std::span<std::uint8_t> store = bitmap.MutableStore();
    stream.Read(store.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(layout.dataLength, store.size())));
    return;
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint64_t offset = layout.DataOffsetOfRow(y);
    if (offset >= layout.dataLength) break;
    stream.Read(bitmap.MutableScanLine(y),
                static_cast<std::size_t>(std::min(layout.RowLength(), layout.dataLength - offset)));
  }
}

// Expands 8-bit (depth 8) or 4-bit (depth 4) run-length-encoded rows into a 24- or 32-bit
// bitmap, each index replaced by its colour-table entry. Runs past the end of a row or of the
// picture are cut off; pixels that the data skips or never reaches stay black. False where the
// data ran out before the picture ended (no end-of-picture code, rows left).
bool ExpandRunLengths(std::span<const std::uint8_t> data, int depth,
                      const std::vector<TColor>& palette, TBitmap& bitmap) {
  if (!bitmap.HasStore()) return true;
  const std::int64_t width = bitmap.Width();
  const std::int64_t height = bitmap.Height();
  const auto pixelBytes = static_cast<std::size_t>(bitmap.BitsPerPixel() / 8);

  // Blue, green, red of every index; indices past the table are black.
  std::array<std::array<std::uint8_t, 3>, kMaxColourEntries> colours{};
  for (std::size_t index = 0; index < palette.size() && index < colours.size(); ++index) {
    const auto colour = static_cast<std::uint32_t>(palette[index]);
    colours[index] = {static_cast<std::uint8_t>(colour >> 16),
                      static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)};
  }

  // Rows are counted from the bottom of the picture, as the data runs.
  std::int64_t x = 0;
  std::int64_t row = 0;
  std::uint8_t* line = bitmap.MutableScanLine(static_cast<int>(height - 1));
  const auto moveToRow = [&](std::int64_t newRow) {
    row = newRow;
    line = row < height ? bitmap.MutableScanLine(static_cast<int>(height - 1 - row)) : nullptr;
  };
  const auto put = [&](std::uint8_t index) {
    if (x < width) {
      std::uint8_t* pixel = line + static_cast<std::size_t>(x) * pixelBytes;
      const auto& colour = colours[index];
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
    }
    ++x;
  };
  // The pixel at position `position` of a run whose data byte is `value`.
  const auto indexOf = [depth](std::uint8_t value, std::size_t position) {
    if (depth == 8) return value;
    return static_cast<std::uint8_t>(position % 2 == 0 ? value >> 4 : value & 0x0F);
  };

  TByteCursor cursor(data);
  while (row < height && cursor.Remaining() >= 2) {
    const std::uint8_t count = cursor.u8();
    const std::uint8_t value = cursor.u8();
    if (count > 0) {
      for (std::size_t position = 0; position < count; ++position) put(indexOf(value, position));
      continue;
    }
    switch (value) {
      case 0:  // end of row
        x = 0;
        moveToRow(row + 1);
        break;
      case 1:  // end of picture
        return true;
      case 2:  // move right and up
        if (cursor.Remaining() < 2) return false;
        x += cursor.u8();
        moveToRow(row + cursor.u8());
        break;
      default: {  // `value` pixels as they are, padded to a 16-bit boundary
        const std::size_t pixels = value;
        const std::size_t bytes = depth == 8 ? pixels : (pixels + 1) / 2;
        const std::size_t available = std::min(bytes, cursor.Remaining());
        for (std::size_t byte = 0; byte < available; ++byte) {
          const std::uint8_t packed = cursor.u8();
          const std::size_t perByte = depth == 8 ? 1 : 2;
          for (std::size_t part = 0; part < perByte && byte * perByte + part < pixels; ++part) {
            put(indexOf(packed, part));
          }
        }
        if (available < bytes) return false;
        if (bytes % 2 != 0 && cursor.Remaining() > 0) cursor.skip(1);
      }
    }
  }
  // Data that ends with the last row full, without the codes that end it, ended with the picture.
  return row >= height || (row == height - 1 && x >= width);
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  // Everything is built into a bitmap of its own and taken over only when all of it worked.
  TBitmap loaded;
  if (stream.Remaining() == 0) {
    loaded.AssignTo(*this);
    return;
  }
  const std::uint64_t start = stream.Position();
  TBmpLayout layout = ReadLayout(stream);
  const TBmpHeader& header = layout.header;
  if (header.RunLengthEncoded()) {
    const int displayBits = Display().bitsPerPixel == 32 ? 32 : 24;
    loaded.NewStore(header.width, header.RowCount(), displayBits, {}, {});
    stream.Seek(layout.dataStart);
    if (loaded.HasStore()) {
      const std::vector<std::uint8_t> data = ReadBytes(stream, layout.dataLength);
      const bool complete = ExpandRunLengths(data, header.bitsPerPixel, layout.palette, loaded);
      if (!complete && layout.reachesTheEnd) {
        stream.NoteEarlyEnd({layout.dataStart - start + layout.dataLength, 0});
      }
    }
  } else {
    loaded.NewStore(header.width, header.RowCount(), header.bitsPerPixel, header.masks,
                    std::move(layout.palette));
    ReadRows(stream, layout, loaded);
  }
  loaded.AssignTo(*this);
}

struct TBitmapRowReader::Layout : TBmpLayout {};

TBitmapRowReader::TBitmapRowReader(TStream& stream) : stream_(stream) {
  if (stream.Remaining() == 0) return;
  layout_ = std::make_unique<Layout>(Layout{ReadLayout(stream)});
  const TBmpHeader& header = layout_->header;
  if (header.RunLengthEncoded()) return;
  // The whole picture's store would fail here; so does this reader, which never makes it.
  if (!TBitmap::StoreFits(header.width, header.RowCount(), header.bitsPerPixel)) {
    throw EOutOfResources();
  }
  streamable_ = true;
}

TBitmapRowReader::~TBitmapRowReader() = default;

int TBitmapRowReader::Width() const {
  return layout_ ? layout_->header.width : 0;
}

int TBitmapRowReader::Height() const {
  return layout_ ? layout_->header.RowCount() : 0;
}

void TBitmapRowReader::ReadRows(const TRowDemand& demand, const TRowVisitor& visit) {
  if (!streamable_) return;
  const TBmpHeader& header = layout_->header;
  const int width = header.width;
  const int height = header.RowCount();
  // Rows start on whole bytes only at multiples of 8 pixels for 1 and 4 bits per pixel.
  constexpr int kColumnStep = 8;
  const auto wanted = [&](int y) {
    TColumnRange range =
        y < static_cast<int>(demand.size()) ? demand[static_cast<std::size_t>(y)] : TColumnRange{};
    range.begin = std::max(range.begin, 0) / kColumnStep * kColumnStep;
    range.end = std::min(range.end, width);
    return range;
  };
  int widest = 0;
  for (int y = 0; y < height; ++y) {
    const TColumnRange range = wanted(y);
    if (!range.Empty()) widest = std::max(widest, range.end - range.begin);
  }
  if (widest == 0) return;
  // The steps of the file's order, step s holding row y: on each thread in the order of the
  // file, so that its reads go forward.
  const auto rowOfStep = [&](int step) { return header.TopDown() ? step : height - 1 - step; };
  const auto readSteps = [&](int firstStep, int endStep) {
    TBitmap row;
    row.NewStore(widest, 1, header.bitsPerPixel, header.masks, layout_->palette);
    std::uint8_t* bytes = row.MutableScanLine(0);
    for (int step = firstStep; step < endStep; ++step) {
      const int y = rowOfStep(step);
      const TColumnRange range = wanted(y);
      if (range.Empty() || (leaveOutPastData_ && PastTheData(y))) continue;
      const std::uint64_t bitsPerPixel = header.bitsPerPixel;
      const std::uint64_t firstByte = static_cast<std::uint64_t>(range.begin) * bitsPerPixel / 8;
      const std::uint64_t count =
          (static_cast<std::uint64_t>(range.end - range.begin) * bitsPerPixel + 7) / 8;
      const std::uint64_t offset = layout_->DataOffsetOfRow(y) + firstByte;
      const std::uint64_t available =
          offset < layout_->dataLength ? std::min(count, layout_->dataLength - offset) : 0;
      const std::size_t read = available > 0 ? stream_.ReadAt(layout_->dataStart + offset, bytes,
                                                              static_cast<std::size_t>(available))
                                             : 0;
      std::fill(bytes + read, bytes + count, std::uint8_t{0});
      visit(y, row, range.begin);
    }
  };
  // Copying many rows out of the system's cache costs more than starting threads: they are
  // shared among the threads in stretches, each read by one.
  std::uint64_t wantedBytes = 0;
  for (int y = 0; y < height; ++y) {
    const TColumnRange range = wanted(y);
    if (!range.Empty()) {
      wantedBytes += static_cast<std::uint64_t>(range.end - range.begin) * header.bitsPerPixel / 8;
    }
  }
  constexpr std::uint64_t kSharedFrom = std::uint64_t{8} << 20;
  constexpr std::size_t kStepsAPiece = 32;
  const int threads = wantedBytes >= kSharedFrom ? MachineThreads() : 1;
  if (threads <= 1) {
    readSteps(0, height);
    return;
  }
  ForEachPiece(static_cast<std::size_t>(height), kStepsAPiece, threads,
               [&](std::size_t begin, std::size_t end) {
                 readSteps(static_cast<int>(begin), static_cast<int>(end));
               });
}

bool TBitmapRowReader::LeaveOutRowsPastData() {
  leaveOutPastData_ = streamable_;
  return leaveOutPastData_;
}

bool TBitmapRowReader::PastTheData(int y) const {
  return streamable_ && y >= 0 && y < Height() &&
         layout_->DataOffsetOfRow(y) >= layout_->dataLength;
}

TColor TBitmapRowReader::BlankColour() const {
  if (!streamable_) return clBlack;
  const TBmpHeader& header = layout_->header;
  TBitmap pixel;
  pixel.NewStore(1, 1, header.bitsPerPixel, header.masks, layout_->palette);
  if (!pixel.HasStore()) return clBlack;
  std::fill_n(pixel.MutableScanLine(0), (header.bitsPerPixel + 7) / 8, std::uint8_t{0});
  return pixel.Pixels(0, 0);
}
