/*
 * Makes a bilinearly filtered panorama from a cube picture read row by row, holding only the
 * picture pixels that the filter needs. The constructor works out, before anything is read, four
 * picture positions and weights for each sphere pixel; Read sorts them by picture row and copies
 * their colours as the rows arrive; ProjectInto blends each four into a bitmap. The three steps
 * run in that order and share one numbering: tap t of the pixel at (row, column) is pick (row *
 * width_ + column) * 4 + t.
 */
#include "projection/BilinearPicks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "RowPixels.h"
#include "SampledColours.h"
#include "pictures/Parallel.h"

namespace {

// The bytes a pick takes: its position, weight, colour and request.
constexpr std::uint64_t kBytesPerPick = 4 + 4 + 4 + 3 + 4;

}  // namespace

// True when the picks take at most half the bytes of the six faces held as 24-bit pixels. A 400 x
// 200 sphere has 320,000 picks, doubled 12,160,000 bytes: faces of 1000 (18,000,000 bytes) pay,
// faces of 800 (11,520,000) do not. The products are taken in 64 bits, since int would overflow at
// such sizes.
bool TBilinearPicks::Pay(int faceSize, int sphereWidth, int sphereHeight) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return false;
  const std::uint64_t picks = std::uint64_t{4} * static_cast<std::uint64_t>(sphereWidth) *
                              static_cast<std::uint64_t>(sphereHeight);
  const auto p = static_cast<std::uint64_t>(faceSize);
  return picks * kBytesPerPick * 2 <= kCubeFaceCount * p * p * 3;
}

TBilinearPicks::TBilinearPicks(const TCubeLayout& layout, int faceSize, int sphereWidth,
                               int sphereHeight)
    : TBilinearPicks(layout, faceSize, WholePanorama(sphereWidth, sphereHeight), TRotation{}) {}

TBilinearPicks::TBilinearPicks(const TCubeLayout& layout, int faceSize, const TPanoramaFrame& frame,
                               const TRotation& turn)
    : width_(std::max(frame.width, 0)), height_(std::max(frame.height, 0)) {
  const int p = std::max(faceSize, 0);
  // Leaves the pick arrays empty, by which ProjectInto knows to write nothing.
  if (p == 0) return;
  const std::size_t picks =
      std::size_t{4} * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  pickX_.resize(picks);
  pickY_.resize(picks);
  weights_.resize(picks);
  // Picks that lie beyond the picture are never read and keep this black.
  colours_.assign(picks * 3, 0);
  // The directions and the four pixels around them as the sampler's bilinear filter takes them
  // (BilinearTaps; inside a face, the pixels and weights that BilinearCornersOfRow gives).
  std::vector<double> sinLongitude;
  std::vector<double> cosLongitude;
  ColumnLongitudes(frame, sinLongitude, cosLongitude);
  const auto count = static_cast<std::size_t>(width_);
  TRowDirections directions{sinLongitude.data(), cosLongitude.data(), count, 0, 1, &turn};
  std::vector<std::int32_t> face(count), left(count), top(count);
  std::vector<double> x(count), y(count);
  std::array<std::vector<float>, 4> weights;
  for (std::vector<float>& weight : weights) weight.resize(count);
  std::vector<std::uint8_t> inside(count);
  const TBilinearCorners corners{
      face.data(),       x.data(),          y.data(),          left.data(),       top.data(),
      weights[0].data(), weights[1].data(), weights[2].data(), weights[3].data(), inside.data()};
  std::size_t pick = 0;
  // Appends one pick, moved from its face into the layout's picture. The numbering holds only if
  // each sphere pixel adds exactly four, in row and column order.
  const auto add = [&](const TFacePixel& pixel, float weight) {
    const TCellPoint at = PicturePosition(layout, pixel.face, p, {pixel.x, pixel.y});
    pickX_[pick] = static_cast<std::int32_t>(at.x);
    pickY_[pick] = static_cast<std::int32_t>(at.y);
    weights_[pick] = weight;
    ++pick;
  };
  for (int row = 0; row < height_; ++row) {
    const double latitude = frame.Latitude(row);
    directions.sinLatitude = std::sin(latitude);
    directions.cosLatitude = std::cos(latitude);
    BilinearCornersOfRow(directions, p, corners);
    for (std::size_t column = 0; column < count; ++column) {
      const auto onFace = static_cast<TCubeFace>(face[column]);
      // Near a face's edge the taps can lie on different faces, so each brings its own face and
      // pixel.
      if (!inside[column]) {
        for (const TBilinearTap& tap : BilinearTaps({onFace, x[column], y[column]}, p)) {
          add(tap.pixel, tap.weight);
        }
        continue;
      }
      const int atLeft = left[column];
      const int atTop = top[column];
      add({onFace, atLeft, atTop}, weights[0][column]);
      add({onFace, atLeft + 1, atTop}, weights[1][column]);
      add({onFace, atLeft, atTop + 1}, weights[2][column]);
      add({onFace, atLeft + 1, atTop + 1}, weights[3][column]);
    }
  }
}

