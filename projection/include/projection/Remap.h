#pragma once

// A map from every pixel of one plane to the pixels of another and their weights, computed once
// and applied to many pictures of the same shape: the frames of a video, each plane (luma,
// chroma, alpha) in its own sampling, and pictures of a kind that the cube samplers do not
// read, such as the equi-angular cube map.
//
// A plane is seen through its geometry: a longitude/latitude panorama of the whole sphere, a
// cube picture in one of the layouts (cells of any size, even of fractions of pixels, as the
// chroma planes of a subsampled frame have them), or an equi-angular cube map (Eac.h). The
// samples of a plane may sit off its pixels' centres (the chroma of 4:2:0 video sited on the
// luma's left column): `siting`, in the plane's pixels.
//
// The filters: nearest, one tap; bilinear, the four pixels around the position (across cube
// edges, the longitude's wrap and the poles as each geometry joins them; clamped at the edges
// of an equi-angular map, whose pad holds what lies beyond); area, the mean over the pixel's
// footprint on the sphere, samples on a grid across the made pixel no further apart than half a
// read pixel, each read bilinearly (for one sample, bilinear itself).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"
#include "pictures/Y4m.h"
#include "projection/CubeLayout.h"
#include "projection/CubeMap.h"
#include "projection/Panorama.h"

// Where each sample sits relative to its pixel's centre, in the plane's pixels (negative:
// toward the left or top).
struct TPlaneSiting {
  double x = 0;
  double y = 0;
};

// The offset of chroma samples sited on the first of 2^shift luma samples, in chroma pixels:
// 0.5 / 2^shift - 0.5 (-0.25 for 4:2:0).
double CositedOffset(int shift);

// The siting of plane `plane` (0 luma, 1 and 2 chroma, 3 alpha) of a YUV4MPEG2 stream's frames:
// chroma on the luma's left column, or on its top left sample, as the stream's C says; every
// other plane at its pixels' centres.
TPlaneSiting SitingOfPlane(const TY4mSampling& sampling, int plane);

// One pixel of a plane that a sample reads, and its share.
struct TRemapTap {
  std::uint32_t index = 0;
  float weight = 0;
};

// A plane that is read: where a direction falls, as pixels and weights.
class TSourcePlane {
 public:
  virtual ~TSourcePlane() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The pixel whose sample is nearest the direction's position.
  virtual std::uint32_t Nearest(const TDirection& direction) const = 0;
  // The four pixels around the position, top left, top right, bottom left, bottom right, their
  // weights summing to 1.
  virtual std::array<TRemapTap, 4> Bilinear(const TDirection& direction) const = 0;
  // About how many of the plane's pixels an arc of one radian spans near the direction, at
  // most: how finely the area filter samples a footprint there.
  virtual double PixelsPerRadian(const TDirection& direction) const = 0;
  // The same for many directions at once, the same as one by one.
  virtual void NearestRow(std::span<const TDirection> directions,
                          std::span<std::uint32_t> pixels) const;
  virtual void BilinearRow(std::span<const TDirection> directions,
                           std::span<std::array<TRemapTap, 4>> taps) const;

 protected:
  TSourcePlane(int width, int height, TPlaneSiting siting)
      : width_(width), height_(height), siting_(siting) {}
  std::uint32_t Index(std::int64_t x, std::int64_t y) const {
    return static_cast<std::uint32_t>(y * width_ + x);
  }

  int width_;
  int height_;
  TPlaneSiting siting_;
};

// What a pixel of a made plane shows: its sample's direction, and the directions' steps to its
// neighbours' samples (across, down), on its own cell's mapping.
struct TTargetSample {
  TDirection centre;
  TDirection acrossStep;
  TDirection downStep;
};

// A plane that is made: what each pixel shows.
class TTargetPlane {
 public:
  virtual ~TTargetPlane() = default;
  int Width() const { return width_; }
  int Height() const { return height_; }
  // None where the pixel shows nothing (a cell that no face uses).
  std::optional<TTargetSample> Sample(int column, int row) const;
  // The sample's direction alone, as a unit vector; the planes compute it from terms of their
  // columns and rows made once.
  virtual std::optional<TDirection> CentreOf(int column, int row) const = 0;

 protected:
  TTargetPlane(int width, int height, TPlaneSiting siting)
      : width_(width), height_(height), siting_(siting) {}
  // The region (a cell) that holds position (x, y), or -1 for none; and the direction of a
  // position seen from a region, its mapping continued beyond the region's edges.
  virtual int RegionAt(double x, double y) const = 0;
  virtual TDirection DirectionIn(int region, double x, double y) const = 0;

  int width_;
  int height_;
  TPlaneSiting siting_;
};

// The whole sphere as a longitude/latitude panorama of width x height (Panorama.h).
std::unique_ptr<TSourcePlane> PanoramaSource(int width, int height, TPlaneSiting siting = {});
std::unique_ptr<TTargetPlane> PanoramaTarget(int width, int height, TPlaneSiting siting = {});
// A panorama picture that is a part of the whole (Panorama.h's TPanoramaFrame).
std::unique_ptr<TTargetPlane> PanoramaTarget(const TPanoramaFrame& frame);

