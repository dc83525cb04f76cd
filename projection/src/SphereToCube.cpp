/*
 * Turns a panorama of the whole sphere, or of a part of it, into square cube faces and places such
 * faces in one cube picture. The panorama is wrapped as a table of row pointers, so bitmaps and
 * deep pictures go through the same templates. ProjectFaceRows hands out face rows to threads in
 * pieces, ProjectRows gathers each pixel's taps or area samples, and TTapSums turns the sums into
 * stored samples. Results go straight into a face's memory or, row by row, to a callback.
 * Composing works on finished faces, and FillUnusedCells needs a cube picture already composed.
 */
#include "projection/SphereToCube.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "FaceSamples.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "projection/CubeFaces.h"

namespace {

// The panorama's rows as 24-bit pixels (blue, green, red), top row first. A 24-bit panorama is
// read where it lies; any other format is converted once.
class TPanoramaRows {
 public:
  // The panorama must outlive this object and keep its store, because at 24 bits the row table
  // points straight into it.
  explicit TPanoramaRows(const TBitmap& panorama)
      : width_(panorama.Width()), height_(panorama.Height()) {
    rows_.resize(static_cast<std::size_t>(height_));
    if (panorama.PixelFormat() == TPixelFormat::pf24bit) {
      for (int row = 0; row < height_; ++row)
        rows_[static_cast<std::size_t>(row)] = panorama.ScanLine(row);
      return;
    }
    // A panorama of fewer bits a pixel is held at 24 bits: within the store limit, as any store.
    if (!TBitmap::StoreFits(width_, height_, 24)) throw EOutOfResources();
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width_);
    // Sized once, before any row pointer is taken: growing it later would leave rows_ pointing
    // into freed memory.
    converted_.resize(rowBytes * static_cast<std::size_t>(height_));
    for (int row = 0; row < height_; ++row) {
      std::uint8_t* target = converted_.data() + rowBytes * static_cast<std::size_t>(row);
      for (int column = 0; column < width_; ++column) {
        // The colour holds red in its lowest byte and blue in its third, the reverse of the pixel
        // order in memory: 0xFF8040 is written as the bytes FF, 80, 40, which is blue 255, green
        // 128, red 64.
        const auto colour = static_cast<std::uint32_t>(panorama.Pixels(column, row));
        target[3 * column] = static_cast<std::uint8_t>(colour >> 16);
        target[3 * column + 1] = static_cast<std::uint8_t>(colour >> 8);
        target[3 * column + 2] = static_cast<std::uint8_t>(colour);
      }
      rows_[static_cast<std::size_t>(row)] = target;
    }
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::uint8_t* Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // The tap counts in the panorama's own rows and columns and is not range-checked; callers drop
  // or shift taps beyond a partial panorama first.
  const std::uint8_t* Pixel(const TPanoramaTap& tap) const {
    return rows_[static_cast<std::size_t>(tap.row)] + 3 * static_cast<std::size_t>(tap.column);
  }

