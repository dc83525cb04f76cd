// The converter on large cube pictures, beside the bare reading of the same files, with the
// peak memory of each.
//
// Pictures: a 10240 x 4096 colour JPEG (quality 90, 4:2:0, a photo-like mix of gradients,
// waves and noise) made with the library's compressor, and a 5120 x 2048 24-bit BMP file; both
// are made once and kept in the temporary folder. For the layouts, the same six faces of 2048
// as JPEG files (quality 90, 4:2:0) in the layouts 5x2, hcross, 6x1 and as six face files,
// each converted to 512 x 128 beside the bare decode of the same file or files.
//
// Peak memory is the peak growth of a fresh process doing the work once (BenchSupport.h): the
// benchmark runs itself again with --measure=<work>.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/Picture.h"
#include "projection/CubeLayout.h"
#include "projection/LayoutPictures.h"

namespace {

constexpr int kJpegWidth = 10240;
constexpr int kJpegHeight = 4096;
constexpr int kBmpWidth = 5120;
constexpr int kBmpHeight = 2048;

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / name;
}

std::string JpegFile() {
  return TempPath("cubesphere-bench-cube-10240x4096-q90.jpg").string();
}
std::string BmpFile() {
  return TempPath("cubesphere-bench-cube-5120x2048.bmp").string();
}
std::string SphereFile() {
  return TempPath("cubesphere-bench-sphere-" + std::to_string(::getpid()) + ".bmp").string();
}

void WriteJpegFile(const std::string& fileName, const JpegRecipe& recipe) {
  WriteBenchFile(fileName, CompressJpeg(recipe));
}

void MakeJpegFile(const std::string& fileName) {
  if (std::filesystem::exists(fileName) && std::filesystem::file_size(fileName) > 0) return;
  // quality 90, 4:2:0
  WriteBenchFile(fileName, MakeLargeJpeg({BenchPaint::Photo, kJpegWidth, kJpegHeight}));
}

void MakeBmpFile(const std::string& fileName) {
  if (std::filesystem::exists(fileName) && std::filesystem::file_size(fileName) > 0) return;
  TBitmap cube;
  cube.NewStore(kBmpWidth, kBmpHeight, 24, {}, {});
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kBmpWidth) * 3);
  for (int y = 0; y < kBmpHeight; ++y) {
    PaintPhotoRow(y, kBmpWidth, kBmpHeight, rgb.data());
    std::uint8_t* line = cube.MutableScanLine(y);
    for (int x = 0; x < kBmpWidth; ++x) {
      line[3 * x] = rgb[3 * x + 2];
      line[3 * x + 1] = rgb[3 * x + 1];
      line[3 * x + 2] = rgb[3 * x];
    }
  }
  cube.SaveToFile(fileName);
}

void Convert(const std::string& cube, TConvertRoad road) {
  std::ostringstream out;
  std::ostringstream err;
  const std::string sphere = SphereFile();
  if (RunConvertBy({"-o", sphere, cube}, out, err, road) != kExitSuccess) {
    std::fprintf(stderr, "conversion failed: %s", err.str().c_str());
    std::abort();
  }
  std::filesystem::remove(sphere);
}

// The library decoding the whole picture from the file with the converter's settings
// (floating-point inverse DCT, block smoothing, fancy upsampling, 24-bit rows), each row into
// the same buffer.
void DecodeJpegToNowhere(const std::string& fileName) {
  if (BareDecode(fileName, {JCS_EXT_BGR, BareRows::OneRow}) == nullptr) std::abort();
}

// The BMP reader loading the whole picture, as the ordinary road does.
void LoadBmpWhole(const std::string& fileName) {
  TPicture picture;
  picture.LoadFromFile(fileName);
  benchmark::DoNotOptimize(picture.Graphic());
}

constexpr int kFaceSize = 2048;

// One face's pixel of the layout pictures: a photo-like pattern of its own on each face.
void PaintFacePixel(TCubeFace face, int x, int y, std::uint8_t* rgb) {
  const int index = static_cast<int>(face);
  std::uint32_t noise = static_cast<std::uint32_t>(x * 7919 + y * 104729 + index) * 2654435761u;
  noise ^= noise >> 15;
  const int grain = static_cast<int>(noise & 15) - 8;
  const double wave =
      std::sin(x * 0.011 + y * 0.005 + index) + 0.5 * std::sin(x * 0.002 - y * 0.013);
  const auto clamp = [](double value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  };
  rgb[0] = clamp(40 * index + 100 * x / kFaceSize + 40 * wave + grain);
  rgb[1] = clamp(200 - 120.0 * y / kFaceSize + 35 * wave + grain);
  rgb[2] = clamp(90 + 80 * std::sin(x * 0.004 + y * 0.003) + grain / 2);
}

std::string LayoutFile(const std::string& layout) {
  return TempPath("cubesphere-bench-faces-2048-" + (layout == "faces" ? "{face}" : layout) + ".jpg")
      .string();
}

