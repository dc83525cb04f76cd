#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"
#include "projection/Projection.h"
#include "projection/ReferenceProjection.h"
#include "projection/SphereSampler.h"

namespace {

constexpr int kSphereWidth = 512;
constexpr int kSphereHeight = 128;

// A complete cube picture, five faces wide and two high, filled with a pattern.
std::unique_ptr<TBitmap> MakeCube(int faceSize) {
  auto cube = MakeWhiteBitmap(5 * faceSize, 2 * faceSize);
  for (int y = 0; y < cube->Height(); ++y) {
    std::uint8_t* row = cube->MutableScanLine(y);
    for (std::size_t index = 0; index < cube->RowLength(); ++index) {
      row[index] = static_cast<std::uint8_t>(index * 7 + static_cast<std::size_t>(y) * 13);
    }
  }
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

// A filter's projection of faces of 2048 (a pattern) into a panorama of width x width / 2 on
// one thread: the projection's own time, without decoding or writing.
void BM_SampleSphere(benchmark::State& state) {
  constexpr int kFaceSize = 2048;
  const auto filter = static_cast<TSampleFilter>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = width / 2;
  const auto cube = MakeCube(kFaceSize);
  const TCubeFaces faces(*cube, WindowLayout(), kFaceSize);
  const auto sphere = MakeWhiteBitmap(width, height);
  const TSphereSampler sampler(faces, filter, width, height);
  for (auto _ : state) {
    ProjectInBands(sampler, *sphere, 1);
    benchmark::DoNotOptimize(sphere->Store().data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(FilterName(filter)));
  state.SetItemsProcessed(state.iterations() * width * height);
}

BENCHMARK(BM_SampleSphere)
    ->ArgsProduct({{static_cast<int>(TSampleFilter::Bilinear), static_cast<int>(TSampleFilter::Area)},
                   {1024, 4096}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
