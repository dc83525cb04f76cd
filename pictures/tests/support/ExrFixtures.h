#pragma once

// OpenEXR files made at test time by the OpenEXR library itself, in any layout, compression and
// sample type, their samples taken from a scene that spans far more than [0, 1].

#include <cstdint>
#include <string>
#include <vector>

namespace exr_fixtures {

enum class SampleType { Half, Float, Uint };

struct Channel {
  std::string name;
  SampleType type = SampleType::Half;
};

struct Box {
  int x0, y0, x1, y1;  // inclusive
};

struct ExrRecipe {
  // The display window (0, 0) to (width - 1, height - 1); odd sizes leave partial chunks and
  // tiles.
  int width = 37;
  int height = 29;
  // The data window where it is not the display window.
  bool ownDataWindow = false;
  Box dataWindow{0, 0, 0, 0};
  std::vector<Channel> channels = {{"R"}, {"G"}, {"B"}};
  std::string compression = "zip";  // the library's names: none, rle, zips, zip, piz, ...
  int tileWidth = 0;                // 0: scan lines
  int tileHeight = 0;
  bool mipmaps = false;  // tiled: every level of a mipmap
  bool decreasingY = false;
  bool preview = false;  // a preview picture of 4 x 3 in the header
};

// The scene: sample `channel` (its place in the recipe) at (x, y) of the file's coordinates.
// Smooth with fine detail, a sun of 33,664 at one pixel, a few samples below 0; alpha-named
// channels are not treated apart.
float SceneSample(int channel, int x, int y);

// The file, written by the library through its scan-line or tiled writer.
std::vector<std::uint8_t> WriteExrFile(const ExrRecipe& recipe);

// Luminance and chroma (Y, RY, BY, and A where asked) written by the library's RGBA writer from
// the scene's first three channels as RGB (and the fourth as alpha).
std::vector<std::uint8_t> WriteLuminanceChromaExrFile(int width, int height, bool alpha);

// A file of two parts: the first as `first`, the second as `second`.
std::vector<std::uint8_t> WriteTwoPartExrFile(const ExrRecipe& first, const ExrRecipe& second);

// A file of two parts whose first holds deep data (one sample a pixel) and whose second is
// `second`.
std::vector<std::uint8_t> WriteDeepFirstExrFile(const ExrRecipe& second);

// The library's name of a compression, as ExrRecipe::compression takes it, in the order of
// the library's numbers.
const std::vector<std::string>& CompressionNames();

// Replaces the value of the header attribute `name` (its first appearance) by `value`, which
// must be as long; returns false where there is no such attribute.
bool PatchAttribute(std::vector<std::uint8_t>& file, const std::string& name,
                    const std::vector<std::uint8_t>& value);
// A box2i attribute's value.
std::vector<std::uint8_t> BoxValue(const Box& box);

}  // namespace exr_fixtures
