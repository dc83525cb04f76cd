#pragma once

// Pictures as PNG files (8-bit RGB from bitmaps; gray, gray and alpha, RGB or RGBA of 8 or 16 bits
// from rows of any source; not interlaced), compressed on many threads. The converter's panoramas
// go out this way; nothing here is part of the table of readable formats.
//
// The rows are cut into pieces of about a mebibyte. Each piece is deflated on its own by libdeflate
// at one of its levels, 1 to 12 (10 unless asked, the first level with near-optimal parsing: on
// panoramas the files of level 9 are 3 to 11 per cent larger, of level 6 from 7 to 30 per cent),
// its rows either as they are or each with the PNG row filter whose bytes have the least entropy:
// its first 128 KiB of rows are deflated both ways and kept the smaller way, the rest follow the
// way that won (pieces of up to 256 KiB are deflated both ways whole). Every deflated part but the
// last has its final-block mark cleared and ends on an empty stored block, so that the parts joined
// are one zlib stream; their checksums are combined. The file is the same for any number of
// threads. Each thread holds a compressor (some 9 MiB at level 10, less at the lower levels), so
// the threads are as many as a memory allowance pays for; the pieces are handed on in order as soon
// as they are done, and only a few are held that wait for an earlier one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "pictures/ByteSink.h"

class TBitmap;

// A chunk placed between the header and the image data, such as iTXt.
struct TPngChunk {
  std::array<char, 4> type{};
  std::vector<std::uint8_t> data;
};

// The iTXt chunk of an XMP packet: its keyword, no compression, no language, no translation.
TPngChunk XmpPngChunk(std::string_view xmp);

inline constexpr std::size_t kPngPieceBytes = std::size_t{1} << 20;
inline constexpr int kPngLowestLevel = 1;
inline constexpr int kPngHighestLevel = 12;
inline constexpr int kPngDefaultLevel = 10;
// What one compressor of `level` (kPngLowestLevel to kPngHighestLevel) takes: the bytes that
// libdeflate asks for when it makes one, found once per level by making one. Fails with
// std::invalid_argument for any other level, and with EOutOfResources when none can be had.
std::size_t PngCompressorBytes(int level);
inline constexpr std::size_t kNoPngMemoryLimit = static_cast<std::size_t>(-1);

// Told, on the calling thread, that the picture's rows above `row` are read no more; gives the
// bytes that this let go of, which the encoder spends on more threads.
using TPngRowsRead = std::function<std::size_t(int row)>;

// The rows of a picture as a PNG file stores them, top row first: each pixel's samples in the
// file's order (gray; gray, alpha; red, green, blue; red, green, blue, alpha), 16-bit samples
// big-endian.
struct TPngRows {
  int width = 0;
  int height = 0;
  int channels = 3;  // 1 to 4
  int bitDepth = 8;  // 8 or 16
  // Writes row y's RowBytes() bytes; called from any of the encoder's threads, for any row,
  // perhaps more than once.
  std::function<void(int y, std::uint8_t* bytes)> row;
  std::size_t PixelBytes() const {
    return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bitDepth) / 8;
  }
  std::size_t RowBytes() const { return static_cast<std::size_t>(width) * PixelBytes(); }
};

// Encodes `picture` (24 bits a pixel, with a store) on up to `threads` threads, handing the
// file to `sink` an image-data chunk at a time, from the calling thread. The threads are at
// most as many as `memoryAllowance` bytes, and those that `rowsRead` reports given back, hold
// a compressor of `level` (PngCompressorBytes) and three pieces each for, and at least two;
// given one thread, it works on the calling thread alone.
// Fails with EOutOfResources when the compressor cannot be had, and with whatever `sink`
// throws, having stopped every thread.
void EncodePngInPieces(const TBitmap& picture, int threads,
                       std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                       std::size_t pieceBytes = kPngPieceBytes,
                       std::size_t memoryAllowance = kNoPngMemoryLimit,
                       const TPngRowsRead& rowsRead = {}, int level = kPngDefaultLevel);

// EncodePngInPieces for rows of any layout that TPngRows holds.
void EncodePngRowsInPieces(const TPngRows& rows, int threads,
                           std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                           std::size_t pieceBytes = kPngPieceBytes,
                           std::size_t memoryAllowance = kNoPngMemoryLimit,
                           const TPngRowsRead& rowsRead = {}, int level = kPngDefaultLevel);

// The picture as an 8-bit RGB PNG file, not interlaced, compressed in pieces on `threads`
// threads (0: the machine's) at libdeflate's `level` (see above); `xmp`, when not empty,
// goes in an iTXt chunk before the pixels. The bytes do not depend on the number of threads.
std::vector<std::uint8_t> EncodePng(const TBitmap& picture, std::string_view xmp = {},
                                    int level = kPngDefaultLevel, int threads = 0);
