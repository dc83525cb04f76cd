#include "formats/JpegScanIndex.h"

// The library's module interfaces (installed with it): the entropy decoder's, whose place the
// feed takes.
// clang-format off
#include <jpegint.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "pictures/Parallel.h"

namespace jpeg_library {

namespace {

// Coded data past its end reads 0, as the library reads it; a garbled parse reads at most 64
// codes of 16 bits and their 15 bits a block beyond where it is, so this much is room enough.
constexpr std::size_t kPaddingBytes = 4096;
// Each thread parses a piece of at least this much.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
std::atomic<std::size_t> pieceBytes{kPieceBytes};

using TDc = std::array<std::int64_t, MAX_COMPS_IN_SCAN>;

// The unstuffed coded data, read from a bit on, most significant bit first.
struct TBits {
  const std::uint8_t* data = nullptr;
  std::uint64_t bit = 0;

  // The next 64 bits, the first of them the highest.
  std::uint64_t Next() const {
    std::uint64_t word = 0;
    std::memcpy(&word, data + (bit >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word << (bit & 7);
  }
};

// A magnitude category's bits as the coefficient they code (F.2.2.1).
int Extended(int bits, int category) {
  return category == 0 || bits >= (1 << (category - 1)) ? bits : bits - (1 << category) + 1;
}

}  // namespace

// A Huffman table as the library derives it (jpeg_make_d_derived_tbl), with the codes of up to
// nine bits looked up at once.
struct TScanIndex::THuffmanTable {
  static constexpr int kFastBits = 9;
  std::array<std::uint8_t, 1 << kFastBits> fastLength{};  // 0: a longer code, or none
  std::array<std::uint8_t, 1 << kFastBits> fastSymbol{};
  std::array<std::int32_t, 17> maxCode{};  // per length, the largest code; -1 for none
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};

  // False for a table that the library refuses.
  bool Make(const JHUFF_TBL& table) {
    std::array<int, 257> sizes{};
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
      const int codes = table.bits[length];
      if (codes < 0 || count + codes > 256) return false;
      for (int code = 0; code < codes; ++code) sizes[static_cast<std::size_t>(count++)] = length;
    }
    std::array<std::uint32_t, 257> codes{};
    std::uint32_t code = 0;
    int size = sizes[0];
    for (int at = 0; sizes[static_cast<std::size_t>(at)] != 0;) {
      while (sizes[static_cast<std::size_t>(at)] == size)
        codes[static_cast<std::size_t>(at++)] = code++;
      if (code >= (std::uint32_t{1} << size)) return false;
      code <<= 1;
      ++size;
    }
    int at = 0;
    for (int length = 1; length <= 16; ++length) {
      const int codesOfLength = table.bits[length];
      if (codesOfLength == 0) {
        maxCode[static_cast<std::size_t>(length)] = -1;
        continue;
      }
      valueOffset[static_cast<std::size_t>(length)] =
          at - static_cast<int>(codes[static_cast<std::size_t>(at)]);
      at += codesOfLength;
      maxCode[static_cast<std::size_t>(length)] =
          static_cast<std::int32_t>(codes[static_cast<std::size_t>(at - 1)]);
    }
    for (int symbol = 0; symbol < count; ++symbol) {
      values[static_cast<std::size_t>(symbol)] = table.huffval[symbol];
      const int length = sizes[static_cast<std::size_t>(symbol)];
      if (length > kFastBits) continue;
      const std::uint32_t first = codes[static_cast<std::size_t>(symbol)] << (kFastBits - length);
      for (std::uint32_t next = 0; next < (std::uint32_t{1} << (kFastBits - length)); ++next) {
        fastLength[first + next] = static_cast<std::uint8_t>(length);
        fastSymbol[first + next] = table.huffval[symbol];
      }
    }
    return true;
  }

  // The symbol whose code begins `next` (the next bits, the first the highest), and the code's
  // length; -1 for bits that no code begins.
  int Decode(std::uint64_t next, int& length) const {
    const auto fast = static_cast<std::size_t>(next >> (64 - kFastBits));
    if (fastLength[fast] != 0) {
      length = fastLength[fast];
      return fastSymbol[fast];
    }
    for (length = kFastBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(next >> (64 - length));
      if (code <= maxCode[static_cast<std::size_t>(length)]) {
        return values[static_cast<std::size_t>(code +
                                               valueOffset[static_cast<std::size_t>(length)]) &
                      0xFF];
      }
    }
    return -1;
  }

