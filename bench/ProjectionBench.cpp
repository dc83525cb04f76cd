#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ReferenceProjection.h"
#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"
#include "projection/CubeLayout.h"
#include "projection/Projection.h"
#include "projection/SphereSampler.h"

namespace {

constexpr int kSphereWidth = 512;
constexpr int kSphereHeight = 128;

void FillWithPattern(TBitmap& picture) {
  const std::size_t rowLength = picture.RowLength();
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* row = picture.MutableScanLine(y);
    for (std::size_t index = 0; index < rowLength; ++index) {
      row[index] = static_cast<std::uint8_t>(index * 7 + static_cast<std::size_t>(y) * 13);
    }
  }
}

// A complete cube picture, five faces wide and two high, filled with a pattern.
std::unique_ptr<TBitmap> MakeCube(int faceSize) {
  auto cube = MakeWhiteBitmap(5 * faceSize, 2 * faceSize);
  FillWithPattern(*cube);
  return cube;
}

template <void (*Project)(const TBitmap&, TBitmap&, int, int, int)>
void ProjectionBench(benchmark::State& state) {
  const int faceSize = static_cast<int>(state.range(0));
  const auto cube = MakeCube(faceSize);
  const auto sphere = MakeWhiteBitmap(kSphereWidth, kSphereHeight);
  for (auto _ : state) {
    Project(*cube, *sphere, faceSize, kSphereWidth, kSphereHeight);
    benchmark::DoNotOptimize(sphere->Store().data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSphereWidth * kSphereHeight);
}

void BM_ProjectPlain(benchmark::State& state) {
  ProjectionBench<ProjectCubeToSpherePlain>(state);
}
void BM_ProjectTuned(benchmark::State& state) {
  ProjectionBench<ProjectCubeToSphere>(state);
}

BENCHMARK(BM_ProjectPlain)->Arg(128)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectTuned)->Arg(128)->Arg(2048)->Unit(benchmark::kMillisecond);

// A filter's projection of faces of 2048 (a pattern) in a layout (5x2, whose cells turn three
// faces, or 6x1, whose cells turn none) into a panorama of width x width / 2 on one thread:
// the projection's own time, without decoding or writing.
void BM_SampleSphere(benchmark::State& state) {
  constexpr int kFaceSize = 2048;
  const auto filter = static_cast<TSampleFilter>(state.range(0));
  const TCubeLayout& layout = CubeLayouts()[static_cast<std::size_t>(state.range(1))];
  const int width = static_cast<int>(state.range(2));
  const int height = width / 2;
  const auto cube = MakeWhiteBitmap(layout.columns * kFaceSize, layout.rows * kFaceSize);
  FillWithPattern(*cube);
  const TCubeFaces faces(*cube, layout, kFaceSize);
  const auto sphere = MakeWhiteBitmap(width, height);
  const TSphereSampler sampler(faces, filter, width, height);
  for (auto _ : state) {
    ProjectInBands(sampler, *sphere, 1);
    benchmark::DoNotOptimize(sphere->Store().data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(FilterName(filter)) + " " + std::string(layout.name));
  state.SetItemsProcessed(state.iterations() * width * height);
}

// The layouts by their index in CubeLayouts().
constexpr int kWindowLayout = 0;
constexpr int kStripLayout = 3;

BENCHMARK(BM_SampleSphere)
    ->ArgsProduct({{static_cast<int>(TSampleFilter::Bilinear),
                    static_cast<int>(TSampleFilter::Area)},
                   {kWindowLayout, kStripLayout},
                   {1024, 4096}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
