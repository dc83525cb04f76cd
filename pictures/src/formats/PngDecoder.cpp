#include "formats/PngDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

using TChunkType = std::array<std::uint8_t, 4>;

constexpr TChunkType ChunkType(const char (&name)[5]) {
  return {static_cast<std::uint8_t>(name[0]), static_cast<std::uint8_t>(name[1]),
          static_cast<std::uint8_t>(name[2]), static_cast<std::uint8_t>(name[3])};
}
constexpr TChunkType kHeaderChunk = ChunkType("IHDR");
constexpr TChunkType kPaletteChunk = ChunkType("PLTE");
constexpr TChunkType kTransparencyChunk = ChunkType("tRNS");
constexpr TChunkType kDataChunk = ChunkType("IDAT");
constexpr TChunkType kEndChunk = ChunkType("IEND");

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargestLength = 0x7FFFFFFF;

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}
std::uint16_t BigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool IsLetter(std::uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}
// A chunk whose first letter is upper case cannot be skipped by a reader that does not know it.
bool IsCritical(const TChunkType& type) {
  return (type[0] & 0x20) == 0;
}

// A chunk's name as libpng writes it in its messages: letters as they are, any other byte as
// its value in hexadecimal between brackets.
std::string ChunkName(const TChunkType& type) {
  std::string name;
  for (const std::uint8_t byte : type) {
    if (IsLetter(byte)) {
      name += static_cast<char>(byte);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "[%02X]", byte);
      name += hex;
    }
  }
  return name;
}

[[noreturn]] void Fail(const std::string& what) {
  throw EInvalidGraphic("PNG error: " + what);
}
[[noreturn]] void FailIn(const TChunkType& type, std::string_view what) {
  Fail(ChunkName(type) + ": " + std::string(what));
}

// The file's chunks, one after the other: each one's length and type, its data read in pieces
// with its checksum worked out on the way, and the checksum compared at its end.
class TChunkStream {
 public:
  explicit TChunkStream(TStream& stream) : stream_(stream) {}

  void ReadSignature() {
    std::array<std::uint8_t, 8> signature;
    stream_.ReadBuffer(signature.data(), signature.size());
    if (signature == kSignature) return;
    // The first four bytes tell a PNG file; the others are those that a transfer in text mode
    // changes.
    if (!std::equal(signature.begin(), signature.begin() + 4, kSignature.begin())) {
      Fail("Not a PNG file");
    }
    Fail("PNG file corrupted by ASCII conversion");
  }

  // Ends the current chunk, if one is open (End), and reads the next one's length and type.
  void Next() {
    if (open_) End();
    std::array<std::uint8_t, 8> header;
    stream_.ReadBuffer(header.data(), header.size());
    const std::uint32_t length = BigEndian32(header.data());
    if (length > kLargestLength) Fail("PNG unsigned integer out of range");
    std::copy(header.begin() + 4, header.end(), type_.begin());
    if (!std::all_of(type_.begin(), type_.end(), IsLetter)) FailIn(type_, "invalid chunk type");
    left_ = length;
    crc_ = crc32_z(crc32_z(0, nullptr, 0), type_.data(), type_.size());
    open_ = true;
  }

  const TChunkType& Type() const { return type_; }
  bool Is(const TChunkType& type) const { return type_ == type; }
  std::uint32_t Left() const { return left_; }

  // The next bytes of the chunk's data, as many as `into` holds, which are no more than Left().
  void Read(std::span<std::uint8_t> into) {
    // zlib takes a null buffer for a request of the initial value.
    if (into.empty()) return;
    stream_.ReadBuffer(into.data(), into.size());
    crc_ = crc32_z(crc_, into.data(), into.size());
    left_ -= static_cast<std::uint32_t>(into.size());
  }

  // Ends the chunk. The data of a critical chunk is read through to its checksum, which must
  // match; an ancillary chunk's rest and checksum are skipped unread.
  void End() {
    open_ = false;
    if (!IsCritical(type_)) {
      stream_.Seek(stream_.Position() + left_ + 4);
      return;
    }
    if (!ChecksumMatches()) FailIn(type_, "CRC error");
  }

