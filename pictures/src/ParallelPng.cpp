/*
 * Encodes a bitmap as a PNG file on several threads by cutting its rows into pieces that are
 * filtered and deflated apart and then joined into one zlib stream. Each piece is raw deflate
 * data, primed with the filtered rows before it, and a piece that isn't the last ends on a byte
 * boundary, so plain concatenation gives a valid stream. The zlib header goes before the first
 * piece, and the checksum combined from the pieces' own goes after the last. SmallerPngRowFilters
 * compresses a sample of pieces both ways to choose the filter mode that EncodePngInPieces is then
 * given. Rows are read as three bytes a pixel, so the bitmap must hold 24 bits a pixel.
 */
#include "pictures/ParallelPng.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

namespace {

// Deflate's window: no match reaches further back, so a longer dictionary would gain nothing.
constexpr std::size_t kDictionaryBytes = 32768;
constexpr int kFilteredLevel = 6;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Most significant byte first, as PNG fields and zlib's closing checksum both need: 0x01020304
// gives 01 02 03 04.
void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A chunk: its length, its type, its data and the CRC of type and data.
std::vector<std::uint8_t> Chunk(std::string_view type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> chunk;
  // The 12 bytes are the length, the type and the CRC, four each.
  chunk.reserve(data.size() + 12);
  PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC leaves out the length, hence the 4 bytes skipped, and must be taken before it is
  // itself appended.
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), chunk.data() + 4, chunk.size() - 4);
  PutBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

// Picks the neighbour nearest to left + above - aboveLeft. Ties go to left, then above; a decoder
// repeats the same choice, so the order of the tests is part of the format. For left 100, above
// 120 and aboveLeft 110 the estimate is 110 and the distances are 10, 10 and 0, which picks
// aboveLeft.
std::uint8_t Paeth(int left, int above, int aboveLeft) {
  const int estimate = left + above - aboveLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toAboveLeft = std::abs(estimate - aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return static_cast<std::uint8_t>(left);
  if (toAbove <= toAboveLeft) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(aboveLeft);
}

// The picture's rows as PNG rows: red, green, blue, top row first.
class TRgbRows {
 public:
  explicit TRgbRows(const TBitmap& picture) : picture_(picture) {}
  std::size_t Bytes() const { return static_cast<std::size_t>(picture_.Width()) * 3; }
  void Row(int y, std::vector<std::uint8_t>& rgb) const {
    rgb.resize(Bytes());
    // The row above the picture counts as zeros in PNG filtering.
    if (y < 0) {
      std::fill(rgb.begin(), rgb.end(), 0);
      return;
    }
    const std::uint8_t* bgr = picture_.ScanLine(y);
    for (std::size_t index = 0; index < rgb.size(); index += 3) {
      rgb[index] = bgr[index + 2];
      rgb[index + 1] = bgr[index + 1];
      rgb[index + 2] = bgr[index];
    }
  }

 private:
  const TBitmap& picture_;
};

// Appends row `row` filtered against `above`: the filter type, then the filtered bytes.
void AppendFilteredRow(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& above,
                       std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& trial) {
  const std::size_t length = row.size();
  // Any sum is below this start value, so type 0 is accepted first and the output is filled.
  std::size_t bestSum = SIZE_MAX;
  std::uint8_t bestType = 0;
  std::size_t bestStart = out.size();
  out.resize(bestStart + 1 + length);
  trial.resize(length);
  for (std::uint8_t type = 0; type <= 4; ++type) {
    std::size_t sum = 0;
    for (std::size_t index = 0; index < length; ++index) {
      // Three bytes back is the same channel of the pixel before; the first pixel has none and
      // uses 0.
      const int left = index >= 3 ? row[index - 3] : 0;
      const int up = above[index];
      const int upLeft = index >= 3 ? above[index - 3] : 0;
      int predicted = 0;
      switch (type) {
        case 1:
          predicted = left;
          break;
        case 2:
          predicted = up;
          break;
        case 3:
          predicted = (left + up) / 2;
          break;
        case 4:
          predicted = Paeth(left, up, upLeft);
          break;
        default:
          break;
      }
      // Differences wrap modulo 256, and the decoder's addition wraps back. A byte of 5 predicted
      // as 10 is stored as 251.
      const auto value = static_cast<std::uint8_t>(row[index] - predicted);
      trial[index] = value;
      // The byte is weighed as a signed difference, so 251 counts as 5. A small sum is a cheap
      // guess at what will deflate well.
      sum += value < 128 ? value : 256 - value;
    }
    // On equal sums the lower filter type stays.
    if (sum < bestSum) {
      bestSum = sum;
      bestType = type;
      std::copy(trial.begin(), trial.end(),
                out.begin() + static_cast<std::ptrdiff_t>(bestStart) + 1);
    }
  }
  out[bestStart] = bestType;
}

// The filtered bytes of rows [first, end): each row's filter type, then its bytes.
std::vector<std::uint8_t> FilteredRows(const TRgbRows& rows, TPngRowFilters filters, int first,
                                       int end) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(end - first) * (rows.Bytes() + 1));
  std::vector<std::uint8_t> above;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> trial;
  // The first row is filtered against the real row before it, not zeros, so the bytes don't depend
  // on where the pieces are cut. CompressPiece relies on this to rebuild the end of the previous
  // piece.
  rows.Row(first - 1, above);
  for (int y = first; y < end; ++y) {
    rows.Row(y, row);
    if (filters == TPngRowFilters::Adaptive) {
      AppendFilteredRow(row, above, out, trial);
    } else {
      out.push_back(0);
      out.insert(out.end(), row.begin(), row.end());
    }
    // The unfiltered row becomes the one above the next, and the old buffer is filled again.
    std::swap(above, row);
  }
  return out;
}