 private:
  int width_;
  int height_;
  // Pointers into the panorama or into converted_. A copy of this object would still point into
  // the first one's converted pixels.
  std::vector<const std::uint8_t*> rows_;
  std::vector<std::uint8_t> converted_;
};

// A panorama of deep pictures' samples, each row read where it lies where the picture has C
// channels, else converted once (gray read as equal colour channels, no alpha as opaque).
template <class T, int C>
class TDeepPanoramaRows {
 public:
  // As with the bitmap rows, the panorama must outlive this object when its channel count is
  // already C, since no sample is copied then.
  explicit TDeepPanoramaRows(const TDeepPicture& panorama)
      : width_(panorama.Width()), height_(panorama.Height()) {
    rows_.resize(static_cast<std::size_t>(height_));
    const int channels = panorama.Channels();
    if (channels == C) {
      for (int row = 0; row < height_; ++row) {
        rows_[static_cast<std::size_t>(row)] = panorama.Row<T>(row).data();
      }
      return;
    }
    if (!DeepPictureFits(width_, height_, C, kStoredDepth<T>)) throw EOutOfResources();
    const std::size_t rowSamples = std::size_t{C} * static_cast<std::size_t>(width_);
    converted_.resize(rowSamples * static_cast<std::size_t>(height_));
    // The alpha given to pixels that have none. A type read as linear light wraps its encoded
    // sample, so the full value goes into that member rather than into the type itself.
    T opaque{};
    if constexpr (kReadAsLinearLight<T>) {
      opaque.encoded = static_cast<decltype(T::encoded)>(FullValue(kStoredDepth<T>));
    } else {
      opaque = static_cast<T>(FullValue(kStoredDepth<T>));
    }
    for (int row = 0; row < height_; ++row) {
      const T* source = panorama.Row<T>(row).data();
      T* target = converted_.data() + rowSamples * static_cast<std::size_t>(row);
      for (int column = 0; column < width_; ++column, source += channels, target += C) {
        // One or two channels mean gray, so channel 0 is repeated: a pixel (g, a) becomes (g, g,
        // g, a) when C is 4.
        for (int channel = 0; channel < 3; ++channel)
          target[channel] = source[channels <= 2 ? 0 : channel];
        // Alpha is the last channel of a two- or four-channel pixel. When C is 3 an alpha channel
        // would be dropped here, which is why callers choose C from HasAlpha.
        if constexpr (C == 4)
          target[3] = channels == 2 || channels == 4 ? source[channels - 1] : opaque;
      }
      rows_[static_cast<std::size_t>(row)] =
          converted_.data() + rowSamples * static_cast<std::size_t>(row);
    }
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  const T* Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  const T* Pixel(const TPanoramaTap& tap) const {
    return rows_[static_cast<std::size_t>(tap.row)] + C * static_cast<std::size_t>(tap.column);
  }

 private:
  int width_;
  int height_;
  std::vector<const T*> rows_;
  std::vector<T> converted_;
};

// A mean of taps rounded to a sample: integers to the nearest, clamped to their range.
template <class T>
T RoundedTap(double value) {
  // Floats are kept unclamped, so values above full white or below zero survive the projection.
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(value);
  } else {
    // Adding 0.5 before the truncating cast rounds to the nearest: 99.4 gives 99 and 99.5 gives
    // 100. The clamp comes before the cast because converting a value outside the integer's range
    // is undefined; 255.3 + 0.5 is held at 255 for bytes.
    constexpr auto kFull = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(value + 0.5, 0.0, kFull));
  }
}

// One unit of work: row y of a face and where its pixels go. The pointer is null while rows are
// bound for a callback, until ProjectFaceRows gives them room in a band.
template <class T>
struct TFaceRow {
  TCubeFace face;
  int y;
  T* pixels;
};

// Weighted sums of panorama pixels of C channels: with alpha (C = 4) the colour channels hold
// the sum of weight x alpha x colour and the last the sum of weight x alpha. Panoramas read as
// linear light are summed as the light their samples encode, into float.
template <class T, int C>
struct TTapSums {
  using TSampled = TSampledOf<T>;
  std::array<double, C> sums{};

  // Adds one pixel. The weights need not reach 1: whatever is missing counts as black, or with
  // alpha as transparent.
  void Add(const T* pixel, double weight) {
    if constexpr (C == 3) {
      for (std::size_t channel = 0; channel < 3; ++channel)
        sums[channel] += weight * SampleValue(pixel[channel]);
    } else {
      // Colour is weighted by its alpha so that transparent pixels cannot tint their neighbours.
      // Store divides the alpha out again.
      const double covered = weight * AlphaValue(pixel[3]);
      for (std::size_t channel = 0; channel < 3; ++channel) {
        sums[channel] += covered * SampleValue(pixel[channel]);
      }
      sums[3] += covered;
    }
  }

  // The sums, of weights that add up to 1, as a pixel: with alpha the colour over its alpha.
  void Store(TSampled* target) const {
    if constexpr (C == 3) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        target[channel] = RoundedTap<TSampled>(sums[channel]);
      }
    } else {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        // With two taps of weight one half, one opaque of colour 200 and one fully transparent,
        // the colour sum is half of 200 times alpha and the alpha sum half of alpha, so 200 is
        // stored and not 100. Where nothing is covered the quotient would be 0 / 0, so the colour
        // is set to zero.
        target[channel] = sums[3] > 0 ? RoundedTap<TSampled>(sums[channel] / sums[3]) : TSampled{};
      }
      target[3] = RoundedTap<TSampled>(sums[3]);
    }
  }
};