  // Ends the chunk, its data read through: whether its checksum matches.
  bool EndChecked() {
    open_ = false;
    return ChecksumMatches();
  }

 private:
  bool ChecksumMatches() {
    std::array<std::uint8_t, 4096> rest;
    while (left_ > 0) Read(std::span(rest).first(std::min<std::size_t>(left_, rest.size())));
    std::array<std::uint8_t, 4> stored;
    stream_.ReadBuffer(stored.data(), stored.size());
    return BigEndian32(stored.data()) == static_cast<std::uint32_t>(crc_);
  }

  TStream& stream_;
  TChunkType type_{};
  std::uint32_t left_ = 0;
  uLong crc_ = 0;
  bool open_ = false;
};

// A critical chunk that this decoder does not know fails, once its data has been read through
// and its checksum has matched.
[[noreturn]] void FailUnknown(TChunkStream& chunks) {
  chunks.End();
  FailIn(chunks.Type(), "unhandled critical chunk");
}

// The IHDR chunk, checked as libpng checks it: its length, its checksum, then its values.
void ReadImageHeader(TChunkStream& chunks, TPngHeader& header) {
  if (chunks.Left() != 13) FailIn(kHeaderChunk, "invalid");
  std::array<std::uint8_t, 13> data;
  chunks.Read(data);
  chunks.End();
  const std::uint32_t width = BigEndian32(data.data());
  const std::uint32_t height = BigEndian32(data.data() + 4);
  if (width > kLargestLength || height > kLargestLength) Fail("PNG unsigned integer out of range");
  const int depth = data[8];
  const int colour = data[9];
  const bool depthKnown = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  const bool colourKnown = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
  // Palette indices have at most 8 bits; colour and alpha channels at least 8.
  const bool depthFits = colour == 3 ? depth <= 8 : colour == 0 || depth >= 8;
  if (width == 0 || height == 0 || !depthKnown || !colourKnown || !depthFits || data[10] != 0 ||
      data[11] != 0 || data[12] > 1) {
    Fail("Invalid IHDR data");
  }
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.bitDepth = depth;
  header.colour = static_cast<TPngColour>(colour);
  header.interlaced = data[12] == 1;
}

// The PLTE chunk, which a palette picture needs and an RGB one may have as a suggestion; a gray
// picture's is ignored. Entries beyond what the bit depth can index are dropped.
void ReadPalette(TChunkStream& chunks, TPngHeader& header) {
  if (header.colour == TPngColour::Gray || header.colour == TPngColour::GrayAlpha) return;
  const std::uint32_t length = chunks.Left();
  const bool palettePicture = header.colour == TPngColour::Palette;
  if (length > 3 * 256 || length % 3 != 0) {
    if (palettePicture) FailIn(kPaletteChunk, "invalid");
    return;
  }
  const int most = palettePicture ? 1 << header.bitDepth : 256;
  const int entries = std::min(static_cast<int>(length / 3), most);
  std::array<std::uint8_t, 3 * 256> data;
  chunks.Read(std::span(data).first(static_cast<std::size_t>(entries) * 3));
  chunks.End();
  if (entries == 0) Fail("Invalid palette");
  if (!palettePicture) return;
  for (int index = 0; index < entries; ++index) {
    const std::size_t at = static_cast<std::size_t>(index) * 3;
    header.palette[static_cast<std::size_t>(index)] = {data[at], data[at + 1], data[at + 2], 255};
  }
  header.paletteEntries = entries;
}

