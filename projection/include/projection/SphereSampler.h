#pragma once

// Projecting cube faces onto a longitude/latitude panorama with a filter, row by row, so that
// a panorama can be made in bands on many threads and passed on while it is made.
//
// `nearest` is either the window program's projection (Projection.h) read through the faces'
// views, which serves every layout and gives, for the window layout, the very bytes that
// ProjectCubeToSphere writes, or the exact geometry of Sampling.h, which `bilinear` and
// `area` use.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pictures/Bitmap.h"
#include "projection/CubeFaces.h"
#include "projection/Panorama.h"
#include "projection/Projection.h"
#include "projection/Sampling.h"

// The area filter reads a footprint of many face pixels from the faces made smaller by 2, 4,
// 8... (AreaLevel, Sampling.h). This is the factor of the finest of them that any pixel of a
// sphereWidth x sphereHeight panorama reads from faces of faceSize, so that the faces may be
// read made that much smaller from the start; 1 where some pixel reads the faces themselves (as
// any panorama of at least a few dozen rows does). At most kMaxCellReduction.
int AreaReduction(int faceSize, int sphereWidth, int sphereHeight);

// Reads faces of samples T with C channels (CubeFaces.h) and makes panorama rows of the same,
// or, of faces read as linear light, of float.
template <TFaceSample T, int C>
requires TFaceChannels<C>
class TSphereSamplerOf {
 public:
  using TFaces = TCubeFacesOf<T, C>;
  using TSampled = TSampledOf<T>;

  // The panorama picture `frame` (the whole panorama or a part of it), its directions turned by
  // `turn` before the faces are read.
  TSphereSamplerOf(const TFaces& faces, TSampleFilter filter, const TPanoramaFrame& frame,
                   const TRotation& turn, TNearestGeometry nearest);
  // The whole panorama, unturned; nearest is the window program's projection.
  TSphereSamplerOf(const TFaces& faces, TSampleFilter filter, int sphereWidth, int sphereHeight);
  // The area filter from faces of faceSize read made smaller by `reduction`, the
  // AreaReduction of the whole panorama (above 1): `reduced`, of faceSize / reduction pixels,
  // each the mean of reduction x reduction face pixels (as TCubeFacesOf makes it). Gives the
  // samples that the faces themselves give.
  TSphereSamplerOf(const TFaces& reduced, int faceSize, int reduction, const TPanoramaFrame& frame,
                   const TRotation& turn);
  TSphereSamplerOf(const TFaces& reduced, int faceSize, int reduction, int sphereWidth,
                   int sphereHeight);
  ~TSphereSamplerOf();
  TSphereSamplerOf(const TSphereSamplerOf&) = delete;
  TSphereSamplerOf& operator=(const TSphereSamplerOf&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Writes row `row` of the panorama into `samples` (C samples a pixel in the faces' channel
  // order, Width() pixels; integers rounded to the nearest). The window program's nearest
  // filter leaves the pixels that no face takes as they are; the others write every pixel. The
  // smooth filters weight colour by alpha, so that transparent face pixels give no colour to
  // their neighbours. Safe to call from several threads at once.
  void SampleRow(int row, std::span<TSampled> samples) const;

 private:
  void NearestRow(int row, std::span<TSampled> samples) const;
  void ExactNearestRow(int row, std::span<TSampled> samples) const;
  void BilinearRow(int row, std::span<TSampled> samples) const;
  void AreaRow(int row, std::span<TSampled> samples) const;
  void MakeLevels(const TFaces& faces, int reduction, bool reduced);
  // Calls read(faces) with the faces of area level `level` (at least the finest).
  template <class Read>
  void ReadLevel(int level, const Read& read) const;

  // The faces, or for the area filter read made smaller, the finest of its levels.
  const TFaces& faces_;
  // The size of the faces themselves.
  int faceSize_;
  TSampleFilter filter_;
  TPanoramaFrame frame_;
  TRotation turn_;
  int width_;
  int height_;
  // Nearest: the window layout's cell position (u, v) of each face, read through its view.
  std::array<TFaceViewOf<T, C>, kCubeFaceCount> cellViews_{};
  // Nearest: the face in each cell of the window layout's grid (row by row), or -1.
  std::array<int, 10> faceOfCell_{};
  std::unique_ptr<TProjectionRows> nearest_;
  // Area: level L the faces made 2^L times smaller (level 0 the faces themselves), as many as
  // the panorama's largest footprint needs; those finer than the finest that any pixel reads
  // are null. Each is the mean of the finest one read, made smaller by 2 at each step; of
  // faces read as linear light, the means of their light in float, and level 0 (null) the
  // faces themselves.
  using TLevels = TCubeFacesOf<TSampled, C>;
  std::vector<const TLevels*> levels_;
  std::vector<std::unique_ptr<TLevels>> reduced_;
  // The first level that is not null: faces_ itself (the faces, or the faces read made
  // smaller).
  int finestLevel_ = 0;
  // Exact nearest, bilinear and area: sine and cosine of each column's longitude.
  std::vector<double> sinLongitude_;
  std::vector<double> cosLongitude_;
};

// The sampler of 8-bit faces held in bitmaps: rows of blue, green and red.
using TSphereSampler = TSphereSamplerOf<std::uint8_t, 3>;

// Projects every row of the sampler into the 24-bit bitmap `sphere` (of the sampler's size or
// larger) on `threads` threads, in bands of rows. The result does not depend on `threads`.
void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads);


// Projects every row of the sampler into `sphere`, a deep picture of the sampler's size, its
// samples stored as T, with C channels, on `threads` threads, in bands of rows.
template <TFaceSample T, int C>
requires TFaceChannels<C>
void ProjectInBands(const TSphereSamplerOf<T, C>& sampler, TDeepPicture& sphere, int threads);
