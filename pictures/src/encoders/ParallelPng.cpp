#include "pictures/PngEncoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "encoders/PngRowFilters.h"
#include "encoders/PngSeams.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

namespace {

// The first rows of a piece, compressed both ways to choose its filters; pieces up to twice
// this are compressed both ways whole.
constexpr std::size_t kTrialBytes = std::size_t{128} << 10;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A zlib header: deflate with a 32 KiB window, no dictionary, and the class of the level (fastest,
// fast, default or strongest, as zlib tells them), whose check bits make it a multiple of 31.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
  const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const int flags = levelClass << 6;
  const int method = 0x78;
  return {static_cast<std::uint8_t>(method),
          static_cast<std::uint8_t>(flags + (31 - (method * 256 + flags) % 31) % 31)};
}

// What libdeflate asks for on this thread; every compressor is made through the allocator
// below, so that its size can be known before threads are started for it.
thread_local std::size_t tRequestedBytes = 0;

void* CountingMalloc(std::size_t bytes) {
  tRequestedBytes += bytes;
  return std::malloc(bytes);
}

libdeflate_compressor* NewCompressor(int level) {
  static std::once_flag installed;
  std::call_once(installed, [] { libdeflate_set_memory_allocator(CountingMalloc, std::free); });
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) throw EOutOfResources();
  return compressor;
}

std::function<void(std::size_t compressors)> compressorsWatch;

// An empty stored block's length and its complement, after its three header bits.
constexpr std::array<std::uint8_t, 4> kEmptyStoredBlock = {0x00, 0x00, 0xFF, 0xFF};

void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A chunk: its length, its type, its data and the CRC of type and data.
std::vector<std::uint8_t> Chunk(std::string_view type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> chunk;
  chunk.reserve(data.size() + 12);
  PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), chunk.data() + 4, chunk.size() - 4);
  PutBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

std::uint8_t Paeth(int left, int above, int aboveLeft) {
  const int estimate = left + above - aboveLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toAboveLeft = std::abs(estimate - aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return static_cast<std::uint8_t>(left);
  if (toAbove <= toAboveLeft) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(aboveLeft);
}

// The rows as the encoder reads them, a row above the first one all zeros.
class TRowSource {
 public:
  explicit TRowSource(const TPngRows& rows) : rows_(rows) {}
  std::size_t Bytes() const { return rows_.RowBytes(); }
  std::size_t PixelBytes() const { return rows_.PixelBytes(); }
  void Row(int y, std::vector<std::uint8_t>& bytes) const {
    bytes.resize(Bytes());
    if (y < 0) {
      std::fill(bytes.begin(), bytes.end(), 0);
      return;
    }
    rows_.row(y, bytes.data());
  }

 private:
  const TPngRows& rows_;
};

// The sum of count * log2(count) over a row's byte histogram: the larger, the fewer bits the
// row's bytes take when each is coded by its frequency.
double Concentration(std::span<const std::uint8_t> bytes) {
  std::array<std::uint32_t, 256> counts{};
  for (const std::uint8_t value : bytes) ++counts[value];
  double sum = 0;
  for (const std::uint32_t count : counts) {
    if (count > 1) sum += count * std::log2(static_cast<double>(count));
  }
  return sum;
}

// Appends row `row` filtered against `above` with the filter that leaves the least entropy: the
// filter type, then the filtered bytes. Made for each pixel size, whose bytes the filters skip.
template <std::size_t kPixelBytes>
void AppendFilteredRow(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& above,
                       std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& trial) {
  const std::size_t length = row.size();
  double best = -1;
  std::uint8_t bestType = 0;
  const std::size_t start = out.size();
  out.resize(start + 1 + length);
  trial.resize(length);
  for (std::uint8_t type = 0; type <= 4; ++type) {
    for (std::size_t index = 0; index < length; ++index) {
      const int left = index >= kPixelBytes ? row[index - kPixelBytes] : 0;
      const int up = above[index];
      const int upLeft = index >= kPixelBytes ? above[index - kPixelBytes] : 0;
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
      trial[index] = static_cast<std::uint8_t>(row[index] - predicted);
    }
    const double concentration = Concentration(trial);
    if (concentration > best) {
      best = concentration;
      bestType = type;
      std::copy(trial.begin(), trial.end(), out.begin() + static_cast<std::ptrdiff_t>(start) + 1);
    }
  }
  out[start] = bestType;
}

using TAppendFilteredRow = void (*)(const std::vector<std::uint8_t>&,
                                    const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&,
                                    std::vector<std::uint8_t>&);

// For pixels of 1 to 4 samples of 8 or 16 bits.
TAppendFilteredRow FilteredRowAppender(std::size_t pixelBytes) {
  switch (pixelBytes) {
    case 1:
      return AppendFilteredRow<1>;
    case 2:
      return AppendFilteredRow<2>;
    case 3:
      return AppendFilteredRow<3>;
    case 4:
      return AppendFilteredRow<4>;
    case 6:
      return AppendFilteredRow<6>;
    default:
      return AppendFilteredRow<8>;
  }
}

// The bytes of rows [first, end) as the image data holds them: each row's filter type, then
// its bytes.
std::vector<std::uint8_t> FilteredRows(const TRowSource& rows, bool filtered, int first, int end) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(end - first) * (rows.Bytes() + 1));
  std::vector<std::uint8_t> above;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> trial;
  const TAppendFilteredRow appendFiltered = FilteredRowAppender(rows.PixelBytes());
  rows.Row(first - 1, above);
  for (int y = first; y < end; ++y) {
    rows.Row(y, row);
    if (filtered) {
      appendFiltered(row, above, out, trial);
    } else {
      out.push_back(0);
      out.insert(out.end(), row.begin(), row.end());
    }
    std::swap(above, row);
  }
  return out;
}