// The panorama read bilinearly at each sample (BilinearPanoramaTaps), weighed by the sample's
// weight over their total, as `sum`; taps beyond the picture's part of the sphere are left out.
// Each sample's four taps are summed in float, as the sphere sampler sums them (the bytes'
// values read from a table), the samples in double, so that even a mean of thousands of
// samples is as exact as one.
template <class T, int C, class TRows>
void SampleMean(const TRows& panorama, const TPanoramaFrame& frame,
                std::span<const TPanoramaSample> samples, TTapSums<T, C>& sum) {
  const int width = frame.FullWidth();
  // Only a whole sphere may take the short road below, since there every column exists and the
  // last one borders on the first.
  const bool whole = frame.area.IsWhole();
  double total = 0;
  std::array<double, C> sums{};
  for (const TPanoramaSample& sample : samples) {
    // The weight counts even if the sample's taps are all left out below, so a pixel half beyond
    // the panorama comes out half as bright, or half transparent, instead of being scaled back up.
    total += sample.weight;
    TSampleSum<C> taps;
    // Pixel centres lie at half coordinates, so taking off 0.5 makes the whole part the tap before
    // the point and the fraction the way to the next one.
    const double centredY = sample.point.y - 0.5;
    const double centredX = sample.point.x - 0.5;
    // The row bounds make sure that both upper and upper + 1 exist. Points above the first row's
    // centre or below the last one's go the general way, which asks BilinearPanoramaTaps for their
    // taps.
    if (whole && centredY >= 0 && centredY < frame.height - 1 && centredX >= -width &&
        centredX < 2.0 * width) {
      // Between two rows' centres, the columns within a turn of the sphere either way:
      // truncation rounds down from 0 on.
      const double shiftedX = centredX + width;
      const auto left = static_cast<int>(shiftedX);
      const auto upper = static_cast<int>(centredY);
      const auto towardRight = static_cast<float>(shiftedX - left);
      const auto towardBelow = static_cast<float>(centredY - upper);
      // Brings the shifted column, from 0 to just under three widths, back into one width without
      // a division. At width 8 and point x 0.25, centredX is -0.25 and shiftedX 7.75: column is 7
      // with share 0.25 and next wraps to 0 with share 0.75, so the seam is blended like any other
      // pair.
      const int column = left >= 2 * width ? left - 2 * width : left >= width ? left - width : left;
      const int next = column + 1 == width ? 0 : column + 1;
      const T* above = panorama.Row(upper);
      const T* below = panorama.Row(upper + 1);
      taps.Add(above + C * static_cast<std::size_t>(column), (1 - towardBelow) * (1 - towardRight));
      taps.Add(above + C * static_cast<std::size_t>(next), (1 - towardBelow) * towardRight);
      taps.Add(below + C * static_cast<std::size_t>(column), towardBelow * (1 - towardRight));
      taps.Add(below + C * static_cast<std::size_t>(next), towardBelow * towardRight);
    } else {
      // Each tap is taken by value because a partial panorama moves it from the full sphere's
      // coordinates into the picture's own.
      for (TPanoramaTap tap : BilinearPanoramaTaps(sample.point, width, frame.FullHeight())) {
        if (!whole) {
          // The column counted from the area's left edge, round the sphere; adding the width once
          // more keeps the remainder from being negative. With a full width of 8, left 6 and a
          // picture 4 wide, column 1 becomes 3 and is read, while column 5 becomes 7 and is
          // skipped.
          tap.column = static_cast<std::int32_t>(
              ((std::int64_t{tap.column} - frame.area.left) % width + width) % width);
          tap.row -= frame.area.top;
          if (tap.column >= frame.width || tap.row < 0 || tap.row >= frame.height) continue;
        }
        taps.Add(panorama.Pixel(tap), static_cast<float>(tap.weight));
      }
    }
    for (std::size_t channel = 0; channel < C; ++channel) {
      sums[channel] += sample.weight * taps.value[channel];
    }
  }
  // The samples need a nonzero total weight, as everything is divided by it.
  const double perTotal = 1 / total;
  for (std::size_t channel = 0; channel < C; ++channel) {
    // Replaces what the sum held, so that its weights now add up to 1 as Store expects.
    sum.sums[channel] = sums[channel] * perTotal;
  }
}

