#pragma once

// JPEG files made at test time through the library's compressor, the library's own decode to
// compare with, and small surgery on the files' markers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pictures/JpegReader.h"

struct jpeg_decompress_struct;

struct JpegRecipe {
  int width = 61;  // odd sizes exercise partial blocks and row padding
  int height = 35;
  int components = 3;                 // 1 gray, 3 colour (YCbCr), 4 CMYK
  bool subsampled = true;             // colour: 4:2:0, else 4:4:4
  bool subsampledAcrossOnly = false;  // with subsampled: 4:2:2
  bool progressive = false;
  bool arithmetic = false;
  bool adobeMarker = true;  // CMYK: written with an Adobe marker
  bool ycck = false;        // CMYK: stored as YCCK
  int restartInterval = 0;  // MCUs between restart markers; 0 for none
  bool tablesOnly = false;  // only the tables, no image
  int quality = 90;
  bool optimizedTables = false;    // Huffman tables optimised for the picture
  std::vector<std::uint8_t> app1;  // when not empty, an APP1 segment of these bytes first
  // Fills the samples of one pixel (components bytes); by default a busy colour pattern.
  std::function<void(int x, int y, std::uint8_t* samples)> paint;
};

std::vector<std::uint8_t> CompressJpeg(const JpegRecipe& recipe);

// The library's one pass over a 24-bit bitmap at `quality`, with tables optimised for it and
// `xmp`, when not empty, in an APP1 segment first: the file that the program's encoder writes.
std::vector<std::uint8_t> LibraryJpegOfBitmap(const TBitmap& picture, int quality,
                                              std::string_view xmp = {});

// Noise over the whole picture, so that every source position shows, and so does an edge effect
// of a crop or a skip: a recipe's paint.
void NoisyPaint(int components, int x, int y, std::uint8_t* samples);

// The first two thirds of the file: inside the coded data of its scans, for the fixtures' files.
std::vector<std::uint8_t> CutInsideTheScans(const std::vector<std::uint8_t>& bytes);
// Half-way into the coded data of the first scan.
std::vector<std::uint8_t> CutInsideTheFirstScan(const std::vector<std::uint8_t>& bytes);

// The picture's decode settings on a library decompressor whose header is read: floating-point
// inverse DCT, block smoothing, fancy upsampling.
void UseProgramDecodeSettings(jpeg_decompress_struct& info);

// The library decoding a whole file into one buffer with the picture's settings (floating-point
// DCT, block smoothing, fancy upsampling; quantized to 236 colours with two-pass,
// Floyd-Steinberg, when asked, or gray unless grayQuantized is false).
struct LibraryDecode {
  bool succeeded = false;
  int width = 0;
  int height = 0;
  int components = 0;  // samples per pixel in `samples`: 1 for quantized or gray, else 3 (RGB)
  std::vector<std::uint8_t> samples;
  std::vector<std::uint32_t> palette;  // 0x00BBGGRR entries, when quantized
};
// With a scale denominator of 2, 4 or 8 the library's scaled decode.
LibraryDecode DecodeWithLibrary(const std::vector<std::uint8_t>& bytes, bool quantize,
                                int scaleDenominator = 1, bool grayQuantized = true);

// Offset of the first marker of this type (0xDA for start of scan), or npos.
std::size_t FindMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t type);
// The file with a copy of its start-of-scan segment inserted before the end-of-image marker: a
// second scan in a file that declares one.
std::vector<std::uint8_t> WithExtraScanHeader(const std::vector<std::uint8_t>& bytes);
// The file with the frame size in its baseline, progressive or arithmetic frame header replaced.
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> bytes, int width, int height);
// A file in its parts: everything before the first scan, each scan with the tables before it
// and its coded data, and what follows the last scan (the end-of-image marker).
struct JpegScans {
  std::vector<std::uint8_t> head;
  std::vector<std::vector<std::uint8_t>> scans;
  std::vector<std::uint8_t> tail;
};
JpegScans SplitScans(const std::vector<std::uint8_t>& bytes);
// The parts joined: head, the first `scanCount` scans (all of them by default), then the tail,
// or no tail when scanCount leaves scans out (a file that ends inside its scans).
std::vector<std::uint8_t> JoinScans(const JpegScans& parts, std::size_t scanCount = SIZE_MAX);
// A valid 24-bit BMP file of 2 by 2 pixels.
std::vector<std::uint8_t> SmallBmpFile();

// Sets the decoding defaults' pixel format for the pictures made while it lives, as a display
// of 8 bits per pixel or fewer does for pf8bit.
class DefaultPixelFormat {
 public:
  explicit DefaultPixelFormat(TPixelFormat format) : saved_(JPEGDefaults().pixelFormat) {
    JPEGDefaults().pixelFormat = format;
  }
  ~DefaultPixelFormat() { JPEGDefaults().pixelFormat = saved_; }

 private:
  TPixelFormat saved_;
};