class TCompressor {
 public:
  explicit TCompressor(int level) : compressor_(NewCompressor(level)) {}
  ~TCompressor() { libdeflate_free_compressor(compressor_); }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  // `raw` as a whole deflate stream, in a vector of its size (and room for the few bytes that
  // MakeContinuable adds); the buffer of the worst case is kept for the next.
  std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> raw) {
    scratch_.resize(libdeflate_deflate_compress_bound(compressor_, raw.size()));
    const std::size_t size = libdeflate_deflate_compress(compressor_, raw.data(), raw.size(),
                                                         scratch_.data(), scratch_.size());
    if (size == 0) throw EOutOfResources();
    std::vector<std::uint8_t> out;
    out.reserve(size + kEmptyStoredBlock.size() + 1);
    out.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(size));
    return out;
  }

 private:
  libdeflate_compressor* compressor_;
  std::vector<std::uint8_t> scratch_;
};

// Rows deflated one way, with the checksum and the length of the bytes deflated.
struct TDeflated {
  std::vector<std::uint8_t> bytes;
  uLong adler = 0;
  std::size_t rawBytes = 0;
};

struct TPiece {
  int firstRow = 0;
  int endRow = 0;
  bool last = false;
  // Compressed both ways whole by two jobs: the rows as they are, and filtered.
  std::array<TDeflated, 2> ways;
  // Or compressed by one job, in parts.
  std::vector<TDeflated> parts;
};

// Where a piece's deflate stream puts its last block, in bits from its start: the block's
// header, and the end of its end-of-block code.
struct TLastBlock {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Found by inflating the piece a block at a time, which checks it on the way.
TLastBlock FindLastBlock(const std::vector<std::uint8_t>& deflated, std::size_t rawBytes) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) throw EOutOfResources();
  // The inflated bytes are not needed: they pass through a small buffer.
  std::array<std::uint8_t, 65536> raw;
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  TLastBlock last;
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.avail_out == 0) {
      stream.next_out = raw.data();
      stream.avail_out = static_cast<uInt>(raw.size());
    }
    result = inflate(&stream, Z_BLOCK);
    // At a block's end fewer than eight bits of the bytes taken are left unread.
    const std::size_t at = std::size_t{stream.total_in} * 8 - (stream.data_type & 7);
    if (result == Z_OK && (stream.data_type & 128) != 0) {
      if ((stream.data_type & 64) != 0) {
        last.end = at;
      } else {
        last.start = at;
      }
    }
  }
  const bool whole = result == Z_STREAM_END && stream.total_out == rawBytes;
  inflateEnd(&stream);
  if (!whole) throw EOutOfResources();
  return last;
}