// The caller sets the range of rows; CompressPiece fills in the rest. The checksum and rawBytes
// describe the filtered bytes before compression, which is what the zlib checksum covers.
struct TPiece {
  int firstRow = 0;
  int endRow = 0;
  std::vector<std::uint8_t> compressed;
  uLong adler = 0;
  std::size_t rawBytes = 0;
};

// Owns one zlib stream and ends it on every way out of CompressPiece. Copying is barred because
// two copies would end the same stream.
class TDeflater {
 public:
  TDeflater(int level, int strategy) {
    // Negative window bits ask for raw deflate with a 32 KiB window: a header or checksum of its
    // own in each piece would break the joined stream.
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
      throw EOutOfResources();
    }
  }
  ~TDeflater() { deflateEnd(&stream_); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

// Writes to nothing but its own piece, so different pieces can be compressed at the same time.
void CompressPiece(const TRgbRows& rows, TPngRowFilters filters, int level, bool last,
                   TPiece& piece) {
  const std::vector<std::uint8_t> raw = FilteredRows(rows, filters, piece.firstRow, piece.endRow);
  // Filtered rows are mostly small values, whose hash chains grow long: searched at the
  // strongest levels they take many times longer for hardly a smaller file.
  const bool filtered = filters == TPngRowFilters::Adaptive;
  TDeflater deflater(filtered ? std::min(level, kFilteredLevel) : level,
                     filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY);
  z_stream& stream = deflater.Stream();
  if (piece.firstRow > 0) {
    // The rows just before the piece, as the previous piece filtered them.
    const std::size_t rowBytes = rows.Bytes() + 1;
    // Rounded up to whole rows, but no more than exist. At 3001 bytes a row, 11 rows give 33011
    // bytes, of which the last 32768 are taken.
    const int rowsBack = static_cast<int>(std::min<std::size_t>(
        (kDictionaryBytes + rowBytes - 1) / rowBytes, static_cast<std::size_t>(piece.firstRow)));
    const std::vector<std::uint8_t> before =
        FilteredRows(rows, filters, piece.firstRow - rowsBack, piece.firstRow);
    const std::size_t take = std::min(before.size(), kDictionaryBytes);
    // Set before any input, so that the piece's first rows can match bytes of the previous piece.
    // A decoder of the joined stream has those bytes in its window by then.
    deflateSetDictionary(&stream, before.data() + (before.size() - take), static_cast<uInt>(take));
  }
  // The bound covers a stream finished in one call; a sync flush adds an empty block, which the
  // extra bytes leave room for.
  piece.compressed.resize(deflateBound(&stream, static_cast<uLong>(raw.size())) + 16);
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = piece.compressed.data();
  stream.avail_out = static_cast<uInt>(piece.compressed.size());
  // Finishing marks the final block, which only the last piece may carry. A sync flush writes
  // everything out to a byte boundary and leaves the stream open.
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) throw EOutOfResources();
  // Erased rather than resized: g++ 12 with the sanitizers takes a shrinking resize for an
  // overflowing fill.
  piece.compressed.erase(piece.compressed.end() - stream.avail_out, piece.compressed.end());
  piece.adler = adler32_z(adler32(0L, Z_NULL, 0), raw.data(), raw.size());
  piece.rawBytes = raw.size();
}

