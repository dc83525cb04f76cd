/*
 * Scales a 24-bit picture to a square in two passes, since the area filter's weights split into a
 * part across and a part down. Footprints works out, once for each axis, which source pixels an
 * output pixel covers and with what weight. ResampleByArea applies the weights across to the
 * source rows, then the weights down to the narrowed rows. The values between the passes stay
 * doubles, so that rounding happens only once, at the end.
 */
#include "FitFaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // The pixel that starts exactly at `end` is left out, and the bound keeps a rounded-up `end`
    // from reaching past the source. With 5 pixels made into 2 the scale is 2.5: k = 0 takes
    // pixels 0 to 2 with weights 0.4, 0.4 and 0.2, k = 1 pixels 2 to 4 with 0.2, 0.4 and 0.4.
    const int last = std::min(length - 1, static_cast<int>(std::ceil(end)) - 1);
    for (int pixel = footprint.first; pixel <= last; ++pixel) {
      const double covered =
          std::min(end, pixel + 1.0) - std::max(begin, static_cast<double>(pixel));
      footprint.weights.push_back(covered / scale);
    }
  }
  return footprints;
}

}  // namespace

void ResampleByArea(const TBitmap& face, int size, TBitmap& fitted) {
  const int width = face.Width();
  const int height = face.Height();
  const std::vector<TFootprint> across = Footprints(width, size);
  const std::vector<TFootprint> down = Footprints(height, size);
  // Each source row resampled across first, then the rows down.
  std::vector<double> narrowed(static_cast<std::size_t>(height) * static_cast<std::size_t>(size) *
                               3);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = face.ScanLine(y);
    double* target = narrowed.data() + static_cast<std::size_t>(y) * size * 3;
    for (int x = 0; x < size; ++x) {
      const TFootprint& footprint = across[static_cast<std::size_t>(x)];
      for (std::size_t tap = 0; tap < footprint.weights.size(); ++tap) {
        const std::uint8_t* pixel = row + (static_cast<std::size_t>(footprint.first) + tap) * 3;
        for (int channel = 0; channel < 3; ++channel) {
          target[x * 3 + channel] += footprint.weights[tap] * pixel[channel];
        }
      }
    }
  }
  fitted.NewStore(size, size, 24, {}, {});
  for (int y = 0; y < size; ++y) {
    const TFootprint& footprint = down[static_cast<std::size_t>(y)];
    std::uint8_t* row = fitted.MutableScanLine(y);
    for (int x = 0; x < size * 3; ++x) {
      double sum = 0;
      for (std::size_t tap = 0; tap < footprint.weights.size(); ++tap) {
        sum += footprint.weights[tap] *
               narrowed[(static_cast<std::size_t>(footprint.first) + tap) * size * 3 +
                        static_cast<std::size_t>(x)];
      }
      // The weights sum to 1 only up to rounding, so the sum is clamped to a byte's range.
      row[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
}