  // The symbol at `bits` and the `size` bits that follow its code when `size` gives the size
  // from the symbol (the symbol's low four bits, or itself for a DC category), past both; the
  // bits as a coefficient in `value`. -1 for bits that no code begins.
  template <bool kDc>
  int DecodeWithValue(TBits& bits, int& value) const {
    // 16 bits of code and 15 of value lie within the 57 that a read gives.
    const std::uint64_t next = bits.Next();
    int length = 0;
    const int symbol = Decode(next, length);
    if (symbol < 0) return -1;
    const int size = kDc ? symbol : symbol & 15;
    if (size > 15) return -1;
    value = size == 0 ? 0 : Extended(static_cast<int>((next << length) >> (64 - size)), size);
    bits.bit += static_cast<std::uint64_t>(length + size);
    return symbol;
  }
};

// The blocks of an MCU: each one's component in the scan and its tables.
struct TScanIndex::TMcuShape {
  int blockCount = 0;
  std::array<int, C_MAX_BLOCKS_IN_MCU> component{};
  std::array<int, C_MAX_BLOCKS_IN_MCU> dcTable{};
  std::array<int, C_MAX_BLOCKS_IN_MCU> acTable{};
  std::vector<THuffmanTable> tables;
  JDIMENSION mcusPerRow = 0;
  JDIMENSION mcuRows = 0;

  // Parses the MCU at `bits`, adding its DC differences to `lastDc`; with `blocks`, writes its
  // coefficients into them (zeroed before, as the library's are) as the library's decoder
  // does, the AC ones only where `ac` says. False where the data does not parse cleanly.
  bool Parse(TBits& bits, TDc& lastDc, JBLOCKROW* blocks = nullptr,
             const std::array<bool, C_MAX_BLOCKS_IN_MCU>* ac = nullptr) const {
    for (int block = 0; block < blockCount; ++block) {
      const auto index = static_cast<std::size_t>(block);
      const THuffmanTable& dc = tables[static_cast<std::size_t>(dcTable[index])];
      const THuffmanTable& acs = tables[static_cast<std::size_t>(acTable[index])];
      int difference = 0;
      if (dc.DecodeWithValue<true>(bits, difference) < 0) return false;
      std::int64_t& last = lastDc[static_cast<std::size_t>(component[index])];
      last += difference;
      JCOEF* coefficients = blocks != nullptr ? blocks[index][0] : nullptr;
      if (coefficients != nullptr) coefficients[0] = static_cast<JCOEF>(last);
      const bool writeAc = coefficients != nullptr && (*ac)[index];
      for (int k = 1; k < DCTSIZE2; ++k) {
        int value = 0;
        const int symbol = acs.DecodeWithValue<false>(bits, value);
        if (symbol < 0) return false;
        const int run = symbol >> 4;
        if ((symbol & 15) == 0) {
          if (run != 15) break;
          k += 15;
          continue;
        }
        k += run;
        if (k >= DCTSIZE2) return false;
        if (writeAc) coefficients[jpeg_natural_order[k]] = static_cast<JCOEF>(value);
      }
    }
    return true;
  }
};

namespace {

// A piece of the data parsed from a guess: the MCU starts it met, in order, each with the DC
// values as its parse had them there (off by what the parse before the guess would have
// added, the same for all of them).
struct TPiece {
  std::uint64_t firstBit = 0;
  std::uint64_t endBit = 0;  // the parse goes on to the first MCU start at or past it
  std::vector<TScanIndex::TPoint> starts;
  std::vector<TDc> dcs;
  // Where the parse began again after data that did not parse: only the starts from one of
  // these to the next follow from each other.
  std::vector<std::size_t> runs{0};