// The six faces in the layout, as one JPEG file or (faces) six.
void MakeLayoutFiles(const TCubeLayout& layout) {
  const std::string name = LayoutFile(std::string(layout.name));
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      const std::string faceFile = FaceFileName(name, face);
      if (std::filesystem::exists(faceFile)) continue;
      JpegRecipe recipe;
      recipe.width = kFaceSize;
      recipe.height = kFaceSize;
      recipe.paint = [face](int x, int y, std::uint8_t* rgb) { PaintFacePixel(face, x, y, rgb); };
      WriteJpegFile(faceFile, recipe);
    }
    return;
  }
  if (std::filesystem::exists(name)) return;
  // Which face, and which of its pixels, each cell pixel holds.
  JpegRecipe recipe;
  recipe.width = layout.columns * kFaceSize;
  recipe.height = layout.rows * kFaceSize;
  recipe.paint = [&layout](int x, int y, std::uint8_t* rgb) {
    for (const TCubeFace face : kFacesInNameOrder) {
      const TLayoutCell& cell = layout.Cell(face);
      if (x / kFaceSize != cell.column || y / kFaceSize != cell.row) continue;
      const TCellPoint pixel = TurnOutOfCell(
          {x - cell.column * kFaceSize, y - cell.row * kFaceSize}, kFaceSize, cell.turns);
      PaintFacePixel(face, static_cast<int>(pixel.x), static_cast<int>(pixel.y), rgb);
      return;
    }
    rgb[0] = rgb[1] = rgb[2] = 0;
  };
  WriteJpegFile(name, recipe);
}

const std::vector<std::string> kBenchLayouts = {"5x2", "hcross", "6x1", "faces"};

void ConvertLayout(const std::string& layout) {
  std::ostringstream out;
  std::ostringstream err;
  const std::string sphere = SphereFile();
  if (RunConvert({"--layout", layout, "-o", sphere, LayoutFile(layout)}, out, err) !=
      kExitSuccess) {
    std::fprintf(stderr, "conversion failed: %s", err.str().c_str());
    std::abort();
  }
  std::filesystem::remove(sphere);
}

void DecodeLayout(const std::string& layout) {
  if (layout != "faces") {
    DecodeJpegToNowhere(LayoutFile(layout));
    return;
  }
  for (const TCubeFace face : kFacesInNameOrder) {
    DecodeJpegToNowhere(FaceFileName(LayoutFile(layout), face));
  }
}

const std::map<std::string, std::function<void()>>& Works() {
  static const std::map<std::string, std::function<void()>> works = {
      {"nothing", [] {}},
      {"convert-jpeg", [] { Convert(JpegFile(), TConvertRoad::Streaming); }},
      {"convert-jpeg-ordinary", [] { Convert(JpegFile(), TConvertRoad::Ordinary); }},
      {"decode-jpeg", [] { DecodeJpegToNowhere(JpegFile()); }},
      {"convert-bmp", [] { Convert(BmpFile(), TConvertRoad::Streaming); }},
      {"convert-bmp-ordinary", [] { Convert(BmpFile(), TConvertRoad::Ordinary); }},
      {"load-bmp", [] { LoadBmpWhole(BmpFile()); }},
      {"convert-5x2", [] { ConvertLayout("5x2"); }},
      {"decode-5x2", [] { DecodeLayout("5x2"); }},
      {"convert-hcross", [] { ConvertLayout("hcross"); }},
      {"decode-hcross", [] { DecodeLayout("hcross"); }},
      {"convert-6x1", [] { ConvertLayout("6x1"); }},
      {"decode-6x1", [] { DecodeLayout("6x1"); }},
      {"convert-faces", [] { ConvertLayout("faces"); }},
      {"decode-faces", [] { DecodeLayout("faces"); }},
  };
  return works;
}

void Measure(benchmark::State& state, const char* work) {
  const std::function<void()>& run = Works().at(work);
  for (auto _ : state) run();
  state.counters["peak_growth_MiB"] = PeakGrowthMiBOfChild(std::string("--measure=") + work);
}

// Wall-clock time decides (the converter may decode on two threads); the CPU time shown is
// the whole process's.
#define CONVERT_BENCHMARK(name, work)    \
  BENCHMARK_CAPTURE(Measure, name, work) \
      ->Unit(benchmark::kMillisecond)    \
      ->UseRealTime()                    \
      ->MeasureProcessCPUTime()

CONVERT_BENCHMARK(JpegConverter, "convert-jpeg");
CONVERT_BENCHMARK(JpegBareDecode, "decode-jpeg");
CONVERT_BENCHMARK(JpegConverterOrdinaryRoad, "convert-jpeg-ordinary");
CONVERT_BENCHMARK(BmpConverter, "convert-bmp");
CONVERT_BENCHMARK(BmpWholeLoad, "load-bmp");
CONVERT_BENCHMARK(BmpConverterOrdinaryRoad, "convert-bmp-ordinary");
CONVERT_BENCHMARK(Faces2048In5x2Converter, "convert-5x2");
CONVERT_BENCHMARK(Faces2048In5x2BareDecode, "decode-5x2");
CONVERT_BENCHMARK(Faces2048InHcrossConverter, "convert-hcross");
CONVERT_BENCHMARK(Faces2048InHcrossBareDecode, "decode-hcross");
CONVERT_BENCHMARK(Faces2048In6x1Converter, "convert-6x1");
CONVERT_BENCHMARK(Faces2048In6x1BareDecode, "decode-6x1");
CONVERT_BENCHMARK(Faces2048AsSixFilesConverter, "convert-faces");
CONVERT_BENCHMARK(Faces2048AsSixFilesBareDecode, "decode-faces");

}  // namespace

int main(int argc, char** argv) {
  MakeJpegFile(JpegFile());
  MakeBmpFile(BmpFile());
  for (const std::string& layout : kBenchLayouts) MakeLayoutFiles(*LayoutNamed(layout));
  if (argc == 2 && std::strncmp(argv[1], "--measure=", 10) == 0) {
    const auto work = Works().find(argv[1] + 10);
    if (work == Works().end()) return 2;
    const PeakGrowth growth;
    work->second();
    growth.Print();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