// Turns a whole deflate stream into one that the next piece's continues: the last block no
// longer the final one, then an empty stored block to end on a byte boundary.
void MakeContinuable(std::vector<std::uint8_t>& deflated, std::size_t rawBytes) {
  const TLastBlock last = FindLastBlock(deflated, rawBytes);
  deflated[last.start / 8] &= static_cast<std::uint8_t>(~(1u << (last.start % 8)));
  // The stored block's three header bits are zero; its length starts on the next byte.
  deflated.resize((last.end + 3 + 7) / 8, 0);
  if (last.end % 8 != 0) {
    deflated[last.end / 8] &= static_cast<std::uint8_t>((1u << (last.end % 8)) - 1);
  }
  for (std::size_t index = last.end / 8 + 1; index < deflated.size(); ++index) deflated[index] = 0;
  deflated.insert(deflated.end(), kEmptyStoredBlock.begin(), kEmptyStoredBlock.end());
}

// How many rows each piece holds, and how many pieces there are.
struct TPieceRows {
  int rowsPerPiece = 1;
  int pieceCount = 1;
};

TPieceRows PieceRows(const TPngRows& picture, std::size_t pieceBytes) {
  const std::size_t rowBytes = picture.RowBytes() + 1;
  const int height = picture.height;
  TPieceRows pieces;
  pieces.rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(
      pieceBytes / rowBytes, 1, static_cast<std::size_t>(std::max(height, 1))));
  pieces.pieceCount = height == 0 ? 1 : (height + pieces.rowsPerPiece - 1) / pieces.rowsPerPiece;
  return pieces;
}

// One job on a piece: one way whole (`way` 0 for the rows as they are, 1 for them filtered), or
// (`way` < 0) its first rows both ways, keeping the smaller, then the rest the way that won.
struct TJob {
  std::size_t piece = 0;
  int way = -1;
};

// Rows [first, end) deflated, ready to be followed by more unless they end the picture.
TDeflated Deflated(TCompressor& compressor, const TRowSource& rows, bool filtered, int first,
                   int end, bool last) {
  const std::vector<std::uint8_t> raw = FilteredRows(rows, filtered, first, end);
  TDeflated deflated{compressor.Deflate(raw),
                     adler32_z(adler32(0L, Z_NULL, 0), raw.data(), raw.size()), raw.size()};
  if (!last) MakeContinuable(deflated.bytes, raw.size());
  return deflated;
}

// The smaller of the two ways; the filtered rows where the sizes are equal.
TDeflated& Smaller(std::array<TDeflated, 2>& ways) {
  return ways[0].bytes.size() < ways[1].bytes.size() ? ways[0] : ways[1];
}

void RunJob(TCompressor& compressor, const TRowSource& rows, TJob job, TPiece& piece) {
  if (job.way >= 0) {
    piece.ways[static_cast<std::size_t>(job.way)] =
        Deflated(compressor, rows, job.way == 1, piece.firstRow, piece.endRow, piece.last);
    return;
  }
  const std::size_t rowBytes = rows.Bytes() + 1;
  const int trialEnd =
      std::min(piece.endRow,
               piece.firstRow + static_cast<int>(std::max<std::size_t>(kTrialBytes / rowBytes, 1)));
  const bool rest = trialEnd < piece.endRow;
  std::array<TDeflated, 2> trial;
  for (const int way : {0, 1}) {
    trial[static_cast<std::size_t>(way)] =
        Deflated(compressor, rows, way == 1, piece.firstRow, trialEnd, piece.last && !rest);
  }
  TDeflated& smaller = Smaller(trial);
  const bool filtered = &smaller == &trial[1];
  piece.parts.push_back(std::move(smaller));
  if (rest) {
    piece.parts.push_back(Deflated(compressor, rows, filtered, trialEnd, piece.endRow, piece.last));
  }
}

}  // namespace

std::size_t PngCompressorBytes(int level) {
  if (level < kPngLowestLevel || level > kPngHighestLevel) {
    throw std::invalid_argument("no PNG level " + std::to_string(level));
  }
  static std::array<std::atomic<std::size_t>, kPngHighestLevel + 1> known{};
  std::atomic<std::size_t>& bytes = known[static_cast<std::size_t>(level)];
  if (bytes == 0) {
    const std::size_t before = tRequestedBytes;
    libdeflate_free_compressor(NewCompressor(level));
    bytes = tRequestedBytes - before;
  }
  return bytes;
}

