// Reading and writing a Radiance picture of 4096 x 2048: our reader beside stb_image's and
// ImageMagick's (convert, a child process, timed whole; its time for a picture of one pixel is
// printed beside, the cost of starting it), and our writer on one thread and on all.
//
// The picture: the photo-like scene of the JPEG benchmarks taken to linear light, with a sun
// 30,000 times brighter than white; its fine noise leaves the run-length encoding little to
// find, as in a photographed sky. ImageMagick's own file of the same picture (run-length
// encoded by its writer, the sun clamped to 1) is read too.

#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DeepFiles.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Stream.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 2048;

std::filesystem::path OursPath() {
  return RunFolder() / "ours.hdr";
}
std::filesystem::path ImageMagicksPath() {
  return RunFolder() / "imagemagick.hdr";
}

const TDeepFormat& Hdr() {
  return *DeepFormatNamed("hdr");
}

TDeepPicture Scene() {
  TDeepPicture scene(kWidth, kHeight, 3, TSampleDepth::Float, TTransfer::Linear);
  std::vector<std::uint8_t> rgb(3 * std::size_t(kWidth));
  for (int y = 0; y < kHeight; ++y) {
    PaintPhotoRow(y, kWidth, kHeight, rgb.data());
    const std::span<float> row = scene.Row<float>(y);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = SrgbToLinear(rgb[i] / 255.0F);
    const int dy = y - kHeight / 4;
    for (int x = kWidth / 3 - 40; x < kWidth / 3 + 40; ++x) {
      const int dx = x - kWidth / 3;
      if (dx * dx + dy * dy < 40 * 40) std::fill_n(&row[3 * std::size_t(x)], 3, 30000.0F);
    }
  }
  return scene;
}

std::vector<std::uint8_t> Written(const TDeepPicture& picture, int threads) {
  TDeepWriteOptions options;
  options.threads = threads;
  return WriteDeep(Hdr(), picture, options);
}

void BM_OurRead(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    TFileStream file(path.string());
    const TDeepPicture picture = Hdr().read(file);
    benchmark::DoNotOptimize(picture.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_StbRead(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    int width = 0;
    int height = 0;
    int channels = 0;
    float* samples = stbi_loadf(path.c_str(), &width, &height, &channels, 3);
    benchmark::DoNotOptimize(samples);
    stbi_image_free(samples);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_OurWrite(benchmark::State& state) {
  static const TDeepPicture scene = Scene();
  const int threads = int(state.range(0));
  for (auto _ : state) {
    const std::vector<std::uint8_t> bytes = Written(scene, threads);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// The fastest of `runs` runs of the command, in seconds.
double FastestRun(const std::string& command, int runs) {
  double fastest = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    fastest = std::min(
        fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  {
    const std::vector<std::uint8_t> bytes = Written(Scene(), 0);
    WriteBenchFile(OursPath(), bytes);
    std::printf("our file: %zu bytes (%.2f of flat RGBE)\n", bytes.size(),
                double(bytes.size()) / (4.0 * kWidth * kHeight));
  }
  const std::string made = "convert '" + OursPath().string() + "' '" + ImageMagicksPath().string() +
                           "' && convert -size 1x1 xc:gray '" +
                           (RunFolder() / "pixel.hdr").string() + "'";
  const bool imageMagick = std::system(made.c_str()) == 0;
  if (imageMagick)
    std::printf("ImageMagick's file: %ju bytes\n",
                std::uintmax_t(std::filesystem::file_size(ImageMagicksPath())));

  for (const auto& [name, path] :
       {std::pair{"ours", OursPath()}, {"imagemagick", ImageMagicksPath()}}) {
    if (!imageMagick && std::string(name) == "imagemagick") continue;
    benchmark::RegisterBenchmark((std::string("BM_OurRead/") + name).c_str(), BM_OurRead, path)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ComputeStatistics("min", Fastest)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_StbRead/") + name).c_str(), BM_StbRead, path)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ComputeStatistics("min", Fastest)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("BM_OurWrite", BM_OurWrite)
      ->Arg(1)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ComputeStatistics("min", Fastest)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (imageMagick) {
    for (const auto& [name, path] : {std::pair{"ours", OursPath()},
                                     {"imagemagick", ImageMagicksPath()},
                                     {"one pixel", RunFolder() / "pixel.hdr"}}) {
      const double seconds = FastestRun("convert '" + path.string() + "' null:", 5);
      std::printf("ImageMagick convert %s null: fastest of 5 %.3f s\n", name, seconds);
    }
  }
  return 0;
}