// The tRNS chunk before the image data: kept where it is the first one, fits the colour type
// and its checksum matches, ignored otherwise (a fault that libpng only warns of).
void ReadTransparency(TChunkStream& chunks, TPngHeader& header, bool seenPalette) {
  if (header.paletteAlpha || header.transparentColour) return;
  const std::uint32_t length = chunks.Left();
  std::array<std::uint8_t, 256> data;
  std::span<std::uint8_t> kept;
  switch (header.colour) {
    case TPngColour::Gray:
      if (length == 2) kept = std::span(data).first(2);
      break;
    case TPngColour::Rgb:
      if (length == 6) kept = std::span(data).first(6);
      break;
    case TPngColour::Palette:
      if (seenPalette && length > 0 &&
          length <= static_cast<std::uint32_t>(header.paletteEntries)) {
        kept = std::span(data).first(length);
      }
      break;
    default:
      break;
  }
  if (kept.empty()) return;
  chunks.Read(kept);
  if (!chunks.EndChecked()) return;
  if (header.colour == TPngColour::Palette) {
    for (std::size_t index = 0; index < kept.size(); ++index)
      header.palette[index][3] = kept[index];
    header.paletteAlpha = true;
    return;
  }
  const unsigned mask = header.bitDepth == 16 ? 0xFFFF : (1u << header.bitDepth) - 1;
  std::array<std::uint16_t, 3> colour{};
  for (std::size_t sample = 0; sample < kept.size() / 2; ++sample) {
    colour[sample] = static_cast<std::uint16_t>(BigEndian16(&kept[sample * 2]) & mask);
  }
  if (header.colour == TPngColour::Gray) colour[1] = colour[2] = colour[0];
  header.transparentColour = colour;
}

// Every chunk up to the first IDAT, which is left open; `seenPalette` tells whether one of them
// was a PLTE chunk, used or not.
TPngHeader ReadChunksBeforeImage(TChunkStream& chunks, bool& seenPalette) {
  chunks.ReadSignature();
  TPngHeader header;
  bool seenHeader = false;
  for (;;) {
    chunks.Next();
    if (chunks.Is(kHeaderChunk)) {
      if (seenHeader) FailIn(kHeaderChunk, "out of place");
      ReadImageHeader(chunks, header);
      seenHeader = true;
    } else if (chunks.Is(kDataChunk)) {
      if (!seenHeader) FailIn(kDataChunk, "Missing IHDR before IDAT");
      if (header.colour == TPngColour::Palette && !seenPalette) {
        FailIn(kDataChunk, "Missing PLTE before IDAT");
      }
      return header;
    } else if (chunks.Is(kEndChunk)) {
      FailIn(kEndChunk, "out of place");
    } else if (chunks.Is(kPaletteChunk) || chunks.Is(kTransparencyChunk)) {
      if (!seenHeader) FailIn(chunks.Type(), "missing IHDR");
      if (chunks.Is(kTransparencyChunk)) {
        ReadTransparency(chunks, header, seenPalette);
      } else {
        if (seenPalette) FailIn(kPaletteChunk, "duplicate");
        seenPalette = true;
        ReadPalette(chunks, header);
      }
    } else if (IsCritical(chunks.Type())) {
      FailUnknown(chunks);
    }
  }
}

// The seven passes of Adam7 interlacing: where each starts in the picture and its steps.
struct TPass {
  int firstColumn;
  int firstRow;
  int columnStep;
  int rowStep;
};
constexpr TPass kWholePass = {0, 0, 1, 1};
constexpr std::array<TPass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

int PassExtent(int size, int first, int step) {
  return size > first ? (size - first + step - 1) / step : 0;
}

std::span<const TPass> Passes(const TPngHeader& header) {
  if (header.interlaced) return kAdam7;
  return std::span(&kWholePass, 1);
}

// The bytes of the image data once inflated: each pass's rows, each a filter type and the row.
std::uint64_t ImageBytes(const TPngHeader& header) {
  std::uint64_t bytes = 0;
  for (const TPass& pass : Passes(header)) {
    const int columns = PassExtent(header.width, pass.firstColumn, pass.columnStep);
    const int rows = PassExtent(header.height, pass.firstRow, pass.rowStep);
    if (columns > 0) bytes += std::uint64_t(rows) * (1 + header.RowBytes(std::uint64_t(columns)));
  }
  return bytes;
}

// The zlib stream of the IDAT chunks, inflated block by block. Its two-byte header and its
// checksum are read here, with zlib's words for what is wrong with them, and the deflate data
// between them is inflated bare: the checksum is worked out by the caller, on the thread that
// takes the blocks, where it costs the inflating thread nothing.
class TImageData {
 public:
  explicit TImageData(TChunkStream& chunks) : chunks_(chunks) {
    if (inflateInit2(&stream_, -15) != Z_OK) throw EOutOfResources();
  }
  ~TImageData() { inflateEnd(&stream_); }
  TImageData(const TImageData&) = delete;
  TImageData& operator=(const TImageData&) = delete;

