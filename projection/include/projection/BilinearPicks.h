#pragma once

#include <cstdint>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/RowReader.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"

// The bilinear filter read straight from the rows of a cube picture, for a panorama of far
// fewer pixels than its faces: only the four face pixels that each panorama pixel weighs are
// kept, picked from the rows as they pass, never the faces. Gives the bytes that
// TSphereSampler's bilinear filter gives from the faces of the same picture.
class TBilinearPicks {
 public:
  // The picks of a sphereWidth x sphereHeight panorama from the faces of faceSize of a cube
  // picture in `layout` (one with cells).
  TBilinearPicks(const TCubeLayout& layout, int faceSize, int sphereWidth, int sphereHeight);
  // The picks of the panorama picture `frame`, its directions turned by `turn`.
  TBilinearPicks(const TCubeLayout& layout, int faceSize, const TPanoramaFrame& frame,
                 const TRotation& turn);

  // Whether the picks take less memory than half the faces they are picked from.
  static bool Pay(int faceSize, int sphereWidth, int sphereHeight);

  // Picks the pixels from the picture's rows, failing as the reader fails. Pixels beyond the
  // picture read black, as the faces read them.
  void Read(TRowReader& reader);
  // Writes every pixel of the panorama into the 24-bit bitmap `sphere` of its size or larger,
  // on `threads` threads, in bands of rows. The result does not depend on `threads`.
  void ProjectInto(TBitmap& sphere, int threads) const;

 private:
  int width_;
  int height_;
  // Four picks a panorama pixel, row by row: where each lies in the picture, its weight and
  // the colour picked (blue, green, red; black until picked).
  std::vector<std::int32_t> pickX_;
  std::vector<std::int32_t> pickY_;
  std::vector<float> weights_;
  std::vector<std::uint8_t> colours_;
  // Per picture row, the columns its picks span, and its picks: requests_[rowStarts_[y]] up to
  // requests_[rowStarts_[y + 1]].
  TRowDemand demand_;
  std::vector<std::uint32_t> rowStarts_;
  std::vector<std::uint32_t> requests_;
};
