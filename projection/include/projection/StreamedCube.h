#pragma once

// The projection's second applier: the cube picture's rows are read from its file in order and
// only the pixels that the projection's map names are kept on the way, so that the whole
// picture is never held in memory. On the window program's road the map is the one
// ProjectCubeToSphere applies, moved into the picture's layout; elsewhere it is the nearest
// filter's exact geometry. ProjectCubeToSphere and the nearest sampler are the first appliers,
// which read the whole picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/RowReader.h"
#include "projection/CubeLayout.h"
#include "projection/Projection.h"

class TGraphic;
class TStream;

// One file of a conversion: the picture kind made for its name, and the file, opened once.
struct TCubeFile {
  std::string name;
  TGraphic* picture = nullptr;
  TStream* file = nullptr;
};

// The map, the sources in the layout and the picked colours take 20 bytes a sphere pixel, the
// row index 4 more; larger panoramas are made in bands from the cells that the faces use.
inline constexpr std::uint64_t kMaxStreamedSpherePixels = std::uint64_t{1} << 22;
inline constexpr std::size_t kStreamedBytesPerSpherePixel = 24;

class TStreamedCube {
 public:
  // Reads the pixels that projecting the cube onto a sphereWidth x sphereHeight picture reads:
  // from files[0] for a layout with cells (nullopt: the layout that the picture's shape names),
  // from the six face files in name order for a layout of separate files. Fails exactly as the
  // ordinary road fails, in the same order. Gives null for pictures this road does not serve
  // and for sizes that do not fit the layout, having raised nothing that the ordinary road
  // would not raise first: the ordinary road then reads the same files from their start.
  static std::unique_ptr<TStreamedCube> Read(const std::optional<TCubeLayout>& layout,
                                             std::span<const TCubeFile> files, int sphereWidth,
                                             int sphereHeight);
  // The same for the panorama picture `frame`, its directions turned by `turn`, in the nearest
  // filter's geometry `nearest` (the window program's for the whole panorama, unturned, only).
  static std::unique_ptr<TStreamedCube> Read(const std::optional<TCubeLayout>& layout,
                                             std::span<const TCubeFile> files,
                                             const TPanoramaFrame& frame, const TRotation& turn,
                                             TNearestGeometry nearest);

  // Writes every sphere pixel that a face takes with the colour read at its source position,
  // as ProjectCubeToSphere writes it from the whole picture (clInvalid, beyond the picture,
  // stores black).
  void ProjectInto(TBitmap& bmSphere) const;

 private:
  TStreamedCube(const TCubeLayout& layout, int faceSize, int pictureWidth, int pictureHeight,
                TProjectionMap map);
  void Pick(int y, const TBitmap& row, int firstColumn);
  // Reads the rows [firstRow, firstRow + reader.Height()) of the picture from `reader`.
  void ReadFrom(TRowReader& reader, int firstRow);

  TProjectionMap map_;
  // Per sphere pixel (row by row), its source in the picture's layout.
  std::vector<TSourcePosition> sources_;
  // Per sphere pixel (row by row), the colour read at its source; clInvalid until read.
  std::vector<TColor> colours_;
  // The sphere pixels whose sources lie in picture row y are
  // requests_[rowStarts_[y]] to requests_[rowStarts_[y + 1] - 1].
  std::vector<std::uint32_t> rowStarts_;
  std::vector<std::uint32_t> requests_;
  TRowDemand demand_;
};