namespace {

// The picture's rows as PNG rows: red, green, blue.
TPngRows RgbRowsOf(const TBitmap& picture) {
  TPngRows rows;
  rows.width = picture.Width();
  rows.height = picture.Height();
  rows.channels = 3;
  rows.bitDepth = 8;
  rows.row = [&picture, width = static_cast<std::size_t>(picture.Width())](int y,
                                                                           std::uint8_t* rgb) {
    const std::uint8_t* bgr = picture.ScanLine(y);
    for (std::size_t index = 0; index < width * 3; index += 3) {
      rgb[index] = bgr[index + 2];
      rgb[index + 1] = bgr[index + 1];
      rgb[index + 2] = bgr[index];
    }
  };
  return rows;
}

// The colour type of a PNG header for pixels of this many samples: gray, gray and alpha, RGB,
// RGBA.
std::uint8_t ColourType(int channels) {
  constexpr std::array<std::uint8_t, 5> kTypes = {0, 0, 4, 2, 6};
  return kTypes[static_cast<std::size_t>(std::clamp(channels, 1, 4))];
}

}  // namespace

void WatchPngCompressors(std::function<void(std::size_t compressors)> watch) {
  compressorsWatch = std::move(watch);
}

void EncodePngInPieces(const TBitmap& picture, int threads,
                       std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                       std::size_t pieceBytes, std::size_t memoryAllowance,
                       const TPngRowsRead& rowsRead, int level) {
  EncodePngRowsInPieces(RgbRowsOf(picture), threads, chunksBeforeImage, sink, pieceBytes,
                        memoryAllowance, rowsRead, level);
}

void EncodePngRowsInPieces(const TPngRows& rows, int threads,
                           std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                           std::size_t pieceBytes, std::size_t memoryAllowance,
                           const TPngRowsRead& rowsRead, int level) {
  EncodeRowsWithRowFilters(rows, threads, chunksBeforeImage, sink, pieceBytes,
                           TPngRowFilters::Smaller, memoryAllowance, rowsRead, level);
}

void EncodePngWithRowFilters(const TBitmap& picture, int threads,
                             std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                             std::size_t pieceBytes, TPngRowFilters filters,
                             std::size_t memoryAllowance, const TPngRowsRead& rowsRead, int level) {
  EncodeRowsWithRowFilters(RgbRowsOf(picture), threads, chunksBeforeImage, sink, pieceBytes,
                           filters, memoryAllowance, rowsRead, level);
}

