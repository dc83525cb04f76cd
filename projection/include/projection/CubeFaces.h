#pragma once

// The six face pictures of a cube map as they lie in a cube picture's pixels: a view per face
// reads face pixel (x, y) wherever the layout put it and however it turned it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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
  // black, as the picture's pixel read outside it gives: a face wholly beyond it is one black
  // pixel read everywhere, and a face copied out of the picture (one partly beyond it, or of a
  // picture not of 24 bits) is stored only where the picture has pixels, the rest left to the
  // system's zero pages. A copy larger than a bitmap's store fails (EOutOfResources) before
  // anything of it is had.
  TCubeFaces(const TBitmap& cube, const TCubeLayout& layout, int faceSize);
  // The faces held in the used cells of a cube picture in `layout`, which must outlive them.
  TCubeFaces(const TCubeCells& cells, const TCubeLayout& layout);
  // Six separate face pictures, indexed by TCubeFace, each faceSize x faceSize, each turned
  // and mirrored as its cell in `layout` (of separate files) says.
  TCubeFaces(const std::array<const TBitmap*, kCubeFaceCount>& faces, int faceSize,
             const TCubeLayout& layout);
  // The faces of `source` made smaller by `factor`: each pixel the mean of factor x factor
  // pixels, rounded; a remainder of source pixels at the right and bottom edges is left out. A
  // face of `source` that is all black (beyond its picture) stays one black pixel.
  TCubeFaces(const TCubeFaces& source, int factor);
  TCubeFaces(const TCubeFaces&) = delete;
  TCubeFaces& operator=(const TCubeFaces&) = delete;

  int FaceSize() const { return faceSize_; }
  const TFaceView& View(TCubeFace face) const { return views_[static_cast<std::size_t>(face)]; }
  // The bytes of the faces copied out, whether the system has given them pages yet or not.
  std::size_t CopiedBytes() const;

 private:
  void PlaceFace(TCubeFace face, const TBitmap& picture, const TLayoutCell& cell);
  // A face read as one black pixel.
  void MakeBlack(TCubeFace face);
  // A zero-filled copy of faceSize x faceSize pixels for the face, which its view then reads.
  std::uint8_t* NewCopy(TCubeFace face);

  int faceSize_ = 0;
  std::array<TFaceView, kCubeFaceCount> views_{};
  // The faces read as one black pixel.
  std::array<bool, kCubeFaceCount> black_{};
  // Faces copied out as face pictures.
  std::array<TFacePixels, kCubeFaceCount> copies_{};
};
