#pragma once

// The arithmetic of face samples of every stored type: their values as floats, weighted sums of
// pixels (colour weighted by alpha where there is alpha, so that a transparent pixel gives no
// colour to its neighbours), the sums stored back as samples, and means of blocks of pixels.
// Internal to the projection library.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "projection/CubeFaces.h"

// Every kind of faces the library is built for, as X(type, channels).
#define CUBESPHERE_FOR_EACH_FACE_KIND(X) \
  X(std::uint8_t, 3)                     \
  X(std::uint8_t, 4)                     \
  X(std::uint16_t, 3)                    \
  X(std::uint16_t, 4)                    \
  X(float, 3)                            \
  X(float, 4)
// The faces read as linear light, which nearest and bilinear read (the area filter's means of
// blocks are made of other faces).
#define CUBESPHERE_FOR_EACH_LINEAR_FACE_KIND(X) \
  X(TLinearLight8, 3)                           \
  X(TLinearLight8, 4)                           \
  X(TLinearLight16, 3)                          \
  X(TLinearLight16, 4)

// Each byte's value as a float, read from memory at less cost than converted.
inline constexpr std::array<float, 256> kByteValues = [] {
  std::array<float, 256> values{};
  for (std::size_t value = 0; value < values.size(); ++value) {
    values[value] = static_cast<float>(value);
  }
  return values;
}();

inline float SampleValue(std::uint8_t sample) {
  return kByteValues[sample];
}
inline float SampleValue(std::uint16_t sample) {
  return static_cast<float>(sample);
}
inline float SampleValue(float sample) {
  return sample;
}

// The linear light of each value of 8 or 16 bits, as the sRGB curve decodes its fraction of
// the full value: the very floats that converting the samples to linear float gives.
template <class TInteger>
const float* LinearLightOfValues() {
  static const std::vector<float> table = [] {
    constexpr std::size_t kValues = std::size_t{std::numeric_limits<TInteger>::max()} + 1;
    const auto full = static_cast<float>(std::numeric_limits<TInteger>::max());
    std::vector<float> values(kValues);
    for (std::size_t value = 0; value < kValues; ++value) {
      values[value] = SrgbToLinear(static_cast<float>(value) / full);
    }
    return values;
  }();
  return table.data();
}
template <class TInteger>
float SampleValue(TLinearLightOf<TInteger> sample) {
  return LinearLightOfValues<TInteger>()[sample.encoded];
}

// An alpha sample's value: as its colour's, but of linear light, its fraction of the full
// value, never curved.
template <class T>
float AlphaValue(T sample) {
  return SampleValue(sample);
}
template <class TInteger>
float AlphaValue(TLinearLightOf<TInteger> sample) {
  return static_cast<float>(sample.encoded) /
         static_cast<float>(std::numeric_limits<TInteger>::max());
}

// A face pixel as the samples it is sampled into: copied, or for linear light decoded.
template <class T, int C>
void CopyPixel(const T* pixel, TSampledOf<T>* target) {
  if constexpr (kReadAsLinearLight<T>) {
    for (std::size_t channel = 0; channel < 3; ++channel)
      target[channel] = SampleValue(pixel[channel]);
    if constexpr (C == 4) target[3] = AlphaValue(pixel[3]);
  } else {
    std::memcpy(target, pixel, sizeof(T) * C);
  }
}

// A weighted sum of pixels of C channels. With alpha (C = 4) the colour channels hold the sum of
// weight x alpha x colour and the last the sum of weight x alpha: sums of such sums, weighted,
// stay so.
template <int C>
struct TSampleSum {
  std::array<float, C> value{};

  template <class T>
  void Add(const T* pixel, float weight) {
    if constexpr (C == 3) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        value[channel] += weight * SampleValue(pixel[channel]);
      }
    } else {
      const float covered = weight * AlphaValue(pixel[3]);
      for (std::size_t channel = 0; channel < 3; ++channel) {
        value[channel] += covered * SampleValue(pixel[channel]);
      }
      value[3] += covered;
    }
  }
  void Add(const TSampleSum& other, float weight) {
    for (std::size_t channel = 0; channel < C; ++channel) {
      value[channel] += weight * other.value[channel];
    }
  }
};

// A value rounded to the nearest sample of an integer type, clamped to its range; float kept.
template <class T>
T RoundedSample(float value) {
  if constexpr (std::is_same_v<T, float>) {
    return value;
  } else {
    // Truncation rounds down from 0 on; std::floor is a library call on the baseline x86-64
    // instruction set.
    constexpr auto kFull = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(value + 0.5f, 0.0f, kFull));
  }
}

// Stores sum x scale, where scale is 1 over the sum's total weight. With alpha, the colour is
// the sum's colour over its alpha (0 where nothing covers the pixel).
template <class T, int C>
void StoreSum(const TSampleSum<C>& sum, float scale, T* target) {
  if constexpr (C == 3) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      target[channel] = RoundedSample<T>(sum.value[channel] * scale);
    }
  } else {
    const float alpha = sum.value[3];
    const float colourScale = alpha > 0 ? 1 / alpha : 0.0f;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      target[channel] = RoundedSample<T>(sum.value[channel] * colourScale);
    }
    target[3] = RoundedSample<T>(alpha * scale);
  }
}

// The mean of a block of pixels: integers summed exactly and rounded half up, floats summed in
// double. With alpha, the colour is weighted by alpha.
template <class T, int C>
class TBlockMean {
 public:
  void Add(const T* pixel) {
    if constexpr (C == 3) {
      for (std::size_t channel = 0; channel < 3; ++channel) sums_[channel] += pixel[channel];
    } else {
      const TSum alpha = pixel[3];
      for (std::size_t channel = 0; channel < 3; ++channel) {
        sums_[channel] += alpha * pixel[channel];
      }
      sums_[3] += alpha;
    }
  }
  void Store(std::uint64_t count, T* target) const {
    const auto divided = [](TSum sum, TSum by) {
      if constexpr (std::is_same_v<T, float>) {
        return static_cast<T>(sum / by);
      } else {
        return static_cast<T>((sum + by / 2) / by);
      }
    };
    const auto total = static_cast<TSum>(count);
    if constexpr (C == 3) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        target[channel] = divided(sums_[channel], total);
      }
    } else {
      const TSum alpha = sums_[3];
      for (std::size_t channel = 0; channel < 3; ++channel) {
        target[channel] = alpha > 0 ? divided(sums_[channel], alpha) : T{};
      }
      target[3] = divided(alpha, total);
    }
  }

 private:
  using TSum = std::conditional_t<std::is_same_v<T, float>, double, std::uint64_t>;
  std::array<TSum, C> sums_{};
};
