#pragma once

// Projecting cube faces onto a longitude/latitude panorama with a filter, row by row, so that
// a panorama can be made in bands on many threads and passed on while it is made.
//
// `nearest` is the window program's projection (Projection.h) read through the faces' views,
// so it serves every layout and gives, for the window layout, the very bytes that
// ProjectCubeToSphere writes. `bilinear` and `area` use the exact geometry of Sampling.h.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pictures/Bitmap.h"
#include "projection/CubeFaces.h"
#include "projection/Projection.h"
#include "projection/Sampling.h"

class TSphereSampler {
 public:
  TSphereSampler(const TCubeFaces& faces, TSampleFilter filter, int sphereWidth, int sphereHeight);
  ~TSphereSampler();
  TSphereSampler(const TSphereSampler&) = delete;
  TSphereSampler& operator=(const TSphereSampler&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Writes row `row` of the panorama into `bgr` (blue, green, red, 3 bytes a pixel, Width()
  // pixels). The nearest filter leaves the pixels that no face takes as they are; the others
  // write every pixel. Safe to call from several threads at once.
  void SampleRow(int row, std::span<std::uint8_t> bgr) const;

 private:
  void NearestRow(int row, std::span<std::uint8_t> bgr) const;
  void BilinearRow(int row, std::span<std::uint8_t> bgr) const;
  void AreaRow(int row, std::span<std::uint8_t> bgr) const;

  const TCubeFaces& faces_;
  TSampleFilter filter_;
  int width_;
  int height_;
  // Nearest: the window layout's cell position (u, v) of each face, read through its view.
  std::array<TFaceView, kCubeFaceCount> cellViews_{};
  // Nearest: the face in each cell of the window layout's grid (row by row), or -1.
  std::array<int, 10> faceOfCell_{};
  std::unique_ptr<TProjectionRows> nearest_;
  // Area: the faces made smaller by 4, 8, 16..., for footprints of many face pixels, as many
  // as the panorama's largest footprint needs.
  std::vector<std::unique_ptr<TCubeFaces>> reduced_;
  // Bilinear and area: sine and cosine of each column's longitude.
  std::vector<double> sinLongitude_;
  std::vector<double> cosLongitude_;
};

// Projects every row of the sampler into the 24-bit bitmap `sphere` (of the sampler's size or
// larger) on `threads` threads, in bands of rows. The result does not depend on `threads`.
void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads);