// The panorama points of each face's pixel centres, for the nearest and bilinear filters.
using TFacesPanoramaPoints = std::vector<TFacePanoramaPoints>;

// The faces' rows from the panorama: nearest and bilinear from the taps of each face pixel's
// panorama point, area from its samples. With alpha the colour is weighted by alpha; what lies
// beyond the panorama's part of the sphere is left out, so there the face reads black, or with
// alpha transparent.
template <class T, int C, class TRows>
void ProjectRows(const TRows& panorama, const TPanoramaFrame& frame, const TRotation& turn,
                 int faceSize, TSampleFilter filter, const TFacesPanoramaPoints& facePoints,
                 std::span<const TFaceRow<TSampledOf<T>>> rows) {
  // These filters have a single panorama point for each face pixel, so a whole row of points is
  // fetched at once into a buffer reused from row to row.
  if (filter != TSampleFilter::Area) {
    std::vector<TPanoramaPoint> points(static_cast<std::size_t>(faceSize));
    for (const TFaceRow<TSampledOf<T>>& row : rows) {
      facePoints[static_cast<std::size_t>(row.face)].Row(row.y, points.data());
      TSampledOf<T>* target = row.pixels;
      for (const TPanoramaPoint& point : points) {
        // The frame goes along, so the taps that come back are already in the picture's own rows
        // and columns and can be read without the shifting SampleMean does. With a count of 0 the
        // sum stays zero, and black or transparent is stored.
        const TPointTaps around = PanoramaTapsOfPoint(filter, point, frame);
        TTapSums<T, C> sum;
        for (int tap = 0; tap < around.count; ++tap) {
          const TPanoramaTap& at = around.taps[static_cast<std::size_t>(tap)];
          sum.Add(panorama.Pixel(at), at.weight);
        }
        sum.Store(target);
        target += C;
      }
    }
    return;
  }
  // Kept outside the loops so that its memory is reused from pixel to pixel.
  std::vector<TPanoramaSample> samples;
  // Made when the first row of a face turns up, as a piece of a few rows seldom touches more than
  // one or two faces. They belong to this call, so threads working on other pieces share none of
  // them.
  std::array<std::unique_ptr<TFaceAreaSamples>, kCubeFaceCount> areaSamples;
  for (const TFaceRow<TSampledOf<T>>& row : rows) {
    auto& faceSamples = areaSamples[static_cast<std::size_t>(row.face)];
    if (!faceSamples) {
      faceSamples = std::make_unique<TFaceAreaSamples>(row.face, faceSize, frame.FullWidth(),
                                                       frame.FullHeight(), turn);
    }
    for (int x = 0; x < faceSize; ++x) {
      TTapSums<T, C> sum;
      faceSamples->Samples(x, row.y, samples);
      SampleMean(panorama, frame, samples, sum);
      sum.Store(row.pixels + C * static_cast<std::size_t>(x));
    }
  }
}

