#pragma once

// The converter's streaming road: the cube picture's rows are read from its file in order and
// only the pixels that the projection's map names are kept on the way, so that the whole
// picture is never held in memory. The map is the one ProjectCubeToSphere applies; this is
// its second applier.

#include <cstdint>
#include <memory>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/RowReader.h"
#include "projection/Projection.h"

// The map and the picked colours take 12 bytes a sphere pixel, the row index 4 more; larger
// panoramas are made in bands from the cells that the faces use.
inline constexpr std::uint64_t kMaxStreamedSpherePixels = std::uint64_t{1} << 22;

class TStreamedCube {
 public:
  // Reads from the cube picture in `file`, of the kind `picture` (made for the file's name), the
  // pixels that projecting it onto a sphereWidth x sphereHeight picture reads. Fails exactly as
  // loading the file and copying it into bmCube fail on the ordinary road, in the same order.
  // Gives null for a picture this road does not serve, having raised nothing: the ordinary road
  // then reads it from the same file.
  static std::unique_ptr<TStreamedCube> Read(const TGraphic& picture, TStream& file,
                                             int sphereWidth, int sphereHeight);

  // Writes every sphere pixel that a face takes with the colour read at its source position,
  // as ProjectCubeToSphere writes it from the whole picture (clInvalid, beyond the picture,
  // stores black).
  void ProjectInto(TBitmap& bmSphere) const;

 private:
  TStreamedCube(int pictureWidth, int pictureHeight, int sphereWidth, int sphereHeight);
  void Pick(int y, const TBitmap& row, int firstColumn);
  TRowVisitor Picker();

  TProjectionMap map_;
  // Per sphere pixel (row by row), the colour read at its source; clInvalid until read.
  std::vector<TColor> colours_;
  // The sphere pixels whose sources lie in picture row y are
  // requests_[rowStarts_[y]] to requests_[rowStarts_[y + 1] - 1].
  std::vector<std::uint32_t> rowStarts_;
  std::vector<std::uint32_t> requests_;
  TRowDemand demand_;
};
