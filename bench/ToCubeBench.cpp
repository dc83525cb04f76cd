// The converter's panorama-to-cube road beside ffmpeg's v360 filter on the same panorama, in the
// same run: a 4096 x 2048 BMP panorama of a smooth scene into six faces of 1024 in a strip of six
// (v360's c6x1 has the same faces in the same order), written as BMP. ffmpeg is run as a child
// process when it is installed; its time includes starting it and reading the file, as the
// converter's does.
//
//   build/bench/tocube_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "SceneFixtures.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"

namespace {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tocube-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    TBitmap panorama;
    RenderScenePanorama(SmoothScene, 4096, 2048, panorama);
    panorama.SaveToFile(Panorama());
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Panorama() const { return (path_ / "panorama.bmp").string(); }
  std::string Output() const { return (path_ / "faces.bmp").string(); }

 private:
  std::filesystem::path path_;
};

const BenchFolder& Folder() {
  static const BenchFolder folder;
  return folder;
}

void BM_ToCube(benchmark::State& state, const char* filter) {
  const BenchFolder& folder = Folder();
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = RunConvert({"--to-cube", "--layout", "6x1", "--face-size", "1024",
                                     "--filter", filter, "-o", folder.Output(), folder.Panorama()},
                                    out, err);
    if (exitCode != 0) state.SkipWithError(err.str().c_str());
  }
}

void BM_FfmpegV360(benchmark::State& state, const char* interpolation) {
  const BenchFolder& folder = Folder();
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const std::string command = "ffmpeg -loglevel error -y -i '" + folder.Panorama() +
                              "' -vf v360=e:c6x1:interp=" + interpolation +
                              ":w=6144:h=1024 -frames:v 1 '" + folder.Output() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

BENCHMARK_CAPTURE(BM_ToCube, nearest, "nearest")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegV360, near, "near")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToCube, bilinear, "bilinear")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegV360, line, "line")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToCube, area, "area")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