// Projects the panorama's rows into the face rows on `threads` threads. Rows without pixels
// are projected into a band of their piece and handed to `made` from there.
template <class T, int C, class TRows>
void ProjectFaceRows(const TRows& rows, int faceSize, TSampleFilter filter,
                     const std::vector<TFaceRow<TSampledOf<T>>>& work, int threads,
                     const TPanoramaArea& area, const TRotation& turn,
                     const TFaceRowsMade* made = nullptr) {
  using TRow = TFaceRow<TSampledOf<T>>;
  // An empty panorama has nothing to read: the face rows stay as they were, and the callback is
  // not called at all.
  if (rows.Width() == 0 || rows.Height() == 0) return;
  const TPanoramaFrame frame{rows.Width(), rows.Height(), area};
  TFacesPanoramaPoints facePoints;
  // Built once before the threads start and then only read by them. A table is made for each face,
  // even if fewer faces are wanted, so that the face's own value is its index.
  if (filter != TSampleFilter::Area) {
    for (int face = 0; face < kCubeFaceCount; ++face) {
      facePoints.emplace_back(static_cast<TCubeFace>(face), faceSize, frame.FullWidth(),
                              frame.FullHeight(), turn);
    }
  }
  // Rows go out in pieces taken in turn, so that the costly rows near the poles spread across
  // the threads; every pixel is computed alone, so the split changes nothing.
  constexpr std::size_t kRowsPerPiece = 8;
  // With a face size of 1000 and six faces there are 6000 rows, handed out as 750 pieces. A thread
  // count of 0 or less means as many as the machine offers.
  ForEachPiece(work.size(), kRowsPerPiece, threads > 0 ? threads : MachineThreads(),
               [&](std::size_t begin, std::size_t end) {
                 const auto piece = std::span<const TRow>(work).subspan(begin, end - begin);
                 if (made == nullptr) {
                   ProjectRows<T, C>(rows, frame, turn, faceSize, filter, facePoints, piece);
                   return;
                 }
                 const std::size_t rowSamples = std::size_t{C} * static_cast<std::size_t>(faceSize);
                 // One buffer holds the piece's rows end to end: row number index starts index *
                 // rowSamples samples in. At most eight rows are held for each running piece, so
                 // no whole face is needed in memory.
                 std::vector<TSampledOf<T>> band(rowSamples * piece.size());
                 // A copy, since the work list is shared by the threads and must not be given this
                 // piece's pointers.
                 std::vector<TRow> banded(piece.begin(), piece.end());
                 for (std::size_t index = 0; index < banded.size(); ++index) {
                   banded[index].pixels = band.data() + index * rowSamples;
                 }
                 ProjectRows<T, C>(rows, frame, turn, faceSize, filter, facePoints,
                                   std::span<const TRow>(banded));
                 // The callback runs on the worker threads, possibly on several at once, and
                 // pieces may finish in any order. The samples last only until the piece ends, so
                 // the callback must copy or use them before it returns.
                 for (const TRow& row : banded) (*made)(row.face, row.y, row.pixels);
               });
}

template <class T, int C>
void ProjectDeepFaceRows(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                         std::span<const TCubeFace> faces, const TFaceRowsMade& made, int threads,
                         const TPanoramaArea& area, const TRotation& turn) {
  const TDeepPanoramaRows<T, C> rows(panorama);
  std::vector<TFaceRow<TSampledOf<T>>> work;
  work.reserve(faces.size() * static_cast<std::size_t>(faceSize));
  // The work list follows the order of the faces asked for, and a face listed twice would be
  // projected and handed over twice.
  for (const TCubeFace face : faces) {
    for (int y = 0; y < faceSize; ++y) work.push_back({face, y, nullptr});
  }
  ProjectFaceRows<T, C>(rows, faceSize, filter, work, threads, area, turn, &made);
}

// The same of 8- or 16-bit samples TInteger, read as they are or as linear light.
template <class TInteger, int C>
void ProjectIntegerFaceRows(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                            std::span<const TCubeFace> faces, const TFaceRowsMade& made,
                            int threads, const TPanoramaArea& area, const TRotation& turn,
                            bool linearLight) {
  // The choice also sets what the callback receives: float samples for linear light, otherwise
  // samples of the panorama's own integer type.
  if (linearLight) {
    ProjectDeepFaceRows<TLinearLightOf<TInteger>, C>(panorama, faceSize, filter, faces, made,
                                                     threads, area, turn);
  } else {
    ProjectDeepFaceRows<TInteger, C>(panorama, faceSize, filter, faces, made, threads, area, turn);
  }
}

}  // namespace

// Four faces lie side by side around the horizon, so a quarter of the width keeps about the same
// detail there: 8000 gives 2000. Widths below 4 still give 1.
int DefaultFaceSize(int panoramaWidth) {
  return std::max(1, panoramaWidth / 4);
}

