#pragma once

// Pictures as baseline JPEG files, through libjpeg-turbo: a bitmap whole in memory, or a picture
// whose rows are made as they are asked for. The converter's panoramas go out this way; nothing
// here is part of the table of readable formats.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pictures/PictureRows.h"

class TBitmap;

// The picture as a baseline JPEG file (JFIF, 4:2:0, Huffman tables optimised for it) at
// `quality` (1 to 100); `xmp`, when not empty, goes in an APP1 segment right after the JFIF
// header. Packets longer than one segment holds are left out. Compressed on `threads` threads;
// the bytes do not depend on their number.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& picture, int quality, std::string_view xmp = {},
                                     int threads = 1);

// A file in pieces, in order.
using TFilePieces = std::vector<std::vector<std::uint8_t>>;

// The picture of width x height whose rows `rows` gives, as EncodeJpeg writes it, in pieces of
// about a mebibyte. Each row is asked for once, in strips of rows on `threads` threads; the
// bytes do not depend on their number. Never holds the picture's pixels nor its coefficients:
// beside the pieces only each strip compressed on its own (together a little more than the
// file) and, per thread, the library's working rows for a strip of about 128 K pixels. Fails
// with EOutOfResources for want of memory and for sizes that JPEG cannot hold (none, or above
// 65500 pixels, which its detail names).
TFilePieces EncodeJpegInStrips(int width, int height, const TPictureRows& rows, int quality,
                               std::string_view xmp, int threads);
