#pragma once

// Synthetic scenes for projection tests: a colour for every direction, rendered directly into a
// panorama or into face pictures from the geometry of Panorama.h and CubeLayout.h.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "pictures/Bitmap.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"

struct SceneColour {
  double red = 0;
  double green = 0;
  double blue = 0;
};

using Scene = std::function<SceneColour(const TDirection& unit)>;

inline TDirection UnitDirection(TDirection direction) {
  const double length =
      std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  return {direction.x / length, direction.y / length, direction.z / length};
}

// Slow waves across the sphere, different in each channel.
inline SceneColour SmoothScene(const TDirection& unit) {
  return {127.5 + 120 * std::sin(1.7 * unit.x + 0.4),
          127.5 + 120 * std::sin(2.1 * unit.y + 0.9 * unit.z),
          127.5 + 120 * std::cos(1.5 * unit.z - 0.8 * unit.x)};
}

// Each channel one axis of the direction: any face turned or mirrored changes some colour by
// much.
inline SceneColour AxesScene(const TDirection& unit) {
  return {127.5 * (1 + unit.x), 127.5 * (1 + unit.y), 127.5 * (1 + unit.z)};
}

// Detail down to `cells` per radian: hard-edged checkers of 10 degrees over the smooth scene,
// and noise of up to 64 levels constant on each cell of a grid of that pitch in space (a hash
// of the cell). With a few cells to a pixel it is as busy as noise of a pixel's own.
inline Scene DetailedScene(double cells) {
  return [cells](const TDirection& unit) {
    const double longitude = std::atan2(unit.x, unit.z);
    const double latitude = std::asin(std::clamp(unit.y, -1.0, 1.0));
    const double checker =
        std::sin(18 * longitude) * std::sin(18 * latitude + 0.3) > 0 ? 40.0 : -40.0;
    std::uint64_t hash = 0x9e3779b97f4a7c15;
    for (const double axis : {unit.x, unit.y, unit.z}) {
      hash = (hash ^ static_cast<std::uint64_t>(std::floor(axis * cells) + (1 << 30))) *
             0xbf58476d1ce4e5b9;
      hash ^= hash >> 31;
    }
    const auto noise = [&hash](int shift) {
      return static_cast<double>((hash >> shift) & 0xff) / 255 * 128 - 64;
    };
    const SceneColour smooth = SmoothScene(unit);
    return SceneColour{0.5 * smooth.red + 64 + checker + noise(8),
                       0.5 * smooth.green + 64 - checker + noise(24),
                       0.5 * smooth.blue + 64 + noise(40)};
  };
}

inline std::uint8_t SceneChannel(double value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

inline void SetScenePixel(std::uint8_t* bgr, const SceneColour& colour) {
  bgr[0] = SceneChannel(colour.blue);
  bgr[1] = SceneChannel(colour.green);
  bgr[2] = SceneChannel(colour.red);
}

// The scene at every pixel centre of a width x height panorama, 24-bit.
inline void RenderScenePanorama(const Scene& scene, int width, int height, TBitmap& panorama) {
  panorama.NewStore(width, height, 24, {}, {});
  for (int row = 0; row < height; ++row) {
    std::uint8_t* pixels = panorama.MutableScanLine(row);
    for (int column = 0; column < width; ++column) {
      const TDirection direction =
          DirectionOfPanoramaPoint({column + 0.5, row + 0.5}, width, height);
      SetScenePixel(pixels + 3 * column, scene(UnitDirection(direction)));
    }
  }
}

// The scene at every pixel centre of a face picture of side faceSize, 24-bit.
inline void RenderSceneFace(const Scene& scene, TCubeFace face, int faceSize, TBitmap& picture) {
  picture.NewStore(faceSize, faceSize, 24, {}, {});
  for (int y = 0; y < faceSize; ++y) {
    std::uint8_t* pixels = picture.MutableScanLine(y);
    for (int x = 0; x < faceSize; ++x) {
      const double s = 2 * (x + 0.5) / faceSize - 1;
      const double t = 2 * (y + 0.5) / faceSize - 1;
      SetScenePixel(pixels + 3 * x, scene(UnitDirection(DirectionOfFace(face, s, t))));
    }
  }
}

// Peak signal-to-noise ratio in dB of two 24-bit bitmaps of one size, over all channels.
inline double PeakSignalToNoise(const TBitmap& first, const TBitmap& second) {
  double squares = 0;
  for (int row = 0; row < first.Height(); ++row) {
    const std::uint8_t* a = first.ScanLine(row);
    const std::uint8_t* b = second.ScanLine(row);
    for (int index = 0; index < 3 * first.Width(); ++index) {
      const int difference = a[index] - b[index];
      squares += static_cast<double>(difference * difference);
    }
  }
  const double mean = squares / (3.0 * first.Width() * first.Height());
  return mean == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mean);
}