// The zlib header's two bytes: deflate with a 32 KiB window, the level's class, no dictionary.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
  // Levels 0 and 1 give class 0, 2 to 5 class 1, 6 and the default -1 class 2, and higher ones
  // class 3.
  const int levelClass = level < 0 || level == 6 ? 2 : level < 2 ? 0 : level < 6 ? 1 : 3;
  const int header = (0x78 << 8) | (levelClass << 6);
  // The low bits make the two bytes, read as one number, a multiple of 31. For level 6, 0x7880
  // leaves 3, so 28 is added, giving 0x789C.
  return {0x78, static_cast<std::uint8_t>((header + 31 - header % 31) & 0xFF)};
}

// How many rows each piece holds, and how many pieces there are.
struct TPieceRows {
  int rowsPerPiece = 1;
  int pieceCount = 1;
};

// At width 1000 a row takes 3001 bytes, so 300000 bytes a piece give 99 rows, and 250 rows make
// three pieces, the last of 52. A row longer than pieceBytes still gets a piece, and a picture
// without rows gets one empty piece, so that the stream is still finished.
TPieceRows PieceRows(const TBitmap& picture, std::size_t pieceBytes) {
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width()) * 3 + 1;
  const int height = picture.Height();
  TPieceRows pieces;
  pieces.rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(
      pieceBytes / rowBytes, 1, static_cast<std::size_t>(std::max(height, 1))));
  pieces.pieceCount = height == 0 ? 1 : (height + pieces.rowsPerPiece - 1) / pieces.rowsPerPiece;
  return pieces;
}

}  // namespace

TPngRowFilters SmallerPngRowFilters(const TBitmap& picture, int level, int threads,
                                    std::size_t pieceBytes) {
  const TRgbRows rows(picture);
  const TPieceRows layout = PieceRows(picture, pieceBytes);
  // The middles of equal stretches of the picture.
  std::vector<int> sampled;
  for (int index = 0; index < kPngSamplePieces; ++index) {
    // With 4 samples and 100 pieces this gives 12, 37, 62 and 87. The products are taken in 64
    // bits so that they can't overflow.
    const int piece = static_cast<int>((std::int64_t{2} * index + 1) * layout.pieceCount /
                                       (std::int64_t{2} * kPngSamplePieces));
    // With few pieces an index can come up again, but the indices never fall, so comparing with
    // the last one is enough.
    if (sampled.empty() || sampled.back() != piece) sampled.push_back(piece);
  }
  constexpr std::array<TPngRowFilters, 2> kModes = {TPngRowFilters::Adaptive, TPngRowFilters::None};
  // Both modes of a sample lie side by side: trial 5 is sample 2 without filters.
  std::vector<TPiece> trials(sampled.size() * kModes.size());
  ForEachPiece(trials.size(), 1, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t index = begin; index < end; ++index) {
      const int piece = sampled[index / kModes.size()];
      TPiece& trial = trials[index];
      trial.firstRow = piece * layout.rowsPerPiece;
      trial.endRow = std::min(picture.Height(), (piece + 1) * layout.rowsPerPiece);
      CompressPiece(rows, kModes[index % kModes.size()], level, piece == layout.pieceCount - 1,
                    trial);
    }
  });
  std::array<std::size_t, 2> sizes{};
  for (std::size_t index = 0; index < trials.size(); ++index) {
    sizes[index % kModes.size()] += trials[index].compressed.size();
  }
  // Equal sizes keep the adaptive filters.
  return sizes[1] < sizes[0] ? TPngRowFilters::None : TPngRowFilters::Adaptive;
}