  // Fills `out` with the next bytes of the image.
  void Inflate(std::span<std::uint8_t> out) {
    if (!headed_) ReadZlibHeader();
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    while (stream_.avail_out > 0) {
      if (ended_) Fail("Not enough image data");
      Step();
    }
  }

  // After the image's last byte: the rest of the stream and the checksum that ends it, which
  // the caller compares with the bytes'. Data beyond the image's, which libpng tolerates, ends
  // the reading of it, and there is no checksum to compare.
  std::optional<std::uint32_t> Finish() {
    std::array<std::uint8_t, 64> beyond;
    while (!ended_) {
      stream_.next_out = beyond.data();
      stream_.avail_out = static_cast<uInt>(beyond.size());
      Step();
      if (stream_.avail_out < beyond.size()) return std::nullopt;
    }
    std::uint32_t checksum = 0;
    for (int byte = 0; byte < 4; ++byte) checksum = (checksum << 8) | NextByte();
    return checksum;
  }

 private:
  void ReadZlibHeader() {
    headed_ = true;
    const unsigned method = NextByte();
    const unsigned flags = NextByte();
    if ((method * 256 + flags) % 31 != 0) FailIn(kDataChunk, "incorrect header check");
    if ((method & 0x0F) != Z_DEFLATED) FailIn(kDataChunk, "unknown compression method");
    if ((method >> 4) + 8 > 15) FailIn(kDataChunk, "invalid window size");
    // A preset dictionary, which PNG has no way to give, follows as its checksum.
    if ((flags & 0x20) != 0) {
      for (int byte = 0; byte < 4; ++byte) NextByte();
      FailIn(kDataChunk, "missing LZ dictionary");
    }
  }

  std::uint8_t NextByte() {
    if (stream_.avail_in == 0) Refill();
    --stream_.avail_in;
    return *stream_.next_in++;
  }

  // One call of the inflater, or more of the chunks' data where it can do nothing without. (The
  // inflater may hold the stream's last bits already: the chunks are read on only when it asks.)
  void Step() {
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream_.avail_in == 0) {
      Refill();
    } else if (result == Z_STREAM_END) {
      ended_ = true;
    } else if (result == Z_MEM_ERROR) {
      throw EOutOfResources();
    } else if (result != Z_OK) {
      FailIn(kDataChunk, stream_.msg != nullptr ? stream_.msg : "damaged LZ stream");
    }
  }

  // The next piece of the image data, from the following IDAT chunks where this one is done.
  void Refill() {
    while (chunks_.Left() == 0) {
      chunks_.Next();
      if (!chunks_.Is(kDataChunk)) Fail("Not enough image data");
    }
    const std::size_t piece = std::min<std::size_t>(chunks_.Left(), input_.size());
    chunks_.Read(std::span(input_).first(piece));
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(piece);
  }

  TChunkStream& chunks_;
  z_stream stream_{};
  bool headed_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, kPngReadPiece> input_;
};

// The chunks after the image data, through IEND, which ends the reading: only critical chunks
// can fail, as they fail in libpng.
void ReadChunksAfterImage(TChunkStream& chunks, bool seenPalette) {
  for (;;) {
    chunks.Next();
    if (chunks.Is(kEndChunk)) {
      chunks.End();
      return;
    }
    if (chunks.Is(kHeaderChunk)) FailIn(kHeaderChunk, "out of place");
    if (chunks.Is(kPaletteChunk)) {
      if (seenPalette) FailIn(kPaletteChunk, "duplicate");
    } else if (IsCritical(chunks.Type()) && !chunks.Is(kDataChunk)) {
      FailUnknown(chunks);
    }
  }
}

