// Feeds arbitrary bytes to the reader of one picture kind, chosen by the file extension that
// the build gives, and takes whatever loads down the program's whole road: drawing, the copy
// into a working bitmap, and the projection at the face size that the picture gives.
//
// Besides the sanitizers' findings it stops on broken promises of the readers: a failure of a
// kind or with a message that the picture kind does not have, a failed load that changed the
// picture it was loaded into, a drawing that failed where only a JPEG decode may fail.
//
// The input's length picks the display: odd lengths run as on a display of 8 bits per pixel
// (JPEG pictures quantized into a palette), even ones on a display of 32 bits (run-length-
// encoded bitmaps expanded into 32-bit pixels).
//
// For BMP and JPEG files the row reader of the converter's streaming road reads the same bytes
// and must fail with the same message, or hand over the same pixels, as the whole picture's road.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BmpFixtures.h"
#include "JpegFixtures.h"
#include "MetafileFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/Icon.h"
#include "pictures/Jpeg.h"
#include "pictures/Metafile.h"
#include "pictures/PictureFormats.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A JPEG picture's decoding time grows with its area, not with its file size: a few bytes of
// header can ask for minutes of work. Larger pictures are loaded but not decoded here; the
// bound of the bitmap store itself is checked by the ordinary tests.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 22;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "broken promise: %s: %s\n", what, detail.c_str());
  std::abort();
}

// Checks the first bytes and the last of every row, and the store's own ends, so that a store
// shorter than its rows shows up under the address sanitizer.
class TouchingCanvas : public TCanvas {
 public:
  void DrawBitmap(int /*left*/, int /*top*/, const TBitmap& bitmap) override {
    const std::span<const std::uint8_t> store = bitmap.Store();
    if (store.empty()) return;
    sum_ += store.front() + store.back();
    const std::size_t rowLength = bitmap.RowLength();
    if (store.size() != rowLength * static_cast<std::size_t>(bitmap.Height())) {
      Broken("bitmap store", "size differs from its rows");
    }
    for (const int y : {0, bitmap.Height() - 1}) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      sum_ += row[0] + row[rowLength - 1];
    }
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

bool IsJpegMessage(const std::string& message) {
  constexpr std::string_view kPrefix = "JPEG error #";
  if (message.size() <= kPrefix.size() || message.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  return message.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

// The failures that loading a picture of this kind may raise.
void CheckLoadFailure(const TGraphic& graphic, const Exception& failure) {
  const std::string& message = failure.Message();
  const std::string_view kind = graphic.ClassName();
  bool expected = false;
  if (dynamic_cast<const EOutOfResources*>(&failure) != nullptr) {
    expected = message == "Out of system resources";
  } else if (dynamic_cast<const EReadError*>(&failure) != nullptr) {
    expected = kind != "TJPEGImage" && message == kStreamReadError;
  } else if (dynamic_cast<const EJPEG*>(&failure) != nullptr) {
    expected = kind == "TJPEGImage" && IsJpegMessage(message);
  } else if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr) {
    expected = (kind == "TBitmap" && message == kBitmapNotValid) ||
               (kind == "TIcon" && message == "Icon image is not valid") ||
               (kind == "TMetafile" && message == "Metafile is not valid");
  }
  if (!expected) Broken("load failure", std::string(kind) + ": " + message);
}

// Decoding is the one thing after a load that may fail, and only for a JPEG picture.
void CheckDecodeFailure(const TGraphic& graphic, const Exception& failure) {
  const bool jpeg = std::string_view(graphic.ClassName()) == "TJPEGImage";
  const bool decodeFailure =
      (dynamic_cast<const EJPEG*>(&failure) != nullptr && IsJpegMessage(failure.Message())) ||
      dynamic_cast<const EOutOfResources*>(&failure) != nullptr;
  if (!jpeg || !decodeFailure) {
    Broken("drawing or copy", std::string(graphic.ClassName()) + ": " + failure.Message());
  }
}

// What a picture holds, to tell whether a failed load left it alone.
struct Snapshot {
  int width = 0;
  int height = 0;
  const void* data = nullptr;
  std::size_t size = 0;
  int detail = 0;

  bool operator==(const Snapshot&) const = default;

  static Snapshot Of(const TGraphic& graphic) {
    Snapshot snapshot{graphic.Width(), graphic.Height()};
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
      snapshot.data = bitmap->Store().data();
      snapshot.size = bitmap->Store().size();
      snapshot.detail = bitmap->BitsPerPixel();
    } else if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&graphic)) {
      snapshot.data = jpeg->Bytes().data();
      snapshot.size = jpeg->Bytes().size();
      snapshot.detail = jpeg->Grayscale() ? 1 : 0;
    } else if (const auto* icon = dynamic_cast<const TIcon*>(&graphic)) {
      snapshot.data = icon->Bytes().data();
      snapshot.size = icon->Bytes().size();
    } else if (const auto* metafile = dynamic_cast<const TMetafile*>(&graphic)) {
      snapshot.size = static_cast<std::size_t>(metafile->MMWidth());
      snapshot.detail = metafile->MMHeight() * 2 + (metafile->Enhanced() ? 1 : 0);
    }
    return snapshot;
  }
};

