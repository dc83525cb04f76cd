// Draws each cube picture layout as a small picture: every face in its cell, labelled with its
// name and turned as the layout stores it, so that the label reads upright where the face is
// stored upright. Writes <folder>/layout-<name>.png for every layout.
//
//   build/samples/make_layout_nets docs

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Font5x7.h"
#include "pictures/Bitmap.h"
#include "pictures/PngEncoder.h"
#include "projection/CubeLayout.h"

namespace {

constexpr int kFaceSize = 80;
constexpr int kScale = 2;  // each glyph pixel is kScale x kScale picture pixels

// Each face's colour, by TCubeFace (top, bottom, front, right, back, left).
constexpr std::array<TColor, kCubeFaceCount> kFaceColours = {0xF0D8A8, 0x90B0D0, 0xA8E0A8,
                                                             0xA8A8F0, 0xD0A8E0, 0x90D8F0};
constexpr TColor kInk = 0x303030;
constexpr TColor kUnused = 0xEEEEEE;

// Pixel (x, y) of a face picture: its colour, a frame, an arrow at its top edge pointing up,
// and its name across the middle.
TColor FacePixel(TCubeFace face, int x, int y) {
  if (x == 0 || y == 0 || x == kFaceSize - 1 || y == kFaceSize - 1) return kInk;
  // The arrow: a triangle pointing at the face's top edge.
  const int fromTop = y - 6;
  if (fromTop >= 0 && fromTop < 10 && std::abs(x - kFaceSize / 2) <= fromTop) return kInk;
  std::string name(FaceName(face));
  for (char& letter : name) letter = static_cast<char>(letter - 'a' + 'A');
  const int advance = (kGlyphWidth + 1) * kScale;
  const int width = static_cast<int>(name.size()) * advance - kScale;
  const int left = (kFaceSize - width) / 2;
  const int top = (kFaceSize - kGlyphHeight * kScale) / 2 + 4;
  const int column = (x - left) / advance;
  const int inGlyphX = (x - left) % advance / kScale;
  const int inGlyphY = (y - top) / kScale;
  if (x >= left && y >= top && column < static_cast<int>(name.size()) && inGlyphX < kGlyphWidth &&
      inGlyphY < kGlyphHeight &&
      GlyphCellSet(name[static_cast<std::size_t>(column)], inGlyphX, inGlyphY)) {
    return kInk;
  }
  return kFaceColours[static_cast<std::size_t>(face)];
}

void Draw(const TCubeLayout& layout, TBitmap& picture) {
  // Six files: drawn side by side, a gap between them, in name order, each as it is.
  const bool separate = layout.SeparateFiles();
  const int gap = kFaceSize / 4;
  const int width = separate ? kCubeFaceCount * kFaceSize + (kCubeFaceCount - 1) * gap
                             : layout.columns * kFaceSize;
  const int height = separate ? kFaceSize : layout.rows * kFaceSize;
  picture.NewStore(width, height, 24, {}, {});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.SetPixels(x, y, separate ? 0xFFFFFF : kUnused);
  }
  for (std::size_t index = 0; index < kFacesInNameOrder.size(); ++index) {
    const TCubeFace face = kFacesInNameOrder[index];
    for (int y = 0; y < kFaceSize; ++y) {
      for (int x = 0; x < kFaceSize; ++x) {
        const TColor colour = FacePixel(face, x, y);
        if (separate) {
          picture.SetPixels(static_cast<int>(index) * (kFaceSize + gap) + x, y, colour);
          continue;
        }
        const TCellPoint at = PicturePosition(layout, face, kFaceSize, {x, y});
        picture.SetPixels(static_cast<int>(at.x), static_cast<int>(at.y), colour);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_layout_nets FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const TCubeLayout& layout : CubeLayouts()) {
    TBitmap picture;
    Draw(layout, picture);
    const std::vector<std::uint8_t> png = EncodePng(picture);
    const std::filesystem::path file = folder / ("layout-" + std::string(layout.name) + ".png");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::printf("%s\n", file.c_str());
  }
  return 0;
}