void TBilinearPicks::Read(TRowReader& reader) {
  const int pictureWidth = reader.Width();
  const int pictureHeight = reader.Height();
  // For each picture row, the narrowest half-open column range that covers its picks; a row
  // without picks keeps an empty range.
  demand_.assign(static_cast<std::size_t>(std::max(pictureHeight, 0)), TColumnRange{});
  std::vector<std::uint32_t> counts(demand_.size() + 1, 0);
  const auto inside = [&](std::size_t pick) {
    return pickX_[pick] < pictureWidth && pickY_[pick] < pictureHeight;
  };
  for (std::size_t pick = 0; pick < pickX_.size(); ++pick) {
    if (!inside(pick)) continue;
    const std::int32_t x = pickX_[pick];
    const auto y = static_cast<std::size_t>(pickY_[pick]);
    // Counted one place further on, so that the running sum gives each row's first request: rows
    // with 2, 0 and 3 picks count as 0, 2, 0, 3 and start at 0, 2, 2, with 5 as the end.
    ++counts[y + 1];
    TColumnRange& wanted = demand_[y];
    wanted = wanted.Empty() ? TColumnRange{x, x + 1}
                            : TColumnRange{std::min(wanted.begin, x), std::max(wanted.end, x + 1)};
  }
  rowStarts_.resize(counts.size());
  std::partial_sum(counts.begin(), counts.end(), rowStarts_.begin());
  requests_.resize(rowStarts_.back());
  // A moving copy of the row starts, because rowStarts_ itself must stay intact for the lookups
  // while reading.
  std::vector<std::uint32_t> next(rowStarts_.begin(), rowStarts_.end() - 1);
  for (std::size_t pick = 0; pick < pickX_.size(); ++pick) {
    if (inside(pick)) {
      requests_[next[static_cast<std::size_t>(pickY_[pick])]++] = static_cast<std::uint32_t>(pick);
    }
  }
  // Rows may arrive from several threads at once; each writes only its own picks' colours.
  reader.ReadRows(demand_, [this](int y, const TBitmap& row, int firstColumn) {
    const TRowPixels pixels(row, firstColumn);
    // Several picks may name the same pixel; each has its own request and gets its own copy of the
    // colour.
    for (std::uint32_t request = rowStarts_[static_cast<std::size_t>(y)];
         request < rowStarts_[static_cast<std::size_t>(y) + 1]; ++request) {
      const std::uint32_t pick = requests_[request];
      const std::array<std::uint8_t, 3> colour = pixels.At(pickX_[pick]);
      std::memcpy(colours_.data() + std::size_t{pick} * 3, colour.data(), 3);
    }
  });
}

void TBilinearPicks::ProjectInto(TBitmap& sphere, int threads) const {
  if (sphere.BitsPerPixel() != 24 || !sphere.HasStore() || pickX_.empty()) return;
  // Only the part common to both sizes is written; the rest of a larger bitmap keeps its pixels.
  const int rows = std::min(height_, sphere.Height());
  const int columns = std::min(width_, sphere.Width());
  if (rows <= 0 || columns <= 0) return;
  // Rows are stored bottom-up.
  const std::span<std::uint8_t> store = sphere.MutableStore();
  const std::size_t rowLength = sphere.RowLength();
  const auto height = static_cast<std::size_t>(sphere.Height());
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line = store.data() + (height - 1 - row) * rowLength;
                   // Found from width_, not columns, so that a narrower bitmap still starts each
                   // row at its own picks. This also lets bands run in any order, each writing
                   // only its own lines.
                   std::size_t pick = row * static_cast<std::size_t>(width_) * 4;
                   for (int column = 0; column < columns; ++column) {
                     TSampleSum<3> sum;
                     for (int tap = 0; tap < 4; ++tap, ++pick) {
                       sum.Add(colours_.data() + pick * 3, weights_[pick]);
                     }
                     // The four bilinear weights add up to 1, so the sum needs no further scaling.
                     StoreSum(sum, 1.0f, line + static_cast<std::size_t>(column) * 3);
                   }
                 }
               });
}
