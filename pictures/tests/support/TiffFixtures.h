#pragma once

// TIFF files made at test time by libtiff itself, in any layout, sample type and compression,
// the library's own RGBA decode to compare with, and small surgery on a file's tags.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tiff_fixtures {

struct TiffRecipe {
  int width = 37;  // odd sizes leave partial strips and tiles
  int height = 29;
  int colourSamples = 3;  // 1 gray, 3 RGB (or the 4 inks of CMYK with photometric 5)
  // The extra samples' kinds (EXTRASAMPLE_*), after the colour samples.
  std::vector<std::uint16_t> extraSamples;
  int bitsPerSample = 8;
  int sampleFormat = 1;  // SAMPLEFORMAT_UINT; 3 for IEEE floats
  int photometric = -1;  // -1: MINISBLACK for gray, RGB for colour
  int compression = 1;   // COMPRESSION_NONE
  int predictor = 1;     // PREDICTOR_NONE
  bool separatePlanes = false;
  int rowsPerStrip = 5;
  int tileWidth = 0;  // 0: strips
  int tileHeight = 0;
  bool bigEndian = false;
  bool bigTiff = false;
  // JPEG: colour written as YCbCr (4:2:0), the library's codec turning RGB into it.
  bool jpegYCbCr = false;
  int jpegQuality = 90;
  // Palette pictures: a colour map of 2^bitsPerSample entries.
  bool palette = false;
  // The Orientation tag's value; 0: no tag. The samples are stored as they are made, whatever
  // it says.
  int orientation = 0;
};

int SamplesPerPixel(const TiffRecipe& recipe);

// Sample `sample` of pixel (x, y) as the file holds it: integers in [0, 2^bits - 1], floats
// anywhere (far above 1, a few below 0). Colour samples never exceed an alpha sample of an
// associated-alpha recipe's pixel, as premultiplied colour cannot.
double RecipeSample(const TiffRecipe& recipe, int sample, int x, int y);

std::vector<std::uint8_t> WriteTiffFile(const TiffRecipe& recipe);

// The library's RGBA decode of a file (TIFFReadRGBAImageOriented, top row first), each pixel
// a word of TIFFGetR/G/B/A; empty where the library refuses the file.
std::vector<std::uint32_t> LibraryRgba(const std::vector<std::uint8_t>& file);

// The most pixels that libtiff's reading of a file's first directory declares: the picture's
// or a tile's; 0 where it does not read the directory.
std::uint64_t DeclaredPixels(const std::vector<std::uint8_t>& file);

// The number of the compression that libtiff's codec of this name (in any case) has, as the
// library names its codecs ("LZW", "ZSTD", "PackBits", ...; "deflate" is Adobe's number, 8,
// as writers of today use it); 0 where the library has no such codec.
std::uint16_t LibraryCompressionNamed(std::string_view name);

// Sets the value of tag `tag` in the first directory of a classic little-endian file whose
// entry holds it in place (a count of one SHORT or LONG, made a LONG for a value beyond a
// SHORT's); returns false where there is none.
bool PatchTag(std::vector<std::uint8_t>& file, std::uint16_t tag, std::uint32_t value);

}  // namespace tiff_fixtures
