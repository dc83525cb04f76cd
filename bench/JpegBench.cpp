// Decoding a large colour JPEG picture through TJPEGImage into a bitmap, beside the bare
// library decoding the same bytes with the same settings into one buffer.
//
// Time: both as Google Benchmark runs in one process; their ratio is printed at the end.
// Peak memory: each way runs once more in a fresh child process (this program started again
// with --measure), which reports its peak growth (BenchSupport.h).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "pictures/Stream.h"

namespace {

constexpr int kWidth = 10240;
constexpr int kHeight = 4096;

std::filesystem::path PicturePath() {
  return RunFolder() / "cube.jpg";
}

// Smooth gradients, a grid of hard edges and a little noise: a photograph-like load on every
// stage of the decoder.
const BenchPicture kPicture{BenchPaint::Grid, kWidth, kHeight};

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  TFileStream stream(path.string());
  return stream.ReadAll();
}

// The picture as the program decodes it: loaded from the file, then copied into a bitmap.
void DecodeThroughPicture(const std::filesystem::path& path, TBitmap& bitmap) {
  TJPEGImage image;
  {
    TFileStream stream(path.string());
    image.LoadFromStream(stream);
  }
  image.AssignTo(bitmap);
}

// The bare library: the same settings, every row into one buffer of RGB samples.
// The buffer is left uninitialised, as the decoder writes every byte of it.
constexpr BareDecodeOptions kBareDecode{JCS_RGB, BareRows::Picture};

void BM_TJPEGImageIntoBitmap(benchmark::State& state) {
  for (auto _ : state) {
    TBitmap bitmap;
    DecodeThroughPicture(PicturePath(), bitmap);
    benchmark::DoNotOptimize(bitmap.Store().data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_LibraryIntoOneBuffer(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = ReadFile(PicturePath());
  for (auto _ : state) {
    BarePixels pixels = BareDecode(bytes, kBareDecode);
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The machine is shared: besides the median, the fastest repetition shows the cost with the
// least interference.
double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_TJPEGImageIntoBitmap)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryIntoOneBuffer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);

// Keeps the median and fastest times to print their ratios after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median" || run.aggregate_name == "min") {
        times[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The picture's time over the library's for one statistic; 0 when either is missing.
  double Ratio(const std::string& statistic) const {
    const auto found = times.find(statistic);
    if (found == times.end()) return 0;
    const auto picture = found->second.find("BM_TJPEGImageIntoBitmap");
    const auto library = found->second.find("BM_LibraryIntoOneBuffer");
    if (picture == found->second.end() || library == found->second.end()) return 0;
    return picture->second / library->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> times;
};

// In the child: one decode, then its peak growth.
int Measure(const std::string& way, const std::string& path) {
  const PeakGrowth growth;
  if (way == "picture") {
    TBitmap bitmap;
    DecodeThroughPicture(path, bitmap);
    benchmark::DoNotOptimize(bitmap.Store().data());
  } else {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    BarePixels pixels = BareDecode(bytes, kBareDecode);
    benchmark::DoNotOptimize(pixels.get());
  }
  growth.Print();
  return 0;
}

// The peak growth of a child doing one decode the way given, in bytes.
long long PeakGrowthBytesOf(const char* way) {
  const double mib =
      PeakGrowthMiBOfChild(std::string("--measure ") + way + " '" + PicturePath().string() + "'");
  return mib < 0 ? -1 : static_cast<long long>(mib * 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure") return Measure(argv[2], argv[3]);

  std::uintmax_t fileBytes = 0;
  {
    const std::vector<std::uint8_t> bytes = MakeLargeJpeg(kPicture);
    WriteBenchFile(PicturePath(), bytes);
    fileBytes = bytes.size();
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("time ratio, picture / library: median %.3f, fastest %.3f (goal <= 1.05)\n",
              reporter.Ratio("median"), reporter.Ratio("min"));

  const std::uint64_t bitmapBytes = TBitmap::RowLengthFor(kWidth, 24) * kHeight;
  const double budget = static_cast<double>(fileBytes + bitmapBytes) * 1.05;
  const long long picturePeak = PeakGrowthBytesOf("picture");
  const long long libraryPeak = PeakGrowthBytesOf("library");
  std::printf("file %ju bytes, decoded bitmap %ju bytes, budget (sum + 5%%) %.0f bytes\n",
              fileBytes, static_cast<std::uintmax_t>(bitmapBytes), budget);
  std::printf("peak growth, picture into bitmap: %lld bytes (%.3f of file + bitmap)\n", picturePeak,
              static_cast<double>(picturePeak) / static_cast<double>(fileBytes + bitmapBytes));
  std::printf("peak growth, bare library:        %lld bytes (%.3f of file + bitmap)\n", libraryPeak,
              static_cast<double>(libraryPeak) / static_cast<double>(fileBytes + bitmapBytes));

  benchmark::Shutdown();
  return 0;
}
