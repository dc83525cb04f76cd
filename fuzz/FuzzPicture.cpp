// Feeds arbitrary bytes to the reader of one picture kind, chosen by the file extension that
// the build gives, and takes whatever loads down the program's whole road: drawing, the copy
// into a working bitmap, and the projection at the face size that the picture gives. For BMP
// and JPEG files the row reader of the converter's streaming road reads the same bytes and
// must fail with the same message, or hand over the same pixels, as the whole picture's road.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/Jpeg.h"
#include "pictures/PictureFormats.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"

namespace {

// Touches every byte that a picture hands to the display, so that a reader handing over a
// buffer too short shows up.
class TouchingCanvas : public TCanvas {
 public:
  void DrawBitmap(int /*left*/, int /*top*/, const TBitmap& bitmap) override {
    for (const std::uint8_t byte : bitmap.Store()) sum_ += byte;
  }
  void DrawEncodedImage(int, int, int, int, std::span<const std::uint8_t> fileBytes) override {
    for (const std::uint8_t byte : fileBytes) sum_ += byte;
  }
  void DrawSvg(int, int, int, int, std::string_view svgDocument) override {
    for (const char character : svgDocument) sum_ += static_cast<unsigned char>(character);
  }

 private:
  unsigned sum_ = 0;
};

// The cells the projection reads, for a picture whose face size is half its height.
TRowDemand CellsInUse(int width, int height) {
  const int faceSize = height / 2;
  TRowDemand demand(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    demand[static_cast<std::size_t>(y)] =
        y < faceSize ? TColumnRange{0, 3 * faceSize} : TColumnRange{2 * faceSize, width};
  }
  return demand;
}

// What the row reader made of the bytes.
struct RowReading {
  bool served = false;
  std::optional<std::string> failure;
};

// Reads the bytes with the row reader; every pixel handed over is compared with the whole
// picture's, when there is one, and a difference stops the run.
RowReading ReadRows(const std::uint8_t* data, std::size_t size, const TBitmap* whole) {
  const std::string extension = FUZZ_EXTENSION;
  RowReading reading;
  TRowDemand demand;
  const TRowVisitor compare = [whole, &demand](int y, const TBitmap& row, int firstColumn) {
    if (whole == nullptr) return;  // rows before a failure part-way
    const TColumnRange range = demand[static_cast<std::size_t>(y)];
    for (int x = range.begin; x < std::min(range.end, whole->Width()); ++x) {
      if (row.Pixels(x - firstColumn, 0) != whole->Pixels(x, y)) __builtin_trap();
    }
  };
  try {
    if (extension == "bmp") {
      TMemoryStream stream(std::span(data, size));
      TBitmapRowReader reader(stream);
      reading.served = reader.Streamable();
      demand = CellsInUse(reader.Width(), reader.Height());
      if (reading.served) reader.ReadRows(demand, compare);
    } else {
      const std::string fileName = "/tmp/cubesphere-fuzz-" + std::to_string(::getpid()) + ".jpg";
      std::ofstream(fileName, std::ios::binary)
          .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      TJPEGRowReader reader(fileName, JPEGDefaults());
      reading.served = reader.Streamable();
      demand = CellsInUse(reader.Width(), reader.Height());
      if (reading.served) reader.ReadRows(demand, compare, TJPEGSplit::Always);
    }
  } catch (const Exception& failure) {
    reading.served = true;
    reading.failure = failure.Message();
  }
  return reading;
}

// The converter's two roads on the bytes: the whole picture loaded and copied into bmCube (with
// no drawing before the copy, which would keep the rows of a decode that failed part-way), and
// the row reader.
constexpr std::int64_t kMaxComparedPixels = std::int64_t{1} << 20;

void CompareRoads(const std::uint8_t* data, std::size_t size) {
  const std::string_view extension = FUZZ_EXTENSION;
  if (extension != "bmp" && extension != "jpg") return;
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
  TMemoryStream stream(std::span(data, size));
  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  try {
    graphic->LoadFromStream(stream);
    // Comparing every pixel of a large picture would take the fuzzer's time.
    if (std::int64_t{graphic->Width()} * graphic->Height() > kMaxComparedPixels) return;
    bmCube.Assign(graphic.get());
  } catch (const Exception& failure) {
    const RowReading reading = ReadRows(data, size, nullptr);
    if (reading.served && reading.failure != failure.Message()) __builtin_trap();
    return;
  }
  if (ReadRows(data, size, &bmCube).failure) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterJpegFormat();
  CompareRoads(data, size);
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
  TMemoryStream stream(std::span(data, size));
  try {
    graphic->LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  TouchingCanvas canvas;
  try {
    graphic->Draw(canvas, 0, 0);
  } catch (const Exception&) {
  }
  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  try {
    bmCube.Assign(graphic.get());
  } catch (const Exception&) {
    return 0;
  }
  TBitmap bmSphere;
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(128);
  bmSphere.SetWidth(512);
  ProjectCubeToSphere(bmCube, bmSphere, bmCube.Height() / 2, 512, 128);
  return 0;
}
