/*
 * Shrinks or enlarges a picture to a square by averaging source pixels over the area that each
 * output pixel covers. The work is separable: one table of weights is made per axis, every source
 * row is first narrowed to the output width in doubles, and the narrowed rows are then combined
 * downwards. Both public overloads, for bitmaps and for deep pictures, run through the same
 * template and differ in how rows are reached and how a double becomes a stored sample. Width and
 * height are scaled independently, so a picture that is not square is stretched or squeezed, not
 * cropped.
 */
#include "FitFaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// The source pixels that output pixel k of `size` covers, of `length` source pixels, and the
// part of each it covers (summing to 1).
struct TFootprint {
  int first = 0;
  std::vector<double> weights;
};

std::vector<TFootprint> Footprints(int length, int size) {
  std::vector<TFootprint> footprints(static_cast<std::size_t>(size));
  const double scale = static_cast<double>(length) / size;
  for (int k = 0; k < size; ++k) {
    const double begin = k * scale;
    const double end = (k + 1) * scale;
    TFootprint& footprint = footprints[static_cast<std::size_t>(k)];
    footprint.first = static_cast<int>(std::floor(begin));
    // The limit keeps a rounding error in the last `end` from reaching past the final source
    // pixel.
    const int last = std::min(length - 1, static_cast<int>(std::ceil(end)) - 1);
    for (int pixel = footprint.first; pixel <= last; ++pixel) {
      const double covered =
          std::min(end, pixel + 1.0) - std::max(begin, static_cast<double>(pixel));
      footprint.weights.push_back(covered / scale);
    }
  }
  return footprints;
}

// A picture of width x height pixels of `channels` samples, rows given by rowOf(y), resampled
// to size x size into the rows intoRow(y) gives, each sample as store(value) makes it. With
// alpha (the last of 2 or 4 channels) the colour is weighted by alpha.
template <class T, class RowOf, class IntoRow, class Store>
void ResampleRows(int width, int height, int channels, int size, const RowOf& rowOf,
                  const IntoRow& intoRow, const Store& store) {
  const std::vector<TFootprint> across = Footprints(width, size);
  const std::vector<TFootprint> down = Footprints(height, size);
  const auto count = static_cast<std::size_t>(channels);
  const bool alpha = channels == 2 || channels == 4;
  // Index of the alpha sample when there is one, and otherwise the count of colour samples, so
  // loops below it touch colour alone.
  const std::size_t colour = alpha ? count - 1 : count;
  // Each source row resampled across first, then the rows down.
  std::vector<double> narrowed(static_cast<std::size_t>(height) * static_cast<std::size_t>(size) *
                               count);
  for (int y = 0; y < height; ++y) {
    const T* row = rowOf(y);
    double* target = narrowed.data() + static_cast<std::size_t>(y) * size * count;
    for (int x = 0; x < size; ++x, target += count) {
      const TFootprint& footprint = across[static_cast<std::size_t>(x)];
      for (std::size_t tap = 0; tap < footprint.weights.size(); ++tap) {
        const T* pixel = row + (static_cast<std::size_t>(footprint.first) + tap) * count;
        // Colour is summed already multiplied by alpha, and alpha itself by area only, so the
        // second pass can treat all channels alike and divide once at the end.
        const double weight =
            footprint.weights[tap] * (alpha ? static_cast<double>(pixel[colour]) : 1.0);
        for (std::size_t channel = 0; channel < colour; ++channel) {
          target[channel] += weight * pixel[channel];
        }
        if (alpha) target[colour] += weight;
      }
    }
  }
  for (int y = 0; y < size; ++y) {
    const TFootprint& footprint = down[static_cast<std::size_t>(y)];
    T* row = intoRow(y);
    for (int x = 0; x < size; ++x, row += count) {
      std::vector<double> sums(count, 0.0);
      for (std::size_t tap = 0; tap < footprint.weights.size(); ++tap) {
        const double* pixel =
            narrowed.data() + ((static_cast<std::size_t>(footprint.first) + tap) * size +
                               static_cast<std::size_t>(x)) *
                                  count;
        for (std::size_t channel = 0; channel < count; ++channel) {
          sums[channel] += footprint.weights[tap] * pixel[channel];
        }
      }
      // Dividing by the mean alpha undoes the weighting. An opaque pixel of 200 (alpha 255) beside
      // a clear one of 0 gives 25500 / 127.5 = 200, so the clear pixel does not darken the colour.
      // Where the whole footprint is clear the colour becomes 0 instead of a division by zero.
      const double covered = alpha ? sums[colour] : 1.0;
      for (std::size_t channel = 0; channel < colour; ++channel) {
        row[channel] = store(covered > 0 ? sums[channel] / covered : 0.0);
      }
      if (alpha) row[colour] = store(covered);
    }
  }
}

template <class T>
void ResampleDeep(const TDeepPicture& face, TDeepPicture& fitted) {
  ResampleRows<T>(
      face.Width(), face.Height(), face.Channels(), fitted.Width(),
      [&](int y) { return face.Row<T>(y).data(); }, [&](int y) { return fitted.Row<T>(y).data(); },
      [](double value) {
        // Float samples are kept unrounded and unclamped, so light above 1 survives; integers go
        // to the nearest value, 127.5 becoming 128.
        if constexpr (std::is_same_v<T, float>) {
          return static_cast<float>(value);
        } else {
          return static_cast<T>(
              std::clamp(std::lround(value), 0L, static_cast<long>(std::numeric_limits<T>::max())));
        }
      });
}

}  // namespace

void ResampleByArea(const TBitmap& face, int size, TBitmap& fitted) {
  // The store is made before any row of `face` is read, so `face` and `fitted` must be different
  // bitmaps.
  fitted.NewStore(size, size, 24, {}, {});
  ResampleRows<std::uint8_t>(
      face.Width(), face.Height(), 3, size, [&](int y) { return face.ScanLine(y); },
      [&](int y) { return fitted.MutableScanLine(y); },
      [](double value) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      });
}

TDeepPicture ResampleByArea(const TDeepPicture& face, int size) {
  TDeepPicture fitted(size, size, face.Channels(), face.Depth(), face.Transfer());
  switch (face.Depth()) {
    case TSampleDepth::Bits8:
      ResampleDeep<std::uint8_t>(face, fitted);
      break;
    case TSampleDepth::Bits16:
      ResampleDeep<std::uint16_t>(face, fitted);
      break;
    // Half pictures are resampled through float rows, the same as float ones.
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      ResampleDeep<float>(face, fitted);
      break;
  }
  return fitted;
}
