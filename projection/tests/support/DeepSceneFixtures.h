#pragma once

// Scenes of any depth for the projection's tests: red, green, blue and alpha for every
// direction, in a deep picture's own scale (0 to 255 or 65535, or float light of any
// brightness), rendered directly into panoramas and face pictures, and read back as doubles.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "SceneFixtures.h"
#include "pictures/DeepPicture.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"

using DeepSample = std::array<double, 4>;
using DeepScene = std::function<DeepSample(const TDirection& unit)>;

// A value stored as the picture's samples are: integers rounded and clamped, floats as they are.
inline void SetDeepSample(TDeepPicture& picture, int x, int y, int channel, double value) {
  const std::size_t at =
      static_cast<std::size_t>(x) * static_cast<std::size_t>(picture.Channels()) +
      static_cast<std::size_t>(channel);
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      picture.Row<std::uint8_t>(y)[at] =
          static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
      return;
    case TSampleDepth::Bits16:
      picture.Row<std::uint16_t>(y)[at] =
          static_cast<std::uint16_t>(std::clamp(std::floor(value + 0.5), 0.0, 65535.0));
      return;
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      picture.Row<float>(y)[at] = static_cast<float>(value);
      return;
  }
}

inline double DeepSampleAt(const TDeepPicture& picture, int x, int y, int channel) {
  const std::size_t at =
      static_cast<std::size_t>(x) * static_cast<std::size_t>(picture.Channels()) +
      static_cast<std::size_t>(channel);
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      return picture.Row<std::uint8_t>(y)[at];
    case TSampleDepth::Bits16:
      return picture.Row<std::uint16_t>(y)[at];
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      return picture.Row<float>(y)[at];
  }
  return 0;
}

inline void SetDeepPixel(TDeepPicture& picture, int x, int y, const DeepSample& sample) {
  for (int channel = 0; channel < picture.Channels(); ++channel) {
    SetDeepSample(picture, x, y, channel, sample[static_cast<std::size_t>(channel)]);
  }
}

inline DeepSample DeepPixelAt(const TDeepPicture& picture, int x, int y) {
  DeepSample sample{};
  for (int channel = 0; channel < picture.Channels(); ++channel) {
    sample[static_cast<std::size_t>(channel)] = DeepSampleAt(picture, x, y, channel);
  }
  return sample;
}

// The scene at every pixel centre of a width x height panorama.
inline TDeepPicture RenderDeepPanorama(const DeepScene& scene, int width, int height, int channels,
                                       TSampleDepth depth) {
  TDeepPicture panorama(width, height, channels, depth);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      SetDeepPixel(
          panorama, column, row,
          scene(UnitDirection(DirectionOfPanoramaPoint({column + 0.5, row + 0.5}, width, height))));
    }
  }
  return panorama;
}

// The face picture of side faceSize, each pixel the mean of the scene over `samples` x
// `samples` points spread evenly over it (1: its centre).
inline TDeepPicture RenderDeepFace(const DeepScene& scene, TCubeFace face, int faceSize,
                                   int channels, TSampleDepth depth, int samples = 1) {
  TDeepPicture picture(faceSize, faceSize, channels, depth);
  for (int y = 0; y < faceSize; ++y) {
    for (int x = 0; x < faceSize; ++x) {
      DeepSample mean{};
      for (int j = 0; j < samples; ++j) {
        for (int i = 0; i < samples; ++i) {
          const double s = 2 * (x + (i + 0.5) / samples) / faceSize - 1;
          const double t = 2 * (y + (j + 0.5) / samples) / faceSize - 1;
          const DeepSample value = scene(UnitDirection(DirectionOfFace(face, s, t)));
          for (std::size_t channel = 0; channel < 4; ++channel) mean[channel] += value[channel];
        }
      }
      for (double& value : mean) value /= samples * samples;
      SetDeepPixel(picture, x, y, mean);
    }
  }
  return picture;
}

// The solid angle of panorama pixel row `row` of a panorama of width x height covering the
// whole sphere, for each of its pixels.
inline double PanoramaPixelSolidAngle(int row, int height, int width) {
  const double pi = std::acos(-1.0);
  const double top = pi / 2 - pi * row / height;
  const double bottom = pi / 2 - pi * (row + 1) / height;
  return (std::sin(top) - std::sin(bottom)) * 2 * pi / width;
}

// The solid angle of face pixel (x, y) of a face of side faceSize: the exact area of its square
// on the unit sphere.
inline double FacePixelSolidAngle(int x, int y, int faceSize) {
  const auto corner = [](double s, double t) {
    return std::atan2(s * t, std::sqrt(1 + s * s + t * t));
  };
  const double s0 = 2.0 * x / faceSize - 1;
  const double s1 = 2.0 * (x + 1) / faceSize - 1;
  const double t0 = 2.0 * y / faceSize - 1;
  const double t1 = 2.0 * (y + 1) / faceSize - 1;
  return corner(s1, t1) - corner(s0, t1) - corner(s1, t0) + corner(s0, t0);
}
