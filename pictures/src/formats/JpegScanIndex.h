#pragma once

// A sequential Huffman-coded scan read on many threads: its coded data parsed in pieces at once,
// each piece from a guess of where a block begins, until the parse of the piece before it meets
// a start of a row of blocks (an MCU) that the guess met too, from where on the two parses are
// one; so every MCU's start is found without one parse of the whole data. Decompressors of the
// file are then fed the blocks of their own rows, parsed from those starts, in place of their
// own entropy decoding, which would read the data from its start: the library still turns the
// blocks into pixels, so they are its pixels. Internal to the pictures library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/JpegLibrary.h"
#include "pictures/Stream.h"

namespace jpeg_library {

class TScanIndex {
 public:
  // Where the parse of the scan stands at the start of an MCU: the bit of the coded data (its
  // bytes unstuffed) and the last DC value of each component of the scan.
  struct TPoint {
    std::uint64_t bit = 0;
    std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
  };

  // The index of the scan of a decompressor whose decompression has started and whose data
  // begins at `dataStart` of `file`, built on up to `threads` threads. Null for a scan that this
  // does not serve (arithmetic coding, restart markers, several scans) and for data that does
  // not parse cleanly: a code that no table holds, a block of more than 64 coefficients, data
  // that ends before the last MCU or holds more after it than its last byte, or that the
  // end-of-image marker does not follow. The library decodes those itself, as it does.
  static std::unique_ptr<TScanIndex> Build(const jpeg_decompress_struct& info, const TStream& file,
                                           std::uint64_t dataStart, int threads);

  // While it lives, `decompressor` (of the same file, its decompression started with the same
  // settings) takes the blocks of its MCUs from the index instead of reading them: those that it
  // skips cost nothing, those it decodes are parsed from the start of their row.
  class TFeed {
   public:
    TFeed(const TScanIndex& index, TDecompressor& decompressor);
    ~TFeed();
    TFeed(const TFeed&) = delete;
    TFeed& operator=(const TFeed&) = delete;

    // What takes the library's entropy decoder's place.
    struct TFedEntropy;

   private:
    std::unique_ptr<TFedEntropy> fed_;
    jpeg_decompress_struct& info_;
    jpeg_entropy_decoder* own_;
  };

  struct THuffmanTable;
  struct TMcuShape;

  TScanIndex();
  ~TScanIndex();
  TScanIndex(const TScanIndex&) = delete;
  TScanIndex& operator=(const TScanIndex&) = delete;

 private:
  // The scan's coded data, unstuffed, with zero bytes after it for the reads that look ahead.
  std::vector<std::uint8_t> data_;
  std::uint64_t dataBits_ = 0;
  std::unique_ptr<TMcuShape> shape_;
  // The parse at the start of each row of MCUs.
  std::vector<TPoint> rowStarts_;
};

// For tests: the least coded data a thread parses when the index is built (64 KiB by default);
// 0 gives the default back. Small pieces have small pictures parsed in many.
void UseScanPieceBytes(std::size_t bytes);

}  // namespace jpeg_library
