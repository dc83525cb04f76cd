// The sampler's kernels on their own: each filter (nearest by the cube map's exact geometry,
// bilinear, area) of each depth (8-bit bitmaps, 16-bit and float deep pictures) from a 6x1 strip
// of faces of 2048 into panoramas of 4096 x 2048 and 8192 x 4096, on one thread, without
// reading or writing files. Reports the processor time per panorama pixel (cpu_per_pixel). Each
// panorama is made once before it is timed, so that the system has given its pages.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"
#include "projection/CubeLayout.h"
#include "projection/SphereSampler.h"

namespace {

constexpr int kFaceSize = 2048;
// The 6x1 strip, by its index in CubeLayouts().
constexpr std::size_t kStripLayout = 3;

// A pattern with detail at every scale, so that no two neighbouring face pixels are alike.
std::uint32_t PatternValue(std::size_t index, int y) {
  return static_cast<std::uint32_t>(index * 7 + static_cast<std::size_t>(y) * 13 +
                                    ((index >> 6) ^ static_cast<std::size_t>(y >> 5)) * 29);
}

std::unique_ptr<TBitmap> MakeBitmapStrip() {
  auto strip = MakeWhiteBitmap(6 * kFaceSize, kFaceSize);
  for (int y = 0; y < strip->Height(); ++y) {
    std::uint8_t* row = strip->MutableScanLine(y);
    for (std::size_t index = 0; index < strip->RowLength(); ++index) {
      row[index] = static_cast<std::uint8_t>(PatternValue(index, y));
    }
  }
  return strip;
}

template <class T>
TDeepPicture MakeDeepStrip() {
  constexpr TSampleDepth depth = kStoredDepth<T>;
  TDeepPicture strip(6 * kFaceSize, kFaceSize, 3, depth);
  for (int y = 0; y < strip.Height(); ++y) {
    const std::span<T> row = strip.Row<T>(y);
    for (std::size_t index = 0; index < row.size(); ++index) {
      const std::uint32_t value = PatternValue(index, y);
      if constexpr (std::is_same_v<T, float>) {
        row[index] = static_cast<float>(value & 0xFFFF) / 4096.0f;
      } else {
        row[index] = static_cast<T>(value * 251);
      }
    }
  }
  return strip;
}

void Report(benchmark::State& state, TSampleFilter filter, const char* depth, int width,
            int height) {
  state.SetLabel(std::string(FilterName(filter)) + " " + depth);
  state.counters["cpu_per_pixel"] = benchmark::Counter(
      static_cast<double>(width) * height,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

TSampleFilter FilterOf(benchmark::State& state) {
  return static_cast<TSampleFilter>(state.range(0));
}

void BM_Kernel8(benchmark::State& state) {
  const TSampleFilter filter = FilterOf(state);
  const int width = static_cast<int>(state.range(1));
  const int height = width / 2;
  const auto strip = MakeBitmapStrip();
  const TCubeFaces faces(*strip, CubeLayouts()[kStripLayout], kFaceSize);
  const TSphereSampler sampler(faces, filter, WholePanorama(width, height), TRotation{},
                               TNearestGeometry::Exact);
  const auto sphere = MakeWhiteBitmap(width, height);
  ProjectInBands(sampler, *sphere, 1);
  for (auto _ : state) {
    ProjectInBands(sampler, *sphere, 1);
    benchmark::DoNotOptimize(sphere->Store().data());
    benchmark::ClobberMemory();
  }
  Report(state, filter, "8-bit", width, height);
}

template <class T>
void BM_KernelDeep(benchmark::State& state) {
  const TSampleFilter filter = FilterOf(state);
  const int width = static_cast<int>(state.range(1));
  const int height = width / 2;
  const TDeepPicture strip = MakeDeepStrip<T>();
  const TCubeFacesOf<T, 3> faces(strip, CubeLayouts()[kStripLayout], kFaceSize);
  const TSphereSamplerOf<T, 3> sampler(faces, filter, WholePanorama(width, height), TRotation{},
                                       TNearestGeometry::Exact);
  TDeepPicture sphere(width, height, 3, kStoredDepth<T>);
  ProjectInBands(sampler, sphere, 1);
  for (auto _ : state) {
    ProjectInBands(sampler, sphere, 1);
    benchmark::DoNotOptimize(sphere.Bytes().data());
    benchmark::ClobberMemory();
  }
  Report(state, filter, std::is_same_v<T, float> ? "float" : "16-bit", width, height);
}

void KernelArguments(benchmark::internal::Benchmark* bench) {
  bench
      ->ArgsProduct(
          {{static_cast<int>(TSampleFilter::Nearest), static_cast<int>(TSampleFilter::Bilinear),
            static_cast<int>(TSampleFilter::Area)},
           {4096, 8192}})
      ->ArgNames({"filter", "width"})
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime();
}

BENCHMARK(BM_Kernel8)->Apply(KernelArguments);
BENCHMARK(BM_KernelDeep<std::uint16_t>)->Apply(KernelArguments);
BENCHMARK(BM_KernelDeep<float>)->Apply(KernelArguments);

}  // namespace

BENCHMARK_MAIN();