std::uint8_t Paeth(std::uint8_t left, std::uint8_t above, std::uint8_t aboveLeft) {
  const int toLeft = std::abs(int{above} - int{aboveLeft});
  const int toAbove = std::abs(int{left} - int{aboveLeft});
  const int toAboveLeft = std::abs(int{left} + int{above} - 2 * int{aboveLeft});
  const std::uint8_t nearer = toAbove <= toAboveLeft ? above : aboveLeft;
  return toLeft <= toAbove && toLeft <= toAboveLeft ? left : nearer;
}

// Undoes a row's filter in place, `above` being the row above unfiltered (zeros for a pass's
// first row). The loops are made for each pixel size, so that each channel's chain of
// dependencies runs beside the others'.
template <std::size_t kPixelBytes>
void Unfilter(int filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  const std::size_t first = std::min(kPixelBytes, bytes);
  switch (filter) {
    case 0:
      return;
    case 1:
      for (std::size_t index = kPixelBytes; index < bytes; ++index) {
        row[index] = static_cast<std::uint8_t>(row[index] + row[index - kPixelBytes]);
      }
      return;
    case 2:
      for (std::size_t index = 0; index < bytes; ++index) {
        row[index] = static_cast<std::uint8_t>(row[index] + above[index]);
      }
      return;
    case 3:
      for (std::size_t index = 0; index < first; ++index) {
        row[index] = static_cast<std::uint8_t>(row[index] + (above[index] >> 1));
      }
      for (std::size_t index = kPixelBytes; index < bytes; ++index) {
        row[index] = static_cast<std::uint8_t>(
            row[index] + ((unsigned{row[index - kPixelBytes]} + unsigned{above[index]}) >> 1));
      }
      return;
    case 4:
      for (std::size_t index = 0; index < first; ++index) {
        row[index] = static_cast<std::uint8_t>(row[index] + above[index]);
      }
      for (std::size_t index = kPixelBytes; index < bytes; ++index) {
        row[index] = static_cast<std::uint8_t>(
            row[index] + Paeth(row[index - kPixelBytes], above[index], above[index - kPixelBytes]));
      }
      return;
    default:
      Fail("bad adaptive filter value");
  }
}

using TUnfilter = void (*)(int, std::uint8_t*, const std::uint8_t*, std::size_t);

TUnfilter UnfilterOfPixelBytes(std::size_t pixelBytes) {
  switch (pixelBytes) {
    case 1:
      return Unfilter<1>;
    case 2:
      return Unfilter<2>;
    case 3:
      return Unfilter<3>;
    case 4:
      return Unfilter<4>;
    case 6:
      return Unfilter<6>;
    default:
      return Unfilter<8>;
  }
}

// Takes the inflated image data in blocks of any size, cuts it into rows, unfilters each and
// hands it over.
class TRowAssembler {
 public:
  TRowAssembler(const TPngHeader& header, const TPngScanlineVisitor& visit)
      : header_(header),
        visit_(visit),
        passes_(Passes(header)),
        unfilter_(UnfilterOfPixelBytes(
            std::max<std::size_t>(1, static_cast<std::size_t>(header.Channels()) *
                                         static_cast<std::size_t>(header.bitDepth) / 8))) {
    std::uint64_t widest = 0;
    for (const TPass& pass : passes_) {
      widest = std::max(widest, header.RowBytes(static_cast<std::uint64_t>(
                                    PassExtent(header.width, pass.firstColumn, pass.columnStep))));
    }
    row_.resize(static_cast<std::size_t>(widest) + 1);
    above_.resize(static_cast<std::size_t>(widest) + 1);
    StartPass();
  }