  // The end of the run of starts that holds start `at`.
  std::size_t RunEnd(std::size_t at) const {
    const auto next = std::upper_bound(runs.begin(), runs.end(), at);
    return next == runs.end() ? starts.size() : *next;
  }
};

// Parses a piece. The first piece starts where the data does and stops at the first MCU that
// does not parse; every other one starts again at the next byte from there.
void ParsePiece(const TScanIndex::TMcuShape& shape, const std::uint8_t* data,
                std::uint64_t dataBits, bool first, TPiece& piece) {
  TBits bits{data, piece.firstBit};
  TDc dc{};
  for (;;) {
    piece.starts.push_back({bits.bit, {}});
    piece.dcs.push_back(dc);
    if (bits.bit >= piece.endBit) return;
    const std::uint64_t start = bits.bit;
    if (shape.Parse(bits, dc) && bits.bit <= dataBits) continue;
    piece.starts.pop_back();
    piece.dcs.pop_back();
    if (first) return;
    bits.bit = (start / 8 + 1) * 8;
    if (bits.bit >= piece.endBit) return;
    if (piece.runs.back() != piece.starts.size()) piece.runs.push_back(piece.starts.size());
  }
}

}  // namespace

void UseScanPieceBytes(std::size_t bytes) {
  pieceBytes.store(bytes == 0 ? kPieceBytes : bytes);
}

TScanIndex::TScanIndex() = default;
TScanIndex::~TScanIndex() = default;

std::unique_ptr<TScanIndex> TScanIndex::Build(const jpeg_decompress_struct& info,
                                              const TStream& file, std::uint64_t dataStart,
                                              int threads) {
  if (info.arith_code || info.progressive_mode || info.restart_interval != 0 ||
      info.comps_in_scan != info.num_components || info.comps_in_scan > MAX_COMPS_IN_SCAN ||
      info.blocks_in_MCU > C_MAX_BLOCKS_IN_MCU || info.MCUs_per_row == 0 ||
      info.MCU_rows_in_scan == 0) {
    return nullptr;
  }
  auto index = std::unique_ptr<TScanIndex>(new TScanIndex());
  index->shape_ = std::make_unique<TMcuShape>();
  TMcuShape& shape = *index->shape_;
  shape.blockCount = info.blocks_in_MCU;
  shape.mcusPerRow = info.MCUs_per_row;
  shape.mcuRows = info.MCU_rows_in_scan;
  for (int component = 0; component < info.comps_in_scan; ++component) {
    const jpeg_component_info& each = *info.cur_comp_info[component];
    const JHUFF_TBL* dc = each.dc_tbl_no >= 0 && each.dc_tbl_no < NUM_HUFF_TBLS
                              ? info.dc_huff_tbl_ptrs[each.dc_tbl_no]
                              : nullptr;
    const JHUFF_TBL* ac = each.ac_tbl_no >= 0 && each.ac_tbl_no < NUM_HUFF_TBLS
                              ? info.ac_huff_tbl_ptrs[each.ac_tbl_no]
                              : nullptr;
    if (dc == nullptr || ac == nullptr) return nullptr;
    shape.tables.emplace_back();
    shape.tables.emplace_back();
    if (!shape.tables[shape.tables.size() - 2].Make(*dc) || !shape.tables.back().Make(*ac)) {
      return nullptr;
    }
  }
  for (int block = 0; block < shape.blockCount; ++block) {
    const auto at = static_cast<std::size_t>(block);
    shape.component[at] = info.MCU_membership[block];
    shape.dcTable[at] = 2 * shape.component[at];
    shape.acTable[at] = 2 * shape.component[at] + 1;
  }

  // The coded data, unstuffed, up to the marker that ends it, which must be the end of the
  // image: any other (a restart marker where none are declared, a marker of lines) the library
  // treats in its own ways. Read a stretch at a time, as long as coded data goes on, up to the
  // bytes of the decoded samples (more is no picture's).
  std::uint64_t most = 0;
  for (int component = 0; component < info.num_components; ++component) {
    const jpeg_component_info& each = info.comp_info[component];
    most += std::uint64_t{each.width_in_blocks} * each.height_in_blocks * DCTSIZE2;
  }
  std::vector<std::uint8_t>& data = index->data_;
  std::vector<std::uint8_t> stretch(std::size_t{1} << 20);
  bool ended = false;
  bool marked = false;  // the stretch before ended inside a marker's 0xFF bytes
  for (std::uint64_t position = dataStart; !ended && data.size() <= most;) {
    const std::size_t got = file.ReadAt(position, stretch.data(), stretch.size());
    if (got == 0) return nullptr;
    position += got;
    std::size_t at = 0;
    if (marked) {
      while (at < got && stretch[at] == 0xFF) ++at;
      if (at == got) continue;
      if (stretch[at] != 0) {
        if (stretch[at] != JPEG_EOI) return nullptr;
        ended = true;
        break;
      }
      data.push_back(0xFF);
      ++at;
      marked = false;
    }
    while (at < got) {
      const auto* mark =
          static_cast<const std::uint8_t*>(std::memchr(stretch.data() + at, 0xFF, got - at));
      const std::size_t fill =
          mark == nullptr ? got : static_cast<std::size_t>(mark - stretch.data());
      data.insert(data.end(), stretch.begin() + static_cast<std::ptrdiff_t>(at),
                  stretch.begin() + static_cast<std::ptrdiff_t>(fill));
      if (mark == nullptr) break;
      // Fill bytes of 0xFF before a marker's code, or a stuffed data byte.
      std::size_t next = fill + 1;
      while (next < got && stretch[next] == 0xFF) ++next;
      if (next == got) {
        marked = true;
        break;
      }
      if (stretch[next] != 0) {
        if (stretch[next] != JPEG_EOI) return nullptr;
        ended = true;
        break;
      }
      data.push_back(0xFF);
      at = next + 1;
    }
  }
  if (!ended) return nullptr;
  index->dataBits_ = std::uint64_t{data.size()} * 8;
  data.resize(data.size() + kPaddingBytes, 0);

  // The pieces, parsed at once.
  const std::size_t bytes = data.size() - kPaddingBytes;
  const std::size_t pieceCount =
      std::clamp<std::size_t>(bytes / std::max<std::size_t>(pieceBytes.load(), 1), 1,
                              static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<TPiece> pieces(pieceCount);
  for (std::size_t piece = 0; piece < pieceCount; ++piece) {
    pieces[piece].firstBit = std::uint64_t{bytes * piece / pieceCount} * 8;
    pieces[piece].endBit = piece + 1 < pieceCount
                               ? std::uint64_t{bytes * (piece + 1) / pieceCount} * 8
                               : index->dataBits_;
  }
  ForEachPiece(pieceCount, 1, threads, [&](std::size_t piece, std::size_t) {
    ParsePiece(shape, data.data(), index->dataBits_, piece == 0, pieces[piece]);
  });

  // The true parse, joined: the first piece's, then from each piece where the parse so far
  // meets one of its starts, the rest of that piece's, its DC values set right; where it meets
  // none within the piece, parsed on here.
  const std::uint64_t mcus = std::uint64_t{shape.mcusPerRow} * shape.mcuRows;
  std::vector<TPoint> points;
  std::vector<TDc> dcs;
  const auto take = [&](const TPiece& piece, std::size_t from, const TDc& offset) {
    for (std::size_t at = from; at < piece.RunEnd(from) && points.size() <= mcus; ++at) {
      TDc dc = piece.dcs[at];
      for (std::size_t component = 0; component < dc.size(); ++component) {
        dc[component] += offset[component];
      }
      points.push_back(piece.starts[at]);
      dcs.push_back(dc);
    }
  };
  take(pieces[0], 0, TDc{});
  const auto parseOn = [&] {
    TBits bits{data.data(), points.back().bit};
    TDc dc = dcs.back();
    if (!shape.Parse(bits, dc) || bits.bit > index->dataBits_) return false;
    points.push_back({bits.bit, {}});
    dcs.push_back(dc);
    return true;
  };
  for (std::size_t next = 1; next < pieceCount && !points.empty() && points.size() <= mcus;
       ++next) {
    const TPiece& piece = pieces[next];
    while (points.size() <= mcus) {
      const std::uint64_t at = points.back().bit;
      const auto met =
          std::lower_bound(piece.starts.begin(), piece.starts.end(), at,
                           [](const TPoint& start, std::uint64_t bit) { return start.bit < bit; });
      const auto from = static_cast<std::size_t>(met - piece.starts.begin());
      // Met, and the piece's parse goes on from there: it is the true one up to its run's end.
      if (met != piece.starts.end() && met->bit == at && from + 1 < piece.RunEnd(from)) {
        TDc offset{};
        for (std::size_t component = 0; component < offset.size(); ++component) {
          offset[component] = dcs.back()[component] - piece.dcs[from][component];
        }
        take(piece, from + 1, offset);
        continue;
      }
      if (met == piece.starts.end()) break;  // past the piece: the next one may meet it
      if (!parseOn()) return nullptr;
    }
  }
  while (!points.empty() && points.size() <= mcus) {
    if (!parseOn()) return nullptr;
  }
  // Every MCU parsed, the last one ending in the data's last byte.
  if (points.size() != mcus + 1 || points.back().bit > index->dataBits_ ||
      index->dataBits_ - points.back().bit >= 8) {
    return nullptr;
  }
  index->rowStarts_.resize(shape.mcuRows);
  for (JDIMENSION row = 0; row < shape.mcuRows; ++row) {
    const std::size_t mcu = std::size_t{row} * shape.mcusPerRow;
    TPoint& start = index->rowStarts_[row];
    start.bit = points[mcu].bit;
    for (std::size_t component = 0; component < start.lastDc.size(); ++component) {
      start.lastDc[component] = static_cast<int>(dcs[mcu][component]);
    }
  }
  return index;
}

struct TScanIndex::TFeed::TFedEntropy {
  jpeg_entropy_decoder library;  // first member: the library's pointer is also one to this
  const TScanIndex* index = nullptr;
  JDIMENSION next = 0;                   // the MCU the library asks for next
  JDIMENSION parsedTo = ~JDIMENSION{0};  // the MCU the bits are at, if any
  TBits bits;
  TDc lastDc{};
  std::array<bool, C_MAX_BLOCKS_IN_MCU> ac{};

  // Writes MCU `mcu` into the blocks: parsed on from the last one, or from the start of its row.
  void Decode(JDIMENSION mcu, JBLOCKROW* blocks) {
    const TMcuShape& shape = *index->shape_;
    const JDIMENSION row = mcu / shape.mcusPerRow;
    if (row >= shape.mcuRows) return;
    if (mcu != parsedTo) {
      const TPoint& start = index->rowStarts_[row];
      bits.bit = start.bit;
      std::copy(start.lastDc.begin(), start.lastDc.end(), lastDc.begin());
      for (JDIMENSION before = row * shape.mcusPerRow; before < mcu; ++before) {
        shape.Parse(bits, lastDc);
      }
    }
    // The index parsed every MCU cleanly.
    shape.Parse(bits, lastDc, blocks, &ac);
    parsedTo = mcu + 1;
  }
};

namespace {

void StartFedPass(j_decompress_ptr /*info*/) {}

// The library's decode_mcu: the MCUs come in order, those it skips without blocks.
boolean DecodeFedMcu(j_decompress_ptr info, JBLOCKROW* blocks) {
  auto& fed = *reinterpret_cast<TScanIndex::TFeed::TFedEntropy*>(info->entropy);
  const JDIMENSION mcu = fed.next++;
  if (blocks == nullptr) return TRUE;
  fed.Decode(mcu, blocks);
  return TRUE;
}

}  // namespace

TScanIndex::TFeed::TFeed(const TScanIndex& index, TDecompressor& decompressor)
    : fed_(std::make_unique<TFedEntropy>()),
      info_(decompressor.Info()),
      own_(decompressor.Info().entropy) {
  fed_->library.start_pass = StartFedPass;
  fed_->library.decode_mcu = DecodeFedMcu;
  fed_->library.insufficient_data = FALSE;
  fed_->index = &index;
  fed_->bits.data = index.data_.data();
  // The library keeps the AC coefficients of a component only where it needs them.
  for (int block = 0; block < info_.blocks_in_MCU; ++block) {
    const jpeg_component_info& component = *info_.cur_comp_info[info_.MCU_membership[block]];
    fed_->ac[static_cast<std::size_t>(block)] =
        component.component_needed && component.DCT_scaled_size > 1;
  }
  info_.entropy = &fed_->library;
}

TScanIndex::TFeed::~TFeed() {
  info_.entropy = own_;
}

}  // namespace jpeg_library