// The sink is called on the calling thread alone, in file order: signature, IHDR, the caller's
// chunks, one IDAT a piece, IEND.
void EncodePngInPieces(const TBitmap& picture, TPngRowFilters filters, int level, int threads,
                       std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                       std::size_t pieceBytes) {
  const int width = picture.Width();
  const int height = picture.Height();
  sink(kSignature);
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive, no interlace
  sink(Chunk("IHDR", header));
  for (const TPngChunk& chunk : chunksBeforeImage) {
    sink(Chunk(std::string_view(chunk.type.data(), chunk.type.size()), chunk.data));
  }

  const TRgbRows rows(picture);
  const auto [rowsPerPiece, pieceCount] = PieceRows(picture, pieceBytes);
  // Pieces are compressed a batch at a time and handed on in order, so that only a batch of
  // compressed pieces is held at once.
  const int batch = std::max(threads, 1);
  // Capped as in CompressPiece, so that the header names the level really used.
  const std::array<std::uint8_t, 2> zlibHeader =
      ZlibHeader(filters == TPngRowFilters::Adaptive ? std::min(level, kFilteredLevel) : level);
  // The checksum of no bytes, so combining the first piece yields that piece's own.
  uLong adler = adler32(0L, Z_NULL, 0);
  // A lambda may not name a structured binding in clang 14.
  const int lastPiece = pieceCount - 1;
  for (int first = 0; first < pieceCount; first += batch) {
    std::vector<TPiece> pieces(static_cast<std::size_t>(std::min(batch, pieceCount - first)));
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      const int piece = first + static_cast<int>(index);
      pieces[index].firstRow = piece * rowsPerPiece;
      pieces[index].endRow = std::min(height, (piece + 1) * rowsPerPiece);
    }
    ForEachPiece(pieces.size(), 1, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t index = begin; index < end; ++index) {
        CompressPiece(rows, filters, level, first + static_cast<int>(index) == lastPiece,
                      pieces[index]);
      }
    });
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      TPiece& piece = pieces[index];
      // Combining depends on order and on the length of the part added, so it is done here, piece
      // after piece, and not in the threads.
      adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.rawBytes));
      std::vector<std::uint8_t> data;
      // Room for the header's two bytes and the checksum's four; a single piece takes both.
      data.reserve(piece.compressed.size() + 6);
      if (first + index == 0) data.insert(data.end(), zlibHeader.begin(), zlibHeader.end());
      data.insert(data.end(), piece.compressed.begin(), piece.compressed.end());
      if (first + static_cast<int>(index) == lastPiece) {
        PutBigEndian32(data, static_cast<std::uint32_t>(adler));
      }
      // Swapping frees the memory, where clear() would keep it while the sink works.
      std::vector<std::uint8_t>().swap(piece.compressed);
      sink(Chunk("IDAT", data));
    }
  }
  sink(Chunk("IEND", {}));
}