  void Take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && pass_ < passes_.size()) {
      const std::size_t taken = std::min(bytes.size(), rowLength_ - filled_);
      std::copy_n(bytes.begin(), taken, row_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += taken;
      bytes = bytes.subspan(taken);
      if (filled_ == rowLength_) RowDone();
    }
  }

 private:
  // Moves on to the next pass that has rows, its row above all zeros.
  void StartPass() {
    for (; pass_ < passes_.size(); ++pass_) {
      const TPass& pass = passes_[pass_];
      columns_ = PassExtent(header_.width, pass.firstColumn, pass.columnStep);
      rows_ = PassExtent(header_.height, pass.firstRow, pass.rowStep);
      if (columns_ > 0 && rows_ > 0) break;
    }
    rowLength_ =
        pass_ < passes_.size()
            ? static_cast<std::size_t>(header_.RowBytes(static_cast<std::uint64_t>(columns_))) + 1
            : 0;
    std::fill(above_.begin(), above_.end(), std::uint8_t{0});
    rowInPass_ = 0;
    filled_ = 0;
  }

  void RowDone() {
    const std::size_t bytes = rowLength_ - 1;
    unfilter_(row_[0], row_.data() + 1, above_.data() + 1, bytes);
    const TPass& pass = passes_[pass_];
    TPngScanline scanline;
    scanline.y = pass.firstRow + rowInPass_ * pass.rowStep;
    scanline.firstColumn = pass.firstColumn;
    scanline.step = pass.columnStep;
    scanline.pixels = columns_;
    scanline.samples = std::span<const std::uint8_t>(row_.data() + 1, bytes);
    visit_(scanline);
    std::swap(row_, above_);
    filled_ = 0;
    if (++rowInPass_ == rows_) {
      ++pass_;
      StartPass();
    }
  }

  const TPngHeader& header_;
  const TPngScanlineVisitor& visit_;
  std::span<const TPass> passes_;
  TUnfilter unfilter_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> above_;
  std::size_t pass_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  int rowInPass_ = 0;
  std::size_t rowLength_ = 0;
  std::size_t filled_ = 0;
};

// The inflated image data goes from the inflating thread to the unfiltering one in blocks of
// this size, through a ring of this many.
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;
constexpr std::size_t kRingBlocks = 8;

// The blocks that the helper has inflated and the caller has taken, and how the helper ended.
struct TBlockRing {
  std::mutex lock;
  std::condition_variable changed;
  std::array<std::vector<std::uint8_t>, kRingBlocks> blocks;
  std::size_t inflated = 0;
  std::size_t taken = 0;
  bool stop = false;
  bool finished = false;  // every block inflated and the chunks after them read, or a failure
  std::optional<std::uint32_t> checksum;  // the stream's own, once read
  std::exception_ptr failure;
};

}  // namespace

int TPngHeader::Channels() const {
  switch (colour) {
    case TPngColour::Gray:
    case TPngColour::Palette:
      return 1;
    case TPngColour::GrayAlpha:
      return 2;
    case TPngColour::Rgb:
      return 3;
    case TPngColour::Rgba:
      return 4;
  }
  return 1;
}

bool TPngHeader::HasAlpha() const {
  return colour == TPngColour::GrayAlpha || colour == TPngColour::Rgba || paletteAlpha ||
         transparentColour.has_value();
}

std::uint64_t TPngHeader::RowBytes(std::uint64_t pixels) const {
  return (pixels * static_cast<std::uint64_t>(Channels()) * static_cast<std::uint64_t>(bitDepth) +
          7) /
         8;
}

struct TPngDecoder::State {
  explicit State(TStream& stream)
      : chunks(stream), header(ReadChunksBeforeImage(chunks, seenPalette)) {}
  TChunkStream chunks;
  bool seenPalette = false;
  TPngHeader header;
};

TPngDecoder::TPngDecoder(TStream& stream) : state_(std::make_unique<State>(stream)) {}

TPngDecoder::~TPngDecoder() = default;

const TPngHeader& TPngDecoder::Header() const {
  return state_->header;
}

