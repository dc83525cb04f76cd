#pragma once

// The six face pictures of a cube map as they lie in a cube picture's pixels: a view per face
// reads face pixel (x, y) wherever the layout put it and however it turned it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/Bitmap.h"
#include "projection/CubeCells.h"
#include "projection/CubeLayout.h"

// Blue, green and red of face pixel (x, y) at origin + x * stepX + y * stepY, for x and y from
// 0 to p - 1.
struct TFaceView {
  const std::uint8_t* origin = nullptr;
  std::ptrdiff_t stepX = 0;
  std::ptrdiff_t stepY = 0;

  const std::uint8_t* Pixel(int x, int y) const { return origin + x * stepX + y * stepY; }
};

class TCubeFaces {
 public:
  // The faces of faceSize pixels of the cube picture `cube` in `layout` (one with cells). The
  // picture must outlive the faces and stay unchanged. Face pixels beyond the picture read
  // black, as the picture's pixel read outside it gives.
  TCubeFaces(const TBitmap& cube, const TCubeLayout& layout, int faceSize);
  // The faces held in the used cells of a cube picture in `layout`, which must outlive them.
  TCubeFaces(const TCubeCells& cells, const TCubeLayout& layout);
  // Six separate face pictures, indexed by TCubeFace, each faceSize x faceSize, each turned
  // and mirrored as its cell in `layout` (of separate files) says.
  TCubeFaces(const std::array<const TBitmap*, kCubeFaceCount>& faces, int faceSize,
             const TCubeLayout& layout);
  // The faces of `source` made smaller by `factor`: each pixel the mean of factor x factor
  // pixels, rounded; a remainder of source pixels at the right and bottom edges is left out.
  TCubeFaces(const TCubeFaces& source, int factor);
  TCubeFaces(const TCubeFaces&) = delete;
  TCubeFaces& operator=(const TCubeFaces&) = delete;

  int FaceSize() const { return faceSize_; }
  const TFaceView& View(TCubeFace face) const { return views_[static_cast<std::size_t>(face)]; }

 private:
  void PlaceFace(TCubeFace face, const TBitmap& picture, const TLayoutCell& cell);

  int faceSize_ = 0;
  std::array<TFaceView, kCubeFaceCount> views_{};
  // Faces that do not lie whole in a 24-bit picture, copied out as face pictures.
  std::array<std::vector<std::uint8_t>, kCubeFaceCount> copies_{};
};
