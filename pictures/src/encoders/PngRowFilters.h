#pragma once

// For tests: the PNG encoder with the way each piece stores its rows chosen by hand, so that
// each way can be read back alone and its size set beside the encoder's own choice.

#include <cstddef>
#include <span>

#include "pictures/PngEncoder.h"

// Whichever of the two ways compresses the smaller (what EncodePngInPieces does), every row
// with its filter of least entropy, or every row as it is.
enum class TPngRowFilters { Smaller, Adaptive, None };

// EncodePngInPieces and EncodePngRowsInPieces with the pieces' rows stored as `filters` says.
void EncodePngWithRowFilters(const TBitmap& picture, int threads,
                             std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                             std::size_t pieceBytes, TPngRowFilters filters,
                             std::size_t memoryAllowance, const TPngRowsRead& rowsRead, int level);
void EncodeRowsWithRowFilters(const TPngRows& rows, int threads,
                              std::span<const TPngChunk> chunksBeforeImage, const TByteSink& sink,
                              std::size_t pieceBytes, TPngRowFilters filters,
                              std::size_t memoryAllowance, const TPngRowsRead& rowsRead, int level);
