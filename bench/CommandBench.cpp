// The open-and-convert command from a chosen file to a closed "sphere.bmp", for a colour JPEG
// of 10240 x 4096 pixels, beside the bare library decode of the same file. The dialog is
// answered through its seam; everything after it is the command as a click runs it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Form1TestAccess.h"
#include "OffscreenApplication.h"
#include "app/Unit1.h"
#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "platform/Application.h"
#include "platform/ExtDlgs.h"

namespace {

constexpr int kWidth = 10240;
constexpr int kHeight = 4096;

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path cube;
  std::vector<std::uint8_t> bytes;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void MakeFixture() {
  Fixture& fixture = TheFixture();
  std::string pattern = (std::filesystem::temp_directory_path() / "command-bench-XXXXXX").string();
  fixture.folder = ::mkdtemp(pattern.data());
  fixture.cube = fixture.folder / "cube.jpg";
  fixture.bytes = MakeLargeJpeg({BenchPaint::Plain, kWidth, kHeight});
  WriteBenchFile(fixture.cube, fixture.bytes);
  std::printf("cube picture: %d x %d, %zu bytes\n", kWidth, kHeight, fixture.bytes.size());
}

void AnswerDialogWithTheCube() {
  TOpenPictureDialog::SetExecuteSeam([](TOpenPictureDialog& dialog) {
    dialog.SetFileName(TheFixture().cube.string());
    return true;
  });
}

// The library alone: the file's bytes in memory decoded into one buffer that is filled with
// zeros first, with the settings the program decodes with.
constexpr BareDecodeOptions kIntoZeroedBuffer{JCS_RGB, BareRows::Picture, true};

void BM_BareLibraryDecode(benchmark::State& state) {
  for (auto _ : state) {
    const BarePixels pixels = BareDecode(TheFixture().bytes, kIntoZeroedBuffer);
    if (pixels == nullptr) state.SkipWithError("decode failed");
  }
}

// The library alone while the previous picture is still held, as a command on the same picture
// holds it until the new one replaces it in the cube copy.
void BM_BareLibraryDecodeHoldingThePrevious(benchmark::State& state) {
  BarePixels previous;
  for (auto _ : state) {
    BarePixels pixels = BareDecode(TheFixture().bytes, kIntoZeroedBuffer);
    if (pixels == nullptr) state.SkipWithError("decode failed");
    previous = std::move(pixels);
  }
}

// The library alone again, into memory that nothing has touched yet (as the program's bitmaps
// get it), with the same settings and as many rows per call as the library offers.
constexpr BareDecodeOptions kIntoUntouchedBitmap{JCS_EXT_BGR, BareRows::Bitmap, false, true};

void BM_BareLibraryDecodeIntoUntouchedMemory(benchmark::State& state) {
  for (auto _ : state) {
    if (BareDecode(TheFixture().bytes, kIntoUntouchedBitmap) == nullptr) {
      state.SkipWithError("decode failed");
    }
  }
}

// The first command of a fresh window: its cube copy is resized from nothing.
void BM_FirstCommand(benchmark::State& state) {
  AnswerDialogWithTheCube();
  for (auto _ : state) {
    state.PauseTiming();
    Application.CreateForm(&Form1);
    state.ResumeTiming();
    // The handler itself, so that a failure stops the benchmark instead of waiting in a box.
    Form1->Button1Click(Form1->Button1);
    state.PauseTiming();
    Form1TestAccess::FreeBitmaps(*Form1);
    delete Form1;
    Form1 = nullptr;
    state.ResumeTiming();
  }
  if (std::filesystem::file_size(TheFixture().folder / "sphere.bmp") != 196662) {
    state.SkipWithError("no sphere.bmp");
  }
}

// A command after one on the same picture: the cube copy already has the picture's size.
void BM_RepeatedCommand(benchmark::State& state) {
  AnswerDialogWithTheCube();
  Application.CreateForm(&Form1);
  Form1->Button1Click(Form1->Button1);
  for (auto _ : state) Form1->Button1Click(Form1->Button1);
  Form1TestAccess::FreeBitmaps(*Form1);
  delete Form1;
  Form1 = nullptr;
}

// The cube copy's resize at a first command: an empty bitmap given the picture's size. Its
// white store is made at the first look; the second benchmark looks, as a failed copy would.
void BM_ResizeEmptyCubeCopy(benchmark::State& state) {
  for (auto _ : state) {
    TBitmap cube;
    cube.SetPixelFormat(TPixelFormat::pf24bit);
    cube.SetHeight(kHeight);
    cube.SetWidth(kWidth);
    benchmark::DoNotOptimize(cube.HasStore());
  }
}

void BM_ResizeEmptyCubeCopyAndLook(benchmark::State& state) {
  for (auto _ : state) {
    TBitmap cube;
    cube.SetPixelFormat(TPixelFormat::pf24bit);
    cube.SetHeight(kHeight);
    cube.SetWidth(kWidth);
    benchmark::DoNotOptimize(cube.Pixels(0, 0));
  }
}

BENCHMARK(BM_ResizeEmptyCubeCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeEmptyCubeCopyAndLook)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLibraryDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BareLibraryDecodeHoldingThePrevious)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK(BM_BareLibraryDecodeIntoUntouchedMemory)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK(BM_FirstCommand)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RepeatedCommand)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const OffscreenApplication application(argc, argv);
  RegisterJpegFormat();
  MakeFixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(TheFixture().folder);
  return 0;
}