void ProjectSphereToFaces(const TBitmap& panorama, int faceSize, TSampleFilter filter,
                          TFacePictures& faces, int threads, const TPanoramaArea& area,
                          const TRotation& turn) {
  // For a 24-bit panorama this points into the panorama itself, so it must not be one of the face
  // pictures, whose stores are replaced below.
  const TPanoramaRows rows(panorama);
  std::vector<TFaceRow<std::uint8_t>> work;
  work.reserve(kCubeFaceCount * static_cast<std::size_t>(faceSize));
  for (const TCubeFace face : kFacesInNameOrder) {
    TBitmap& picture = faces[static_cast<std::size_t>(face)];
    picture.NewStore(faceSize, faceSize, 24, {}, {});
    // The row pointers are collected before any thread starts, and the pictures' stores must stay
    // in place until the projection is done. The workers then write to separate rows and need no
    // lock.
    for (int y = 0; y < faceSize; ++y) work.push_back({face, y, picture.MutableScanLine(y)});
  }
  ProjectFaceRows<std::uint8_t, 3>(rows, faceSize, filter, work, threads, area, turn);
}

// Turns the picture's depth and alpha, known only at run time, into template arguments. The
// callback gets three or four samples a pixel, four when the panorama has alpha, even if the
// panorama itself is gray.
void ProjectSphereToFaceRows(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                             std::span<const TCubeFace> faces, const TFaceRowsMade& made,
                             int threads, const TPanoramaArea& area, const TRotation& turn,
                             bool linearLight) {
  const bool alpha = panorama.HasAlpha();
  switch (panorama.Depth()) {
    case TSampleDepth::Bits8:
      return alpha ? ProjectIntegerFaceRows<std::uint8_t, 4>(panorama, faceSize, filter, faces,
                                                             made, threads, area, turn, linearLight)
                   : ProjectIntegerFaceRows<std::uint8_t, 3>(
                         panorama, faceSize, filter, faces, made, threads, area, turn, linearLight);
    case TSampleDepth::Bits16:
      return alpha ? ProjectIntegerFaceRows<std::uint16_t, 4>(
                         panorama, faceSize, filter, faces, made, threads, area, turn, linearLight)
                   : ProjectIntegerFaceRows<std::uint16_t, 3>(
                         panorama, faceSize, filter, faces, made, threads, area, turn, linearLight);
    // Both depths are read and handed over as float. Linear light is not passed on, so for them
    // the flag changes nothing.
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      return alpha ? ProjectDeepFaceRows<float, 4>(panorama, faceSize, filter, faces, made, threads,
                                                   area, turn)
                   : ProjectDeepFaceRows<float, 3>(panorama, faceSize, filter, faces, made, threads,
                                                   area, turn);
  }
}

void ProjectSphereToFaces(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                          TDeepFacePictures& faces, int threads, const TPanoramaArea& area,
                          const TRotation& turn) {
  // Gray panoramas give faces of three channels, matching the rows the projection makes.
  const int channels = panorama.HasAlpha() ? 4 : 3;
  // All faces get their memory first, because the callback below writes into them from several
  // threads, each call to a row of its own.
  for (const TCubeFace face : kFacesInNameOrder) {
    faces[static_cast<std::size_t>(face)] =
        TDeepPicture(faceSize, faceSize, channels, panorama.Depth(), panorama.Transfer());
  }
  ProjectSphereToFaceRows(
      panorama, faceSize, filter, kFacesInNameOrder,
      [&](TCubeFace face, int y, const void* samples) {
        TDeepPicture& picture = faces[static_cast<std::size_t>(face)];
        // A plain copy of bytes, right only as long as the row arrives in the same sample type and
        // channel count as the face. That is why linear light is not asked for here.
        std::memcpy(picture.Bytes().data() + static_cast<std::size_t>(y) * picture.RowBytes(),
                    samples, picture.RowBytes());
      },
      threads, area, turn);
}

// The products are taken in 64 bits and compared with the range of int before the casts: 4 columns
// of 600,000,000 make 2,400,000,000, which would not fit and gives false.
bool CubePictureFits(const TCubeLayout& layout, int faceSize) {
  const std::int64_t width = std::int64_t{layout.columns} * faceSize;
  const std::int64_t height = std::int64_t{layout.rows} * faceSize;
  return width <= std::numeric_limits<int>::max() && height <= std::numeric_limits<int>::max() &&
         TBitmap::StoreFits(static_cast<int>(width), static_cast<int>(height), 24);
}