// A valid picture of the target's kind, which each input is then loaded over.
Bytes EarlierPicture() {
  const std::string_view extension = FUZZ_EXTENSION;
  if (extension == "bmp") {
    bmp_fixtures::BmpFile file;
    file.width = 2;
    file.height = 2;
    file.pixels.assign(16, 0x80);
    return bmp_fixtures::WriteBmp(file);
  }
  if (extension == "jpg") {
    JpegRecipe recipe;
    recipe.width = 9;
    recipe.height = 7;
    return CompressJpeg(recipe);
  }
  if (extension == "ico") return metafile_fixtures::IconFile(1);
  if (extension == "emf") return metafile_fixtures::EnhancedMetafile();
  return metafile_fixtures::PlaceableMetafile();
}

void UseDisplay(bool lowColour) {
  TDisplayTraits display;
  display.bitsPerPixel = lowColour ? 8 : 32;
  SetDisplay(display);
  JPEGDefaults().pixelFormat = lowColour ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
}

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
    const std::unique_ptr<TGraphic> kind = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
    TMemoryStream file(std::span(data, size));
    const std::unique_ptr<TRowReader> reader = OpenRowReader(*kind, file);
    reading.served = reader != nullptr;
    if (reader) {
      demand = CellsInUse(reader->Width(), reader->Height());
      // The second decompressor's band is what a JPEG file of converter size takes.
      if (auto* jpeg = dynamic_cast<TJPEGRowReader*>(reader.get())) {
        jpeg->ReadRows(demand, compare, TJPEGSplit::Always);
      } else {
        reader->ReadRows(demand, compare);
      }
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
  static const Bytes earlier = [] {
    RegisterJpegFormat();
    return EarlierPicture();
  }();
  UseDisplay(size % 2 != 0);
  CompareRoads(data, size);

  std::unique_ptr<TGraphic> graphic = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
  TMemoryStream earlierStream(earlier);
  graphic->LoadFromStream(earlierStream);
  const Snapshot before = Snapshot::Of(*graphic);

  TMemoryStream stream(std::span(data, size));
  try {
    graphic->LoadFromStream(stream);
  } catch (const Exception& failure) {
    CheckLoadFailure(*graphic, failure);
    if (!(Snapshot::Of(*graphic) == before)) Broken("failed load", "the picture changed");
    return 0;
  }

  if (dynamic_cast<TJPEGImage*>(graphic.get()) != nullptr &&
      static_cast<std::uint64_t>(graphic->Width()) * static_cast<std::uint64_t>(graphic->Height()) >
          kMaxDecodedPixels) {
    return 0;
  }

  // A decode that failed part-way leaves the rows it made, or none, for the copy to take.
  bool decodeFailed = false;
  TouchingCanvas canvas;
  try {
    graphic->Draw(canvas, 0, 0);
  } catch (const Exception& failure) {
    CheckDecodeFailure(*graphic, failure);
    decodeFailed = true;
  }

  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  try {
    bmCube.Assign(graphic.get());
  } catch (const EConvertError& failure) {
    const std::string expected =
        std::string("Cannot assign a ") + graphic->ClassName() + " to a TBitmap";
    const bool drawnOnly = dynamic_cast<TIcon*>(graphic.get()) != nullptr ||
                           dynamic_cast<TMetafile*>(graphic.get()) != nullptr;
    if (!drawnOnly || failure.Message() != expected) Broken("copy", failure.Message());
    return 0;
  } catch (const Exception& failure) {
    CheckDecodeFailure(*graphic, failure);
    if (bmCube.HasStore()) Broken("failed copy", "the bitmap took something");
    return 0;
  }
  if (!decodeFailed &&
      (bmCube.Width() != graphic->Width() || bmCube.Height() != graphic->Height())) {
    Broken("copy", "the bitmap's size differs from the picture's");
  }

  TBitmap bmSphere;
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(128);
  bmSphere.SetWidth(512);
  ProjectCubeToSphere(bmCube, bmSphere, bmCube.Height() / 2, 512, 128);
  return 0;
}