void EncodeRowsWithRowFilters(const TPngRows& picture, int threads,
                              std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                              std::size_t pieceBytes, TPngRowFilters filters,
                              std::size_t memoryAllowance, const TPngRowsRead& rowsRead,
                              int level) {
  // Before anything is written: a level that is none fails here.
  const std::size_t workerBytes = PngCompressorBytes(level) + 3 * pieceBytes;
  const int width = picture.width;
  const int height = picture.height;
  sink(kSignature);
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  // The depth and colour type; deflate, adaptive filtering, no interlacing.
  header.insert(header.end(), {static_cast<std::uint8_t>(picture.bitDepth),
                               ColourType(picture.channels), 0, 0, 0});
  sink(Chunk("IHDR", header));
  for (const TPngChunk& chunk : chunksBeforeImage) {
    sink(Chunk(std::string_view(chunk.type.data(), chunk.type.size()), chunk.data));
  }

  const TRowSource rows(picture);
  const auto [rowsPerPiece, pieceCount] = PieceRows(picture, pieceBytes);
  std::vector<TPiece> pieces(static_cast<std::size_t>(pieceCount));
  // The jobs in the order of their pieces, and how many each piece has.
  std::vector<TJob> jobs;
  std::vector<int> jobsOfPiece(pieces.size(), 0);
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    TPiece& piece = pieces[index];
    const int number = static_cast<int>(index);
    piece.firstRow = number * rowsPerPiece;
    piece.endRow = std::min(height, (number + 1) * rowsPerPiece);
    piece.last = number == pieceCount - 1;
    const std::size_t rawBytes =
        static_cast<std::size_t>(piece.endRow - piece.firstRow) * (rows.Bytes() + 1);
    const std::size_t before = jobs.size();
    if (filters != TPngRowFilters::Smaller) {
      jobs.push_back({index, filters == TPngRowFilters::Adaptive ? 1 : 0});
    } else if (rawBytes <= 2 * kTrialBytes) {
      jobs.push_back({index, 0});
      jobs.push_back({index, 1});
    } else {
      jobs.push_back({index, -1});
    }
    jobsOfPiece[index] = static_cast<int>(jobs.size() - before);
  }

  // Each worker holds a compressor, whose tables are large, the rows it works on, and its
  // share of the pieces done but not yet handed on: as many work as the allowance pays for,
  // and more as the rows read no more are let go of.
  const std::size_t threadCount =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs.size());
  std::size_t allowance = memoryAllowance;
  // How many workers the allowance pays for. Two at least, so that a small picture's piece is
  // deflated both ways at once; on so few rows a compressor uses only a small part of its tables.
  const auto paidFor = [&] {
    return std::clamp<std::size_t>(allowance / workerBytes, std::min<std::size_t>(2, threadCount),
                                   threadCount);
  };
  // Pieces are taken no further ahead of the one handed on next than twice the workers.
  const std::size_t mostJobsOfAPiece =
      static_cast<std::size_t>(*std::max_element(jobsOfPiece.begin(), jobsOfPiece.end()));
  const auto reach = [&] { return 2 * paidFor() * mostJobsOfAPiece; };
  if (compressorsWatch) compressorsWatch(paidFor());
  // This thread deflates pieces too while it waits for the one it hands on next, the last of
  // the workers; on one thread it deflates them all, where they are handed on.
  const std::size_t helperCount = std::max<std::size_t>(threadCount, 1) - 1;
  std::vector<std::unique_ptr<TCompressor>> compressors(std::max<std::size_t>(threadCount, 1));
  TOrderedPipeline pipeline(
      jobs.size(), helperCount, paidFor(), reach(),
      [&](std::size_t job, std::size_t worker) {
        std::unique_ptr<TCompressor>& compressor = compressors[worker];
        if (!compressor) compressor = std::make_unique<TCompressor>(level);
        RunJob(*compressor, rows, jobs[job], pieces[jobs[job].piece]);
      },
      TOrderedPipeline::TCaller::Makes);

  // The pieces are handed on here, in order, each as soon as it is done.
  uLong adler = adler32(0L, Z_NULL, 0);
  const std::array<std::uint8_t, 2> zlibHeader = ZlibHeader(level);
  bool headed = false;
  std::size_t firstJob = 0;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::size_t endJob = firstJob + static_cast<std::size_t>(jobsOfPiece[index]);
    pipeline.Take(endJob - 1);
    TPiece& piece = pieces[index];
    if (piece.parts.empty()) {
      piece.parts.push_back(std::move(filters == TPngRowFilters::None       ? piece.ways[0]
                                      : filters == TPngRowFilters::Adaptive ? piece.ways[1]
                                                                            : Smaller(piece.ways)));
    }
    for (const TDeflated& part : piece.parts) {
      adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.rawBytes));
      std::vector<std::uint8_t> data;
      data.reserve(part.bytes.size() + 6);
      if (!headed) data.insert(data.end(), zlibHeader.begin(), zlibHeader.end());
      headed = true;
      data.insert(data.end(), part.bytes.begin(), part.bytes.end());
      if (piece.last && &part == &piece.parts.back()) {
        PutBigEndian32(data, static_cast<std::uint32_t>(adler));
      }
      sink(Chunk("IDAT", data));
    }
    // The next piece reads the last row of this one.
    const std::size_t released = rowsRead ? rowsRead(piece.endRow - 1) : 0;
    piece = {};
    allowance = released > kNoPngMemoryLimit - allowance ? kNoPngMemoryLimit : allowance + released;
    pipeline.Release(endJob);
    pipeline.Widen(paidFor(), reach());
    if (compressorsWatch && released > 0) compressorsWatch(paidFor());
    firstJob = endJob;
  }
  sink(Chunk("IEND", {}));
}
