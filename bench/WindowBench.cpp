// The window's own costs on large pictures: one scroll step of the cube view (the exposed part
// repainted) and the open-picture dialog's preview of 10240 x 4096 colour and gray JPEG
// pictures and of a 1-bit BMP file that claims 20000 x 20000 pixels.
//
// The preview's peak memory is measured in a fresh process: the benchmark runs itself again
// with --measure=<file> --folder=<folder>, the child previews the file once and prints how far
// its peak resident set (VmHWM) rose above where it stood before.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSupport.h"
#include "JpegFixtures.h"
#include "OffscreenApplication.h"
#include "platform/PicturePreview.h"
#include "TempFolder.h"
#include "pictures/JpegReader.h"
#include "platform/Application.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"

namespace {

constexpr int kWidth = 10240;
constexpr int kHeight = 4096;

void PutLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value,
                     int count) {
  for (int index = 0; index < count; ++index) {
    bytes[offset + static_cast<std::size_t>(index)] =
        static_cast<std::uint8_t>(value >> (8 * index));
  }
}

// Headers and colour table only: the rows are missing, as in a file cut short.
std::vector<std::uint8_t> HugeOneBitBmp() {
  std::vector<std::uint8_t> bytes(62, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLittleEndian(bytes, 2, 62, 4);
  PutLittleEndian(bytes, 10, 62, 4);
  PutLittleEndian(bytes, 14, 40, 4);
  PutLittleEndian(bytes, 18, 20000, 4);
  PutLittleEndian(bytes, 22, 20000, 4);
  PutLittleEndian(bytes, 26, 1, 2);
  PutLittleEndian(bytes, 28, 1, 2);
  PutLittleEndian(bytes, 58, 0xFFFFFF, 4);
  return bytes;
}

void MakeFixtures() {
  JpegRecipe colour;
  colour.width = kWidth;
  colour.height = kHeight;
  WriteFileBytes(RunFolder() / "colour.jpg", CompressJpeg(colour));
  JpegRecipe gray = colour;
  gray.components = 1;
  WriteFileBytes(RunFolder() / "gray.jpg", CompressJpeg(gray));
  WriteFileBytes(RunFolder() / "huge.bmp", HugeOneBitBmp());
}

// Counts the paints of the cube view, so that a step that paints nothing is no figure.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The cube view as the window has it: an autosized image in a 513 x 209 scroll box. Each step
// moves the view by one wheel step and lets the exposed part repaint.
void ScrollStep(benchmark::State& state, const char* fileName) {
  TScrollBox box;
  box.resize(513, 209);
  auto* image = new TImage;
  image->SetAutoSize(true);
  box.setWidget(image);
  image->Picture().LoadFromFile((RunFolder() / fileName).string());
  box.show();
  QApplication::processEvents();
  PaintCounter counter;
  image->installEventFilter(&counter);
  QScrollBar* bar = box.verticalScrollBar();
  int direction = 1;
  for (auto _ : state) {
    if (bar->value() + bar->singleStep() > bar->maximum()) direction = -1;
    if (bar->value() - bar->singleStep() < bar->minimum()) direction = 1;
    bar->setValue(bar->value() + direction * bar->singleStep() * 3);
    QApplication::processEvents();
  }
  if (counter.paints < static_cast<int>(state.iterations())) {
    state.SkipWithError("a step painted nothing");
  }
}

void BM_ScrollStepColourJpeg(benchmark::State& state) {
  ScrollStep(state, "colour.jpg");
}
void BM_ScrollStepGrayJpeg(benchmark::State& state) {
  ScrollStep(state, "gray.jpg");
}
void BM_ScrollStepHugeOneBitBmp(benchmark::State& state) {
  ScrollStep(state, "huge.bmp");
}

constexpr QSize kPreviewBox(200, 200);

// How far one preview raises the peak of a fresh process, in MiB.
double PreviewPeakGrowthOf(const char* fileName) {
  return PeakGrowthMiBOfChild(std::string("--measure=") + fileName + " --folder='" +
                              RunFolder().string() + "'");
}

void Preview(benchmark::State& state, const char* fileName) {
  const std::string path = (RunFolder() / fileName).string();
  for (auto _ : state) {
    const TPreviewPicture preview = ReadPreviewPicture(path, kPreviewBox);
    if (preview.image.isNull()) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(preview.image.constBits());
  }
  state.counters["peak_growth_MiB"] = PreviewPeakGrowthOf(fileName);
}

void BM_PreviewColourJpeg(benchmark::State& state) {
  Preview(state, "colour.jpg");
}
void BM_PreviewGrayJpeg(benchmark::State& state) {
  Preview(state, "gray.jpg");
}
void BM_PreviewHugeOneBitBmp(benchmark::State& state) {
  Preview(state, "huge.bmp");
}

BENCHMARK(BM_ScrollStepColourJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollStepGrayJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollStepHugeOneBitBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewColourJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewGrayJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewHugeOneBitBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's side of PreviewPeakGrowthOf.
int MeasurePreview(const std::string& fileName, const std::string& folder) {
  const PeakGrowth growth;
  const TPreviewPicture preview =
      ReadPreviewPicture((std::filesystem::path(folder) / fileName).string(), kPreviewBox);
  if (preview.image.isNull()) return 1;
  growth.Print();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const OffscreenApplication application(argc, argv);
  RegisterJpegFormat();
  if (argc == 3 && std::string_view(argv[1]).starts_with("--measure=") &&
      std::string_view(argv[2]).starts_with("--folder=")) {
    return MeasurePreview(argv[1] + 10, argv[2] + 9);
  }
  MakeFixtures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