// The faces must all be square, 24 bits a pixel and as large as the first, whose width sets the
// size for the rest.
void ComposeCubePicture(const TFacePictures& faces, const TCubeLayout& layout, TBitmap& cube) {
  const int faceSize = faces.front().Width();
  // Must come before the int products below, which could otherwise overflow.
  if (!CubePictureFits(layout, faceSize)) throw EOutOfResources();
  const int width = layout.columns * faceSize;
  const int height = layout.rows * faceSize;
  cube.NewStore(width, height, 24, {}, {});
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = cube.MutableScanLine(y);
  for (const TCubeFace face : kFacesInNameOrder) {
    const TBitmap& picture = faces[static_cast<std::size_t>(face)];
    for (int y = 0; y < faceSize; ++y) {
      const std::uint8_t* source = picture.ScanLine(y);
      for (int x = 0; x < faceSize; ++x) {
        // Each pixel's place is asked of the layout, so a row of the face need not stay a row in
        // the cube picture. Cells that hold no face are not written here.
        const TCellPoint target = PicturePosition(layout, face, faceSize, {x, y});
        std::memcpy(rows[static_cast<std::size_t>(target.y)] + 3 * target.x,
                    source + 3 * static_cast<std::size_t>(x), 3);
      }
    }
  }
}

// Extends the edges of the faces into the empty cells beside them. The cube must have 24 bits a
// pixel and the size the layout gives for this face size.
void FillUnusedCells(const TCubeLayout& layout, int faceSize, TBitmap& cube) {
  const auto cellIndex = [&](int column, int row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(layout.columns) +
           static_cast<std::size_t>(column);
  };
  // The index of the cell just past the last row is also the number of cells: 4 columns and 3 rows
  // give 3 * 4 + 0 = 12.
  std::vector<bool> used(cellIndex(0, layout.rows), false);
  for (const TLayoutCell& cell : layout.cells) used[cellIndex(cell.column, cell.row)] = true;
  // Cells outside the layout count as unused, so the neighbours of border cells can be asked for
  // without further checks.
  const auto isUsed = [&](int column, int row) {
    return column >= 0 && column < layout.columns && row >= 0 && row < layout.rows &&
           used[cellIndex(column, row)];
  };
  const int p = faceSize;
  const auto pixel = [&](int x, int y) {
    return cube.MutableScanLine(y) + 3 * static_cast<std::size_t>(x);
  };
  for (int row = 0; row < layout.rows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      if (isUsed(column, row)) continue;
      const bool left = isUsed(column - 1, row);
      const bool right = isUsed(column + 1, row);
      const bool above = isUsed(column, row - 1);
      const bool below = isUsed(column, row + 1);
      // A cell that touches no face along a side is left as it is. Filled cells are not marked as
      // used, so they do not pass their colours on, and the order in which cells are visited does
      // not matter.
      if (!left && !right && !above && !below) continue;
      const int cellLeft = column * p;
      const int cellTop = row * p;
      for (int y = 0; y < p; ++y) {
        for (int x = 0; x < p; ++x) {
          // The nearest used neighbour's edge pixel in the same row or column.
          int distance = std::numeric_limits<int>::max();
          int fromX = 0;
          int fromY = 0;
          // A neighbour wins only if it is strictly nearer, so on a tie the one asked first stays,
          // in the order left, right, above, below. With p = 4 and faces to the left and above,
          // pixel (1, 1) is one step from both and takes the left one's edge pixel.
          const auto consider = [&](bool present, int away, int edgeX, int edgeY) {
            if (!present || away >= distance) return;
            distance = away;
            fromX = edgeX;
            fromY = edgeY;
          };
          consider(left, x, cellLeft - 1, cellTop + y);
          consider(right, p - 1 - x, cellLeft + p, cellTop + y);
          consider(above, y, cellLeft + x, cellTop - 1);
          consider(below, p - 1 - y, cellLeft + x, cellTop + p);
          // At least one neighbour is present here, so the starting values of fromX and fromY are
          // always replaced. The pixel read lies in a used cell and the one written in an unused
          // cell, so they cannot overlap.
          std::memcpy(pixel(cellLeft + x, cellTop + y), pixel(fromX, fromY), 3);
        }
      }
    }
  }
}

