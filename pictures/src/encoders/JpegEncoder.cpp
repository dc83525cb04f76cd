#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "encoders/Picture24Bits.h"
#include "formats/JpegLibrary.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/JpegEncoder.h"
#include "pictures/Parallel.h"

// clang-format off
#include <jerror.h>
// clang-format on

// The library's builder of optimal Huffman tables from symbol counts, which its own optimising
// pass uses; exported, but declared in none of its public headers.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr info, JHUFF_TBL* table, long counts[]);

// The file is the one the library writes from the whole picture with optimised Huffman tables,
// made without holding the picture or its coefficients. The library's pass over the pixels
// (colour conversion, subsampling, DCT, quantization) works on each band of 16 rows alone, and
// its Huffman coding meets the blocks band after band. So strips of whole bands go through the
// library as pictures of their own, on many threads, with its standard tables; each strip's
// quantized coefficients are read back to count the symbols that the whole picture's coding
// will meet, and the strip is kept as that small file. The counts give the optimal tables, as
// the library's optimising pass would build them, and the library then writes the file as it
// transcodes one: it asks for the coefficients band after band, and the strip files are
// decoded again a few strips ahead of it, on threads of their own.

namespace {

constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// An APP segment holds at most 65,533 bytes after its length.
constexpr std::size_t kMostXmpBytes = 65533 - kXmpSignature.size();

constexpr std::size_t kFilePieceBytes = std::size_t{1} << 20;
constexpr std::size_t kStripPieceBytes = std::size_t{64} << 10;

// About this many pixels make a strip: enough that its set-up costs little, few enough that
// the strips that the threads work on stay small beside the picture.
constexpr std::int64_t kStripPixels = 128 * 1024;

// The order in which Huffman coding meets the coefficients of a block (zig-zag), as indices
// into the block's rows.
constexpr std::array<int, DCTSIZE2> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kEndOfBlock = 0x00;
constexpr int kSixteenZeros = 0xF0;

using jpeg_library::JumpToRecovery;
using jpeg_library::TErrorManager;

// Writes the library's output into pieces.
struct TPieceDestination {
  jpeg_destination_mgr library;  // first member: the library's dest pointer is also this
  TFilePieces* pieces;
  std::size_t pieceBytes;
};

// Makes a new piece the library's buffer; false for want of memory.
bool StartPiece(TPieceDestination& destination) {
  try {
    destination.pieces->emplace_back(destination.pieceBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  destination.library.next_output_byte = destination.pieces->back().data();
  destination.library.free_in_buffer = destination.pieceBytes;
  return true;
}

void StartPieces(j_compress_ptr info) {
  if (!StartPiece(*reinterpret_cast<TPieceDestination*>(info->dest))) {
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
}

boolean NextPiece(j_compress_ptr info) {
  // The library calls this with the buffer full, whatever free_in_buffer says.
  StartPieces(info);
  return TRUE;
}

void EndPieces(j_compress_ptr info) {
  auto& destination = *reinterpret_cast<TPieceDestination*>(info->dest);
  destination.pieces->back().resize(destination.pieceBytes - destination.library.free_in_buffer);
}

TPieceDestination PieceDestination(TFilePieces& pieces, std::size_t pieceBytes) {
  TPieceDestination destination{{}, &pieces, pieceBytes};
  destination.library.init_destination = StartPieces;
  destination.library.empty_output_buffer = NextPiece;
  destination.library.term_destination = EndPieces;
  return destination;
}

// One compressor or decompressor of the library, whose failures raise EOutOfResources: with
// the pictures in memory and their size checked, only memory can fail.
template <class Info>
class TLibraryObject {
 public:
  TLibraryObject() {
    info_.err = jpeg_std_error(&errors_.library);
    errors_.library.error_exit = JumpToRecovery;
    if constexpr (std::is_same_v<Info, jpeg_compress_struct>) {
      Run([this] { jpeg_create_compress(&info_); });
    } else {
      Run([this] { jpeg_create_decompress(&info_); });
    }
  }
  ~TLibraryObject() {
    if constexpr (std::is_same_v<Info, jpeg_compress_struct>) {
      jpeg_destroy_compress(&info_);
    } else {
      jpeg_destroy_decompress(&info_);
    }
  }
  TLibraryObject(const TLibraryObject&) = delete;
  TLibraryObject& operator=(const TLibraryObject&) = delete;

  Info& Get() { return info_; }

  // Makes calls into the library; nothing with a destructor may live in `call`.
  template <class Call>
  void Run(const Call& call) {
    if (!jpeg_library::Attempt(errors_, call)) throw EOutOfResources();
  }

 private:
  TErrorManager errors_{};
  Info info_{};
};

using TCompressor = TLibraryObject<jpeg_compress_struct>;
using TDecompressor = TLibraryObject<jpeg_decompress_struct>;

// A compressor writing into pieces, with the parameters of every compression, the picture's
// and the strips' alike.
class TPieceCompressor {
 public:
  TPieceCompressor(TFilePieces& pieces, std::size_t pieceBytes, int width, int height, int quality)
      : destination_(PieceDestination(pieces, pieceBytes)) {
    jpeg_compress_struct& info = compressor_.Get();
    compressor_.Run([&] {
      info.dest = &destination_.library;
      info.image_width = static_cast<JDIMENSION>(width);
      info.image_height = static_cast<JDIMENSION>(height);
      info.input_components = 3;
      // The rows hold blue, green, red.
      info.in_color_space = JCS_EXT_BGR;
      jpeg_set_defaults(&info);
      jpeg_set_quality(&info, quality, TRUE);
    });
  }

  jpeg_compress_struct& Get() { return compressor_.Get(); }
  template <class Call>
  void Run(const Call& call) {
    compressor_.Run(call);
  }

 private:
  TPieceDestination destination_;
  TCompressor compressor_;
};

int DivideRoundingUp(std::int64_t value, std::int64_t divisor) {
  return static_cast<int>((value + divisor - 1) / divisor);
}

// The rows of a band in each component, in blocks, and the rows of pixels in a band.
struct TBands {
  int components = 0;
  std::array<int, MAX_COMPS_IN_SCAN> blockRows{};
  std::array<int, MAX_COMPS_IN_SCAN> blockColumns{};  // of an MCU
  int pixelRows = DCTSIZE;
};

template <class Info>
TBands BandsOf(const Info& info) {
  TBands bands;
  bands.components = std::min(info.num_components, MAX_COMPS_IN_SCAN);
  int mostRows = 1;
  for (int component = 0; component < bands.components; ++component) {
    const auto index = static_cast<std::size_t>(component);
    bands.blockRows[index] = info.comp_info[component].v_samp_factor;
    bands.blockColumns[index] = info.comp_info[component].h_samp_factor;
    mostRows = std::max(mostRows, bands.blockRows[index]);
  }
  bands.pixelRows = mostRows * DCTSIZE;
  return bands;
}

// The counts of the Huffman symbols of each table.
struct TSymbolCounts {
  // Room for the library's reserved symbol 256.
  using TTable = std::array<long, 257>;
  std::array<TTable, NUM_HUFF_TBLS> dc{};
  std::array<TTable, NUM_HUFF_TBLS> ac{};

  void Add(const TSymbolCounts& other) {
    for (std::size_t table = 0; table < NUM_HUFF_TBLS; ++table) {
      for (std::size_t symbol = 0; symbol < dc[table].size(); ++symbol) {
        dc[table][symbol] += other.dc[table][symbol];
        ac[table][symbol] += other.ac[table][symbol];
      }
    }
  }
};

// The symbol of a difference or coefficient: the number of bits of its magnitude.
int MagnitudeBits(int value) {
  return std::bit_width(static_cast<unsigned>(std::abs(value)));
}

// A strip of the picture, compressed alone with the standard tables, and what its blocks add
// to the whole picture's symbol counts. The DC difference of each component's first block needs
// the strip before: it is counted once all strips are done.
struct TStrip {
  std::vector<std::uint8_t> file;
  TSymbolCounts counts;
  std::array<int, MAX_COMPS_IN_SCAN> firstDc{};
  std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
};

// Counts the symbols of a strip's coefficients as the whole picture's coding meets them: MCU
// after MCU, in each the blocks of each component row by row. An MCU that reaches past a
// component's edge is padded with blocks of the DC of the block before and no AC coefficients,
// as the library pads it.
void CountSymbols(jpeg_decompress_struct& info, jvirt_barray_ptr* arrays, TStrip& strip) {
  const TBands bands = BandsOf(info);
  int mostColumns = 1;
  for (int component = 0; component < bands.components; ++component) {
    mostColumns = std::max(mostColumns, bands.blockColumns[static_cast<std::size_t>(component)]);
  }
  const int mcusAcross = DivideRoundingUp(info.image_width, std::int64_t{mostColumns} * DCTSIZE);
  const int bandCount = DivideRoundingUp(info.image_height, bands.pixelRows);
  std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
  std::array<bool, MAX_COMPS_IN_SCAN> started{};
  for (int band = 0; band < bandCount; ++band) {
    std::array<JBLOCKARRAY, MAX_COMPS_IN_SCAN> rows{};
    for (int component = 0; component < bands.components; ++component) {
      const int blockRows = bands.blockRows[static_cast<std::size_t>(component)];
      rows[static_cast<std::size_t>(component)] = info.mem->access_virt_barray(
          reinterpret_cast<j_common_ptr>(&info), arrays[component],
          static_cast<JDIMENSION>(band * blockRows), static_cast<JDIMENSION>(blockRows), FALSE);
    }
    for (int mcu = 0; mcu < mcusAcross; ++mcu) {
      for (int component = 0; component < bands.components; ++component) {
        const auto index = static_cast<std::size_t>(component);
        const jpeg_component_info& sampling = info.comp_info[component];
        TSymbolCounts::TTable& dcCounts =
            strip.counts.dc[static_cast<std::size_t>(sampling.dc_tbl_no)];
        TSymbolCounts::TTable& acCounts =
            strip.counts.ac[static_cast<std::size_t>(sampling.ac_tbl_no)];
        for (int down = 0; down < bands.blockRows[index]; ++down) {
          for (int across = 0; across < bands.blockColumns[index]; ++across) {
            const int column = mcu * bands.blockColumns[index] + across;
            const int row = band * bands.blockRows[index] + down;
            if (column >= static_cast<int>(sampling.width_in_blocks) ||
                row >= static_cast<int>(sampling.height_in_blocks)) {
              ++dcCounts[0];
              ++acCounts[kEndOfBlock];
              continue;
            }
            const JCOEF* block = rows[index][down][column];
            if (started[index]) {
              ++dcCounts[static_cast<std::size_t>(MagnitudeBits(block[0] - lastDc[index]))];
            } else {
              strip.firstDc[index] = block[0];
              started[index] = true;
            }
            lastDc[index] = block[0];
            int zeros = 0;
            for (int at = 1; at < DCTSIZE2; ++at) {
              const int coefficient = block[kZigZag[static_cast<std::size_t>(at)]];
              if (coefficient == 0) {
                ++zeros;
                continue;
              }
              for (; zeros > 15; zeros -= 16) ++acCounts[kSixteenZeros];
              ++acCounts[static_cast<std::size_t>((zeros << 4) + MagnitudeBits(coefficient))];
              zeros = 0;
            }
            if (zeros > 0) ++acCounts[kEndOfBlock];
          }
        }
      }
    }
  }
  strip.lastDc = lastDc;
}

// The pieces as one file.
std::vector<std::uint8_t> Joined(const TFilePieces& pieces) {
  std::size_t bytes = 0;
  for (const std::vector<std::uint8_t>& piece : pieces) bytes += piece.size();
  std::vector<std::uint8_t> file;
  file.reserve(bytes);
  for (const std::vector<std::uint8_t>& piece : pieces) {
    file.insert(file.end(), piece.begin(), piece.end());
  }
  return file;
}

// Compresses rows [first, first + count) of the picture as a picture of their own, and counts
// their symbols.
void CompressStrip(int width, int first, int count, int quality, const TPictureRows& rows,
                   TStrip& strip) {
  TFilePieces pieces;
  {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * 3);
    TPieceCompressor compressor(pieces, kStripPieceBytes, width, count, quality);
    jpeg_compress_struct& info = compressor.Get();
    compressor.Run([&] { jpeg_start_compress(&info, TRUE); });
    for (int row = 0; row < count; ++row) {
      auto* pixels = const_cast<JSAMPROW>(rows(first + row, scratch.data()));
      compressor.Run([&] { jpeg_write_scanlines(&info, &pixels, 1); });
    }
    compressor.Run([&] { jpeg_finish_compress(&info); });
  }
  strip.file = Joined(pieces);
  pieces = {};
  TDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.Get();
  decompressor.Run([&] {
    jpeg_mem_src(&info, strip.file.data(), static_cast<unsigned long>(strip.file.size()));
    jpeg_read_header(&info, TRUE);
    CountSymbols(info, jpeg_read_coefficients(&info), strip);
  });
}

// A strip's coefficients decoded again, each component's in rows of blocks. Its stores are
// kept for the next strip.
struct TDecodedStrip {
  std::array<std::unique_ptr<JBLOCK[]>, MAX_COMPS_IN_SCAN> blocks;
  std::array<std::size_t, MAX_COMPS_IN_SCAN> capacity{};
  std::array<std::vector<JBLOCKROW>, MAX_COMPS_IN_SCAN> rows;
};

void DecodeStrip(const TStrip& strip, TDecodedStrip& decoded) {
  TDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.Get();
  decompressor.Run([&] {
    jpeg_mem_src(&info, strip.file.data(), static_cast<unsigned long>(strip.file.size()));
    jpeg_read_header(&info, TRUE);
  });
  // Whole bands: the library asks for the rows of a band, those past the edge too.
  const TBands bands = BandsOf(info);
  for (int component = 0; component < bands.components; ++component) {
    const auto index = static_cast<std::size_t>(component);
    const jpeg_component_info& sampling = info.comp_info[component];
    const auto rows = static_cast<std::size_t>(
        DivideRoundingUp(sampling.height_in_blocks, bands.blockRows[index]) *
        bands.blockRows[index]);
    const std::size_t blocks = rows * sampling.width_in_blocks;
    if (decoded.capacity[index] < blocks) {
      decoded.blocks[index].reset(new JBLOCK[blocks]);
      decoded.capacity[index] = blocks;
    }
    decoded.rows[index].resize(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      decoded.rows[index][row] = decoded.blocks[index].get() + row * sampling.width_in_blocks;
    }
  }
  decompressor.Run([&] {
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    for (int component = 0; component < bands.components; ++component) {
      const auto index = static_cast<std::size_t>(component);
      const jpeg_component_info& sampling = info.comp_info[component];
      for (JDIMENSION row = 0; row < decoded.rows[index].size(); ++row) {
        const JBLOCKARRAY blocks = info.mem->access_virt_barray(
            reinterpret_cast<j_common_ptr>(&info), arrays[component], row, 1, FALSE);
        std::memcpy(decoded.rows[index][row], blocks[0], sizeof(JBLOCK) * sampling.width_in_blocks);
      }
    }
  });
}

// Decodes the strips in order, a few ahead of the one asked for, into a ring of stores: on
// threads of its own (the threads but the calling one, at most kMostDecoders) while the
// library writes the file on the calling thread, or, with one thread (or where no other thread
// starts), on the calling thread when asked.
class TStripDecoder {
 public:
  TStripDecoder(const std::vector<TStrip>& strips, int threads)
      : strips_(strips),
        slots_(threads > 1 ? 2 * static_cast<std::size_t>(Decoders(threads)) : 1),
        pipeline_(strips.size(), static_cast<std::size_t>(Decoders(threads)), kMostDecoders,
                  slots_.size(), [this](std::size_t index, std::size_t) {
                    DecodeStrip(strips_[index], slots_[index % slots_.size()]);
                  }) {}
  TStripDecoder(const TStripDecoder&) = delete;
  TStripDecoder& operator=(const TStripDecoder&) = delete;

  // Strip `index`, once decoded; the strips are asked for in order, and those before it are no
  // longer needed. Null where a strip could not be decoded (for want of memory) and for a
  // strip behind the one asked for before.
  const TDecodedStrip* Strip(std::size_t index) {
    // A strip behind the one asked for may be gone already.
    if (index < asked_) return nullptr;
    asked_ = index;
    pipeline_.Release(index);
    try {
      pipeline_.Take(index);
    } catch (...) {
      return nullptr;
    }
    return &slots_[index % slots_.size()];
  }

 private:
  static constexpr int kMostDecoders = kJpegWritingThreads - 1;

  static int Decoders(int threads) { return std::clamp(threads - 1, 0, kMostDecoders); }

  const std::vector<TStrip>& strips_;
  std::vector<TDecodedStrip> slots_;
  std::size_t asked_ = 0;  // the strip last asked for
  // Last, so that its threads stop before the rest goes.
  TOrderedPipeline pipeline_;
};

// The coefficients of the whole picture as the library asks for them while it writes the
// file: its virtual arrays stand for the strips, whose rows are decoded just in time.
struct TJoinedStrips {
  std::size_t strips = 0;
  TStripDecoder* decoder = nullptr;
  int bandsPerStrip = 1;
  TBands bands;
  std::array<jvirt_barray_ptr, MAX_COMPS_IN_SCAN> arrays{};
  JBLOCKARRAY(*libraryAccess)
  (j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

// The library's access to a virtual array, for the arrays that stand for the strips.
JBLOCKARRAY AccessJoinedStrips(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow,
                               JDIMENSION rowCount, boolean writable) {
  auto& joined = *static_cast<TJoinedStrips*>(info->client_data);
  const auto components = joined.arrays.begin() + joined.bands.components;
  const auto found = std::find(joined.arrays.begin(), components, array);
  if (found == components) return joined.libraryAccess(info, array, startRow, rowCount, writable);
  const auto component = static_cast<std::size_t>(found - joined.arrays.begin());
  const auto stripRows =
      static_cast<JDIMENSION>(joined.bandsPerStrip * joined.bands.blockRows[component]);
  const std::size_t strip = startRow / stripRows;
  if (writable || strip >= joined.strips) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  const TDecodedStrip* decoded = joined.decoder->Strip(strip);
  if (decoded == nullptr) ERREXIT(info, JERR_OUT_OF_MEMORY);
  const std::vector<JBLOCKROW>& rows = decoded->rows[component];
  const JDIMENSION row = startRow % stripRows;
  if (row + rowCount > rows.size()) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  return const_cast<JBLOCKARRAY>(rows.data() + row);
}

// The symbol counts of the whole picture: the strips' own, and the first DC difference of each
// component in each strip, from the last DC of the strip before (0 before the first).
TSymbolCounts CountOfStrips(const std::vector<TStrip>& strips, const jpeg_compress_struct& info) {
  TSymbolCounts counts;
  std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
  for (const TStrip& strip : strips) {
    counts.Add(strip.counts);
    for (int component = 0; component < std::min(info.num_components, MAX_COMPS_IN_SCAN);
         ++component) {
      const auto index = static_cast<std::size_t>(component);
      const auto table = static_cast<std::size_t>(info.comp_info[component].dc_tbl_no);
      ++counts.dc[table]
                 [static_cast<std::size_t>(MagnitudeBits(strip.firstDc[index] - lastDc[index]))];
      lastDc[index] = strip.lastDc[index];
    }
  }
  return counts;
}

// Makes the tables of the components optimal for the counts, as the library's optimising pass
// does.
void UseOptimalTables(jpeg_compress_struct& info, TSymbolCounts counts) {
  std::array<bool, NUM_HUFF_TBLS> dcDone{};
  std::array<bool, NUM_HUFF_TBLS> acDone{};
  for (int component = 0; component < info.num_components; ++component) {
    const int dcTable = info.comp_info[component].dc_tbl_no;
    const int acTable = info.comp_info[component].ac_tbl_no;
    if (!dcDone[static_cast<std::size_t>(dcTable)]) {
      jpeg_gen_optimal_table(&info, info.dc_huff_tbl_ptrs[dcTable],
                             counts.dc[static_cast<std::size_t>(dcTable)].data());
      dcDone[static_cast<std::size_t>(dcTable)] = true;
    }
    if (!acDone[static_cast<std::size_t>(acTable)]) {
      jpeg_gen_optimal_table(&info, info.ac_huff_tbl_ptrs[acTable],
                             counts.ac[static_cast<std::size_t>(acTable)].data());
      acDone[static_cast<std::size_t>(acTable)] = true;
    }
  }
}

}  // namespace

TFilePieces EncodeJpegInStrips(int width, int height, const TPictureRows& rows, int quality,
                               std::string_view xmp, int threads,
                               const std::function<void()>& rowsTaken) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    throw EOutOfResources(EOutOfResources().Message(),
                          "a JPEG file holds at most " + std::to_string(JPEG_MAX_DIMENSION) +
                              " pixels on a side, not " + std::to_string(width) + " x " +
                              std::to_string(height));
  }
  std::string segment;
  if (!xmp.empty() && xmp.size() <= kMostXmpBytes) {
    segment.append(kXmpSignature);
    segment.append(xmp);
  }
  TFilePieces file;
  TPieceCompressor compressor(file, kFilePieceBytes, width, height, quality);
  jpeg_compress_struct& info = compressor.Get();

  // Strips of whole bands.
  TJoinedStrips joined;
  joined.bands = BandsOf(info);
  joined.bandsPerStrip = static_cast<int>(
      std::max<std::int64_t>(1, kStripPixels / (std::int64_t{width} * joined.bands.pixelRows)));
  const int stripRows = joined.bandsPerStrip * joined.bands.pixelRows;
  std::vector<TStrip> strips(static_cast<std::size_t>(DivideRoundingUp(height, stripRows)));
  ForEachPiece(strips.size(), 1, threads, [&](std::size_t begin, std::size_t /*end*/) {
    const int first = static_cast<int>(begin) * stripRows;
    CompressStrip(width, first, std::min(stripRows, height - first), quality, rows, strips[begin]);
  });
  joined.strips = strips.size();
  if (rowsTaken) rowsTaken();
  TStripDecoder decoder(strips, threads);
  joined.decoder = &decoder;

  info.client_data = &joined;
  compressor.Run([&] {
    UseOptimalTables(info, CountOfStrips(strips, info));
    // The arrays only stand for the strips: the library never holds their coefficients.
    for (int component = 0; component < joined.bands.components; ++component) {
      joined.arrays[static_cast<std::size_t>(component)] = info.mem->request_virt_barray(
          reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, FALSE, 1, 1, 1);
    }
    jpeg_write_coefficients(&info, joined.arrays.data());
    if (!segment.empty()) {
      jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                        static_cast<unsigned>(segment.size()));
    }
    joined.libraryAccess = info.mem->access_virt_barray;
    info.mem->access_virt_barray = AccessJoinedStrips;
    jpeg_finish_compress(&info);
  });
  return file;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& source, int quality, std::string_view xmp,
                                     int threads) {
  TBitmap copy;
  const TBitmap& picture = In24Bits(source, copy);
  const TFilePieces pieces = EncodeJpegInStrips(
      picture.Width(), picture.Height(),
      [&picture](int row, std::uint8_t* /*scratch*/) { return picture.ScanLine(row); }, quality,
      xmp, threads);
  return Joined(pieces);
}