// A cube picture of `layout` (one with cells) whose cells are cellWidth x cellHeight of the
// plane's pixels (for a frame's chroma, the luma's face size over the subsampling), in a plane of
// width x height.
std::unique_ptr<TSourcePlane> LayoutSource(const TCubeLayout& layout, double cellWidth,
                                           double cellHeight, int width, int height,
                                           TPlaneSiting siting = {});
std::unique_ptr<TTargetPlane> LayoutTarget(const TCubeLayout& layout, double cellWidth,
                                           double cellHeight, int width, int height,
                                           TPlaneSiting siting = {});

// An equi-angular cube map of width x height (Eac.h); one no wider than 4 pixels or no higher
// than 8 has no room for its cells within its pad and fails with EInvalidGraphic.
std::unique_ptr<TSourcePlane> EacSource(int width, int height, TPlaneSiting siting = {});
std::unique_ptr<TTargetPlane> EacTarget(int width, int height, TPlaneSiting siting = {});

// Tables of more taps than this are refused (EOutOfResources) as they are made.
inline constexpr std::uint64_t kMaxRemapTaps = std::uint64_t{1} << 30;

class TRemapTable {
 public:
  // The map from `target`'s pixels to `source`'s: each target pixel's direction turned by
  // `turn` (as the samplers turn theirs) and read with the filter. Made on `threads` threads;
  // the table is the same for any number.
  TRemapTable(const TSourcePlane& source, const TTargetPlane& target, TSampleFilter filter,
              const TRotation& turn, int threads);

  int SourceWidth() const { return sourceWidth_; }
  int SourceHeight() const { return sourceHeight_; }
  int TargetWidth() const { return targetWidth_; }
  int TargetHeight() const { return targetHeight_; }
  std::size_t Samples() const { return std::size_t(targetWidth_) * std::size_t(targetHeight_); }
  // The memory that the table holds.
  std::size_t Bytes() const;

  // Makes the target's pixels [begin, end) (counted row by row) of `source`'s, into `target`
  // from its start, each pixel `channels` samples (1 to 4, interleaved, as are the source's);
  // pixels that show nothing get `blank` in every channel. Integer samples are rounded to the
  // nearest. Safe to call from several threads at once.
  void Apply(std::span<const std::uint8_t> source, std::span<std::uint8_t> target,
             std::size_t begin, std::size_t end, int channels, std::uint8_t blank) const;
  void Apply(std::span<const std::uint16_t> source, std::span<std::uint16_t> target,
             std::size_t begin, std::size_t end, int channels, std::uint16_t blank) const;
  void Apply(std::span<const float> source, std::span<float> target, std::size_t begin,
             std::size_t end, int channels, float blank) const;

  // The 24-bit picture `target` (made of the table's target size) of the 24-bit picture
  // `source` (of its source size), on `threads` threads.
  void ApplyToPicture(const TBitmap& source, TBitmap& target, int threads) const;

  // The deep picture of `source` (of the table's source size) in float samples of its own
  // channels and `transfer`: colour weighted by alpha where it has alpha (premultiplied, so that
  // no dark fringe shows where the picture turns transparent), on `threads` threads.
  TDeepPicture ApplyToDeepPicture(const TDeepPicture& source, TTransfer transfer,
                                  int threads) const;

  // For tests: the taps of target pixel `index`, their weights summing to 1 (none for a pixel
  // that shows nothing).
  std::vector<TRemapTap> TapsOf(std::size_t index) const;

 private:
  template <class T>
  void ApplyTo(std::span<const T> source, std::span<T> target, std::size_t begin, std::size_t end,
               int channels, T blank) const;

  // Bilinear: the four taps as a block of the source (index, index + 1, the same below) and
  // the weights of the right column and bottom row in 1 / 65536, or with kExceptional set in
  // `index` the position of four taps of their own in `exceptions_`.
  // Two 32-bit words, as the vector kernels read them. Left unset where made, as every entry
  // is set once.
  struct TBlock {
    std::uint32_t index;
    std::uint16_t right;
    std::uint16_t down;
  };
  static_assert(sizeof(TBlock) == 8);

  TSampleFilter filter_;
  int sourceWidth_;
  int sourceHeight_;
  int targetWidth_;
  int targetHeight_;
  // An array whose entries are left unset where it is made: the table's largest parts, each
  // entry set once by the thread that makes it, without first writing every page once more.
  template <class T>
  class TUnsetArray {
   public:
    void Make(std::size_t size) {
      entries_.reset(new T[size]);
      size_ = size;
    }
    T* data() const { return entries_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t index) const { return entries_[index]; }

   private:
    std::unique_ptr<T[]> entries_;
    std::size_t size_ = 0;
  };

  // Nearest: one index a pixel, kBlank for a pixel that shows nothing.
  TUnsetArray<std::uint32_t> nearest_;
  TUnsetArray<TBlock> blocks_;
  std::vector<std::array<TRemapTap, 4>> exceptions_;
  // Area: the taps of pixel k are taps_[first_[k]] to taps_[first_[k + 1]].
  std::vector<std::uint32_t> first_;
  std::vector<TRemapTap> taps_;
};