// Makes a single cell's picture, with the face's pixels where IntoCell puts them. The store of
// held is replaced before the face is read, so the two must be different bitmaps.
void CellOfFace(const TBitmap& face, const TLayoutCell& cell, TBitmap& held) {
  const int faceSize = face.Width();
  held.NewStore(faceSize, faceSize, 24, {}, {});
  for (int y = 0; y < faceSize; ++y) {
    const std::uint8_t* source = face.ScanLine(y);
    for (int x = 0; x < faceSize; ++x) {
      const TCellPoint target = IntoCell(cell, {x, y}, faceSize);
      std::memcpy(held.MutableScanLine(static_cast<int>(target.y)) + 3 * target.x,
                  source + 3 * static_cast<std::size_t>(x), 3);
    }
  }
}

namespace {

// Bytes of one pixel of a deep picture.
std::size_t PixelBytes(const TDeepPicture& picture) {
  return static_cast<std::size_t>(picture.Channels()) * StoredSampleBytes(picture.Depth());
}

}  // namespace

// Works on bytes, so one loop serves every depth and channel count. Channels, depth and transfer
// come from the first face, and the others must match it and its size.
void ComposeCubePicture(const TDeepFacePictures& faces, const TCubeLayout& layout,
                        TDeepPicture& cube) {
  const TDeepPicture& first = faces.front();
  const int faceSize = first.Width();
  const std::int64_t width = std::int64_t{layout.columns} * faceSize;
  const std::int64_t height = std::int64_t{layout.rows} * faceSize;
  // Checked on the 64-bit sizes, before they are narrowed to int for the new picture.
  if (!DeepPictureFits(width, height, first.Channels(), first.Depth())) throw EOutOfResources();
  cube = TDeepPicture(static_cast<int>(width), static_cast<int>(height), first.Channels(),
                      first.Depth(), first.Transfer());
  const std::size_t pixelBytes = PixelBytes(first);
  const std::span<std::uint8_t> bytes = cube.Bytes();
  for (const TCubeFace face : kFacesInNameOrder) {
    const std::span<const std::uint8_t> source = faces[static_cast<std::size_t>(face)].Bytes();
    for (int y = 0; y < faceSize; ++y) {
      for (int x = 0; x < faceSize; ++x) {
        const TCellPoint target = PicturePosition(layout, face, faceSize, {x, y});
        // The cube's rows are stepped by its RowBytes, while the face is taken as packed rows of
        // faceSize pixels. With a face size of 4 and 6 bytes a pixel, pixel (1, 2) starts at byte
        // (2 * 4 + 1) * 6 = 54.
        std::memcpy(
            bytes.data() + (static_cast<std::size_t>(target.y) * cube.RowBytes() +
                            static_cast<std::size_t>(target.x) * pixelBytes),
            source.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(faceSize) +
                             static_cast<std::size_t>(x)) *
                                pixelBytes,
            pixelBytes);
      }
    }
  }
}

// The deep counterpart of the bitmap version. Again held must not be the face itself, because it
// is assigned a new picture before the source bytes are fetched.
void CellOfFace(const TDeepPicture& face, const TLayoutCell& cell, TDeepPicture& held) {
  const int faceSize = face.Width();
  held = TDeepPicture(faceSize, faceSize, face.Channels(), face.Depth(), face.Transfer());
  const std::size_t pixelBytes = PixelBytes(face);
  const std::span<const std::uint8_t> source = face.Bytes();
  const std::span<std::uint8_t> target = held.Bytes();
  for (int y = 0; y < faceSize; ++y) {
    for (int x = 0; x < faceSize; ++x) {
      // Source and target are both faceSize wide with packed rows, so the same offset formula
      // serves for both; only the position differs.
      const TCellPoint at = IntoCell(cell, {x, y}, faceSize);
      std::memcpy(
          target.data() + (static_cast<std::size_t>(at.y) * static_cast<std::size_t>(faceSize) +
                           static_cast<std::size_t>(at.x)) *
                              pixelBytes,
          source.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(faceSize) +
                           static_cast<std::size_t>(x)) *
                              pixelBytes,
          pixelBytes);
    }
  }
}
