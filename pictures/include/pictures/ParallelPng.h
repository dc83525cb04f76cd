#pragma once

// A 24-bit bitmap as a PNG file (8-bit RGB, not interlaced), compressed on many threads.
//
// Rows are stored unfiltered, or each with the PNG row filter that leaves the smallest sum of
// absolute byte values (the usual heuristic). The rows are cut into pieces of about a mebibyte,
// each piece is compressed on its own, with the previous piece's last 32 KiB as its dictionary, and
// ended with a flush to a byte boundary, so that the pieces joined are one zlib stream; the
// checksums of the pieces are combined. The file is the same for any number of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class TBitmap;

// A chunk placed between the header and the image data, such as iTXt.
struct TPngChunk {
  std::array<char, 4> type{};
  std::vector<std::uint8_t> data;
};

// Receives the file's bytes in order.
using TByteSink = std::function<void(std::span<const std::uint8_t> bytes)>;

enum class TPngRowFilters { Adaptive, None };

inline constexpr std::size_t kPngPieceBytes = std::size_t{1} << 20;

// The pieces compressed both ways to choose the rows' filters.
inline constexpr int kPngSamplePieces = 4;

// The row filters that likely make the smaller file of `picture` at zlib `level`, as
// EncodePngInPieces compresses it: a few pieces spread over the picture, compressed both ways
// on up to `threads` threads; adaptive filters where the sizes are equal. The choice does not
// depend on the number of threads.
TPngRowFilters SmallerPngRowFilters(const TBitmap& picture, int level, int threads,
                                    std::size_t pieceBytes = kPngPieceBytes);

// Encodes `picture` (24 bits a pixel, with a store) at zlib compression `level` (0-9, or -1
// for zlib's default; filtered rows at most at level 6) on up to `threads` threads, handing the
// file to `sink` an image-data chunk at a time. Fails with EOutOfResources when the compressor
// cannot be had.
void EncodePngInPieces(const TBitmap& picture, TPngRowFilters filters, int level, int threads,
                       std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                       std::size_t pieceBytes = kPngPieceBytes);
