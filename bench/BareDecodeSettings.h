#pragma once

// The decoding settings of the program's JPEG pictures, for the bare library decodes that the
// benchmarks measure it against.

#include <cstdio>

#include <jpeglib.h>

inline void UseProgramDecodeSettings(jpeg_decompress_struct& info, J_COLOR_SPACE outputSpace) {
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  info.do_fancy_upsampling = TRUE;
  info.out_color_space = outputSpace;
}