void TPngDecoder::Decode(const TPngScanlineVisitor& visit) {
  const TPngHeader& header = state_->header;
  TImageData data(state_->chunks);
  TRowAssembler rows(header, visit);
  uLong adler = adler32_z(0, nullptr, 0);
  const auto take = [&](std::span<const std::uint8_t> block) {
    adler = adler32_z(adler, block.data(), block.size());
    rows.Take(block);
  };
  const auto checkSum = [&](std::optional<std::uint32_t> stored) {
    if (stored && *stored != static_cast<std::uint32_t>(adler)) {
      FailIn(kDataChunk, "incorrect data check");
    }
  };
  const std::uint64_t total = ImageBytes(header);
  const std::uint64_t blockCount = (total + kBlockBytes - 1) / kBlockBytes;
  const auto blockSize = [&](std::uint64_t block) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlockBytes, total - block * kBlockBytes));
  };

  TBlockRing ring;
  const auto inflateAhead = [&](std::size_t) {
    try {
      for (std::uint64_t block = 0; block < blockCount; ++block) {
        std::vector<std::uint8_t>* slot = nullptr;
        {
          std::unique_lock hold(ring.lock);
          ring.changed.wait(hold, [&] { return ring.stop || block - ring.taken < kRingBlocks; });
          if (ring.stop) return;
          slot = &ring.blocks[block % kRingBlocks];
        }
        slot->resize(blockSize(block));
        data.Inflate(*slot);
        std::lock_guard hold(ring.lock);
        ++ring.inflated;
        ring.changed.notify_all();
      }
      const std::optional<std::uint32_t> checksum = data.Finish();
      {
        std::lock_guard hold(ring.lock);
        ring.checksum = checksum;
      }
      ReadChunksAfterImage(state_->chunks, state_->seenPalette);
    } catch (...) {
      std::lock_guard hold(ring.lock);
      ring.failure = std::current_exception();
    }
    std::lock_guard hold(ring.lock);
    ring.finished = true;
    ring.changed.notify_all();
  };

  std::vector<std::jthread> helper;
  if (MachineThreads() > 1 && blockCount > 1) helper = StartHelpers(1, inflateAhead);
  if (helper.empty()) {
    std::vector<std::uint8_t> block;
    for (std::uint64_t index = 0; index < blockCount; ++index) {
      block.resize(blockSize(index));
      data.Inflate(block);
      take(block);
    }
    checkSum(data.Finish());
    ReadChunksAfterImage(state_->chunks, state_->seenPalette);
    return;
  }

  try {
    for (std::uint64_t block = 0; block < blockCount; ++block) {
      {
        std::unique_lock hold(ring.lock);
        ring.changed.wait(hold, [&] { return ring.inflated > block || ring.finished; });
        if (ring.inflated <= block) break;
      }
      take(ring.blocks[block % kRingBlocks]);
      std::lock_guard hold(ring.lock);
      ++ring.taken;
      ring.changed.notify_all();
    }
    std::unique_lock hold(ring.lock);
    ring.changed.wait(hold, [&] { return ring.finished; });
    if (ring.inflated == blockCount) checkSum(ring.checksum);
    if (ring.failure) std::rethrow_exception(ring.failure);
  } catch (...) {
    {
      std::lock_guard hold(ring.lock);
      ring.stop = true;
      ring.changed.notify_all();
    }
    helper.clear();
    throw;
  }
}

bool PngHeadHasDepthOrAlpha(std::span<const std::uint8_t> head) {
  constexpr std::size_t kHeaderEnd = 8 + 8 + 13;
  if (head.size() < kHeaderEnd || !std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
      !std::equal(kHeaderChunk.begin(), kHeaderChunk.end(), head.begin() + 12)) {
    return false;
  }
  const int depth = head[24];
  const int colour = head[25];
  if (depth == 16 || colour == 4 || colour == 6) return true;
  // The chunks that follow, as far as the head goes, for a tRNS chunk before the image data of
  // the length that the decoder keeps (ReadTransparency).
  std::uint32_t paletteEntries = 0;
  std::size_t at = kHeaderEnd + 4;
  while (head.size() - std::min(at, head.size()) >= 8) {
    const std::uint32_t length = BigEndian32(&head[at]);
    const TChunkType type = {head[at + 4], head[at + 5], head[at + 6], head[at + 7]};
    if (type == kPaletteChunk) paletteEntries = length / 3;
    if (type == kTransparencyChunk) {
      return colour == 0 ? length == 2
             : colour == 2 ? length == 6
                           : length > 0 && length <= std::min(paletteEntries, 1u << depth);
    }
    if (type == kDataChunk || length > kLargestLength) return false;
    at += std::size_t{length} + 12;
  }
  return false;
}
