#pragma once

// PNG files made at test time: whole ones by libpng's writer (a source independent of our
// decoder), and by hand, chunk by chunk, for the faults that no writer makes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace png_fixtures {

using Bytes = std::vector<std::uint8_t>;

// The colour types as the file's header gives them.
inline constexpr int kGray = 0;
inline constexpr int kRgb = 2;
inline constexpr int kPalette = 3;
inline constexpr int kGrayAlpha = 4;
inline constexpr int kRgba = 6;

int ChannelsOf(int colourType);

// A picture for libpng's writer: width x height samples per `sample(x, y, channel)`, of the
// colour type, bit depth and interlacing given.
struct PngRecipe {
  int width = 7;
  int height = 5;
  int colourType = kRgb;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> transparency;  // the palette's alphas
  // The transparent colour of a gray (first sample) or RGB picture.
  std::optional<std::array<std::uint16_t, 3>> transparentColour;
  // Chunks of libpng's own, written before the image data: an iTXt chunk of this text under
  // this keyword, where the keyword is not empty.
  std::string_view textKeyword;
  std::string_view text;
  std::function<unsigned(int x, int y, int channel)> sample;
};

// The file as libpng writes it, every row with the filter of libpng's choosing.
Bytes WritePng(const PngRecipe& recipe);

// Busy samples of `bitDepth` bits for any pixel and channel.
unsigned NoisySample(int x, int y, int channel, int bitDepth);
// The first three of NoisySample's samples of a pixel: a colour that a picture of noise has
// there, to make its transparent colour.
std::array<std::uint16_t, 3> NoisyColour(int x, int y, int bitDepth);
// A picture of NoisySample's samples; a palette picture's palette has every entry its depth
// indexes, each a colour of its own.
PngRecipe NoisyPng(int width, int height, int colourType, int bitDepth, bool interlaced = false);

// A file as libpng's own reading gives it, every sample kept: palette indices made their entries,
// gray of fewer than 8 bits scaled to 8, a tRNS chunk made an alpha channel, 16-bit samples
// kept. `failure` holds libpng's message where it refuses the file.
struct LibraryDecoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  int bitDepth = 0;
  std::vector<std::uint16_t> samples;  // rows top first, channels interleaved
  std::string failure;
};
LibraryDecoded DecodeWithLibpng(std::span<const std::uint8_t> file);

// The pixels that a file's header declares (width times height of an IHDR chunk right after the
// signature), or none for a file too short to hold one.
std::optional<std::uint64_t> DeclaredPngPixels(std::span<const std::uint8_t> file);

// The pieces of a file made by hand: the signature; a chunk of the type and data given, its
// checksum the right one unless given; an IHDR chunk; rows deflated into one zlib stream.
Bytes PngSignature();
Bytes PngChunk(std::string_view type, std::span<const std::uint8_t> data,
               std::optional<std::uint32_t> checksum = std::nullopt);
Bytes PngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                     int interlace = 0);
Bytes Deflated(std::span<const std::uint8_t> raw);
// The pieces one after the other.
Bytes Joined(std::initializer_list<Bytes> pieces);

// A file's chunks as they follow its signature: each one's type, data and stored checksum.
struct Chunk {
  std::string type;
  Bytes data;
  std::uint32_t checksum = 0;
};
std::vector<Chunk> ChunksOf(std::span<const std::uint8_t> file);
// The signature and the chunks, each with its stored checksum.
Bytes FileOf(const std::vector<Chunk>& chunks);
// The chunk with its checksum made again for its type and data.
Chunk Checked(Chunk chunk);

}  // namespace png_fixtures
