// Feeds arbitrary bytes to the reader of one picture kind, chosen by the file extension that
// the build gives, and takes whatever loads down the program's whole road: drawing, the copy
// into a working bitmap, and the projection onto a small sphere picture.
//
// Besides the sanitizers' findings it stops on broken promises of the readers: a failure of a
// kind or with a message that the picture kind does not have, a failed load that changed the
// picture it was loaded into, a drawing that failed where only a JPEG decode may fail, and, for
// the kinds that the converter streams, a row reader that fails otherwise or hands over other
// pixels than the whole picture's road.
//
// The input's length picks the display: odd lengths run as on a display of 8 bits per pixel
// (JPEG pictures quantized into a palette), even ones on a display of 32 bits (run-length-
// encoded bitmaps expanded into 32-bit pixels).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BmpFixtures.h"
#include "DeepFiles.h"
#include "JpegFixtures.h"
#include "MetafileFixtures.h"
#include "PngFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/Icon.h"
#include "pictures/JpegReader.h"
#include "pictures/Metafile.h"
#include "pictures/PictureFormats.h"
#include "pictures/PngEncoder.h"
#include "pictures/PngReader.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"
#include "projection/Projection.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// --- The targets.

Bytes EarlierBitmap() {
  bmp_fixtures::BmpFile file;
  file.width = 2;
  file.height = 2;
  file.pixels.assign(16, 0x80);
  return bmp_fixtures::WriteBmp(file);
}

Bytes EarlierJpeg() {
  JpegRecipe recipe;
  recipe.width = 9;
  recipe.height = 7;
  return CompressJpeg(recipe);
}

Bytes EarlierPng() {
  TBitmap picture;
  picture.NewStore(3, 2, 24, {}, {});
  for (int x = 0; x < 3; ++x) picture.SetPixels(x, 1, 0x405060 * x);
  return EncodePng(picture);
}

Bytes EarlierIcon() {
  return metafile_fixtures::IconFile(1);
}
Bytes EarlierEnhancedMetafile() {
  return metafile_fixtures::EnhancedMetafile();
}
Bytes EarlierWindowsMetafile() {
  return metafile_fixtures::PlaceableMetafile();
}

// The size that a bitmap file's headers declare, or none when they fail; the load makes the
// whole store at this size.
std::optional<std::uint64_t> DeclaredBitmapPixels(Input input) {
  try {
    TMemoryStream stream(input);
    const TBitmapRowReader header(stream);
    return std::uint64_t(header.Width()) * std::uint64_t(header.Height());
  } catch (const Exception&) {
    return std::nullopt;
  }
}

struct Target {
  std::string_view extension;
  Bytes (*earlierPicture)();  // a valid picture of the kind, which each input is loaded over
  // For a kind whose load makes the whole picture, the size its headers declare.
  std::optional<std::uint64_t> (*declaredPixels)(Input);
  bool streams;  // the converter reads it with a row reader
  // Decoded when first needed, which may fail then: EJPEG "JPEG error #<code>", as its load
  // failures are.
  bool decodes;
  const char* invalidMessage;     // the kind's EInvalidGraphic, for the kinds that do not decode
  bool invalidMessageStartsOnly;  // the message goes on with the library's own words
  bool drawnOnly;                 // cannot be copied into a bitmap
  // Drawn by a converter in a child process (a fork of this large process per drawing).
  bool drawnInAChild;
};

constexpr Target kTargets[] = {
    {"bmp", EarlierBitmap, DeclaredBitmapPixels, true, false, kBitmapNotValid, false, false, false},
    {"jpg", EarlierJpeg, nullptr, true, true, nullptr, false, false, false},
    {"png", EarlierPng, png_fixtures::DeclaredPngPixels, true, false, "PNG error: ", true, false,
     false},
    {"ico", EarlierIcon, nullptr, false, false, "Icon image is not valid", false, true, false},
    {"emf", EarlierEnhancedMetafile, nullptr, false, false, "Metafile is not valid", false, true,
     true},
    {"wmf", EarlierWindowsMetafile, nullptr, false, false, "Metafile is not valid", false, true,
     true},
};

const Target& ThisTarget() {
  for (const Target& target : kTargets) {
    if (target.extension == FUZZ_EXTENSION) return target;
  }
  std::abort();
}

// --- Bounds that keep each input short.

// The work of a picture grows with its area, not with its file size: a few bytes of header can
// ask for seconds of it. Larger JPEG pictures are loaded (their headers read) but not decoded
// here, larger bitmaps only have their headers read; the bound of the bitmap store itself is
// checked by the ordinary tests.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 14;
// JPEG pictures up to this many pixels decode on every input, larger ones up to kMaxPixels on
// one input in kLargeJpegShare: the decodes (three per input) of the largest pictures would
// otherwise take most of the run.
constexpr std::uint64_t kAlwaysDecodedPixels = std::uint64_t{1} << 12;
constexpr std::uint32_t kLargeJpegShare = 4;
// The pixels of the two roads compared: at most this many rows of each, evenly spread, and of
// each such row every pixel that the projection reads, or (for rows laid out otherwise than the
// whole picture's) this many columns, evenly spread, always the first and the last.
constexpr int kComparedRows = 32;
constexpr int kComparedColumns = 32;
// Of the pictures drawn in a child process, one input in this many is drawn: the child's
// coverage does not guide the fuzzer, and the fork costs a hundred times the rest of an input.
constexpr std::uint32_t kChildDrawingShare = 16;
// The sphere picture that what loads is projected onto: every face and both poles.
constexpr int kSphereWidth = 16;
constexpr int kSphereHeight = 4;

const char* currentCheck = "";

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "broken promise (%s): %s: %s\n", currentCheck, what, detail.c_str());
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
bool IsLoadFailure(const Target& target, const Exception& failure) {
  const std::string& message = failure.Message();
  const bool jpeg = target.decodes;
  if (dynamic_cast<const EOutOfResources*>(&failure) != nullptr) {
    return message == "Out of system resources";
  }
  if (dynamic_cast<const EReadError*>(&failure) != nullptr) {
    return !jpeg && message == kStreamReadError;
  }
  if (dynamic_cast<const EJPEG*>(&failure) != nullptr) return jpeg && IsJpegMessage(message);
  if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr) {
    return !jpeg && (target.invalidMessageStartsOnly
                         ? std::string_view(message).starts_with(target.invalidMessage)
                         : message == target.invalidMessage);
  }
  return false;
}

// Decoding is the one thing after a load that may fail, and only for a JPEG picture.
bool IsDecodeFailure(const Target& target, const Exception& failure) {
  return target.decodes &&
         ((dynamic_cast<const EJPEG*>(&failure) != nullptr && IsJpegMessage(failure.Message())) ||
          dynamic_cast<const EOutOfResources*>(&failure) != nullptr);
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

void UseDisplay(bool lowColour) {
  TDisplayTraits display;
  display.bitsPerPixel = lowColour ? 8 : 32;
  SetDisplay(display);
  JPEGDefaults().pixelFormat = lowColour ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
}

// The cells the projection reads, for a picture whose face size is half its height; rows of a
// tall picture are sampled, so that the comparison stays short.
TRowDemand CellsInUse(int width, int height) {
  const int faceSize = height / 2;
  TRowDemand demand(static_cast<std::size_t>(height));
  const int rowStep = std::max(1, height / kComparedRows);
  for (int y = 0; y < height; y += rowStep) {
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

// Reads the bytes with the row reader from memory, as the converter reads the file; every
// pixel handed over is compared with the whole picture's, when there is one.
RowReading ReadRows(Input input, const TBitmap* whole) {
  RowReading reading;
  TRowDemand demand;
  const TRowVisitor compareRow = [whole, &demand](int y, const TBitmap& row, int firstColumn) {
    if (whole == nullptr) return;  // rows before a failure part-way
    const TColumnRange range = demand[static_cast<std::size_t>(y)];
    const int end = std::min(range.end, whole->Width());
    if (range.begin >= end) return;
    const auto compare = [&](int x) {
      if (row.Pixels(x - firstColumn, 0) != whole->Pixels(x, y)) {
        Broken("row reader", "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs");
      }
    };
    // Rows laid out alike compare whole, byte by byte: equal bytes are equal colours. Bytes
    // that differ (perhaps only in a padding byte) are judged pixel by pixel, by colour.
    const int bitsPerPixel = row.BitsPerPixel();
    if (bitsPerPixel == whole->BitsPerPixel() && bitsPerPixel % 8 == 0 &&
        range.begin >= firstColumn && end - firstColumn <= row.Width() &&
        row.Palette() == whole->Palette()) {
      const auto pixelBytes = static_cast<std::size_t>(bitsPerPixel / 8);
      if (std::memcmp(
              row.ScanLine(0) + static_cast<std::size_t>(range.begin - firstColumn) * pixelBytes,
              whole->ScanLine(y) + static_cast<std::size_t>(range.begin) * pixelBytes,
              static_cast<std::size_t>(end - range.begin) * pixelBytes) != 0) {
        for (int x = range.begin; x < end; ++x) compare(x);
      }
      return;
    }
    const int step = std::max(1, (end - range.begin) / kComparedColumns);
    for (int x = range.begin; x < end; x += step) compare(x);
    compare(end - 1);
  };
  try {
    const std::unique_ptr<TGraphic> kind = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
    TMemoryStream file(input);
    const std::unique_ptr<TRowReader> reader = OpenRowReader(*kind, file);
    reading.served = reader != nullptr;
    if (reader) {
      demand = CellsInUse(reader->Width(), reader->Height());
      // Two decompressors, as a JPEG file of the converter's size takes, on one input in eight
      // (on both displays): the second decompressor's thread costs more than a small picture.
      auto* jpeg = dynamic_cast<TJPEGRowReader*>(reader.get());
      if (jpeg != nullptr && input.size() % 8 < 2) {
        jpeg->ReadRows(demand, compareRow, TJPEGSplit::Always);
      } else {
        reader->ReadRows(demand, compareRow);
      }
    }
  } catch (const Exception& failure) {
    reading.served = true;
    reading.failure = failure.Message();
  }
  return reading;
}

// --- The checks, each on what the earlier ones left.

struct Run {
  Run(const Target& target, Input input) : target(target), input(input) {}

  const Target& target;
  Input input;
  std::unique_ptr<TGraphic> graphic;
  std::optional<std::string> loadFailure;
  std::optional<std::string> decodeFailure;  // drawing's, before the copy
  bool tooLarge = false;                     // headers only
  TBitmap bmCube;
  bool copied = false;
};

// The same for the same input, so that a finding reproduces.
std::uint32_t HashOf(Input input) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : input) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// A failed load leaves the picture it was loaded into as it was.
void LoadOverAnEarlierPicture(Run& run) {
  if (run.target.declaredPixels != nullptr && run.target.declaredPixels(run.input) > kMaxPixels) {
    run.tooLarge = true;
    return;
  }
  static const Bytes earlier = run.target.earlierPicture();
  run.graphic = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
  TMemoryStream earlierStream(earlier);
  run.graphic->LoadFromStream(earlierStream);
  const Snapshot before = Snapshot::Of(*run.graphic);

  TMemoryStream stream(run.input);
  try {
    run.graphic->LoadFromStream(stream);
  } catch (const Exception& failure) {
    if (!IsLoadFailure(run.target, failure)) Broken("load failure", failure.Message());
    if (!(Snapshot::Of(*run.graphic) == before)) Broken("failed load", "the picture changed");
    run.loadFailure = failure.Message();
  }
}

// What loads draws, and copies into bmCube unless it is drawn only; only a JPEG decode fails,
// and the copy then takes the rows that the drawing's decode made, or none.
void DrawAndCopy(Run& run) {
  if (run.tooLarge || run.loadFailure) return;
  TGraphic& graphic = *run.graphic;
  const std::uint64_t pixels = std::uint64_t(graphic.Width()) * std::uint64_t(graphic.Height());
  if (run.target.decodes && (pixels > kMaxPixels || (pixels > kAlwaysDecodedPixels &&
                                                     HashOf(run.input) % kLargeJpegShare != 0))) {
    run.tooLarge = true;
    return;
  }
  TouchingCanvas canvas;
  try {
    if (!run.target.drawnInAChild || HashOf(run.input) % kChildDrawingShare == 0) {
      graphic.Draw(canvas, 0, 0);
    }
  } catch (const Exception& failure) {
    if (!IsDecodeFailure(run.target, failure)) Broken("drawing", failure.Message());
    run.decodeFailure = failure.Message();
  }

  run.bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  try {
    run.bmCube.Assign(&graphic);
  } catch (const EConvertError& failure) {
    const std::string expected =
        std::string("Cannot assign a ") + graphic.ClassName() + " to a TBitmap";
    if (!run.target.drawnOnly || failure.Message() != expected) Broken("copy", failure.Message());
    return;
  } catch (const Exception& failure) {
    if (!IsDecodeFailure(run.target, failure)) Broken("copy", failure.Message());
    if (run.bmCube.HasStore()) Broken("failed copy", "the bitmap took something");
    return;
  }
  if (run.target.drawnOnly) Broken("copy", "a picture that is drawn only was copied");
  run.copied = true;
  if (!run.decodeFailure &&
      (run.bmCube.Width() != graphic.Width() || run.bmCube.Height() != graphic.Height())) {
    Broken("copy", "the bitmap's size differs from the picture's");
  }
}

// The converter's two roads agree: the row reader fails where the whole picture fails to load
// or to decode, with the same message, and otherwise hands over the whole picture's pixels.
void CompareTheRoads(Run& run) {
  if (!run.target.streams || run.tooLarge) return;
  const std::optional<std::string>& wholeFailure =
      run.loadFailure ? run.loadFailure : run.decodeFailure;
  if (wholeFailure) {
    const RowReading reading = ReadRows(run.input, nullptr);
    if (reading.served && reading.failure != *wholeFailure) {
      Broken("row reader",
             "failed with " + reading.failure.value_or("nothing") + " where " + *wholeFailure);
    }
    return;
  }
  if (!run.copied) return;
  const RowReading reading = ReadRows(run.input, &run.bmCube);
  if (reading.failure) Broken("row reader", "failed with " + *reading.failure);
}

// A PNG file read as a deep picture (16 bits and alpha kept, by the same decoder) fails where
// the 8-bit load fails, with the same words, and otherwise has the 8-bit picture's size and,
// its samples rounded to 8 bits and its alpha left out, its colours.
void CompareTheDeepReading(Run& run) {
  if (run.target.extension != "png" || run.tooLarge) return;
  static const TDeepFormat* const png = DeepFormatNamed("png");
  std::optional<TDeepPicture> deep;
  std::optional<std::string> failure;
  try {
    deep = ReadDeep(*png, run.input);
  } catch (const Exception& caught) {
    failure = caught.Message();
  }
  if (failure != run.loadFailure) {
    Broken("deep reading", "failed with " + failure.value_or("nothing") + " where the 8-bit load " +
                               run.loadFailure.value_or("read the picture"));
  }
  if (!deep || !run.copied) return;
  if (deep->Width() != run.bmCube.Width() || deep->Height() != run.bmCube.Height()) {
    Broken("deep reading", "of another size");
  }
  const int channels = deep->Channels();
  const int colours = deep->IsGray() ? 1 : 3;
  for (int y = 0; y < deep->Height(); ++y) {
    for (int x = 0; x < deep->Width(); ++x) {
      unsigned rgb[3] = {};
      for (int channel = 0; channel < 3; ++channel) {
        const std::size_t at = static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                               static_cast<std::size_t>(std::min(channel, colours - 1));
        rgb[channel] = deep->Depth() == TSampleDepth::Bits16
                           ? (deep->Row<std::uint16_t>(y)[at] * 255u + 32767u) / 65535u
                           : deep->Row<std::uint8_t>(y)[at];
      }
      const TColor colour = static_cast<TColor>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
      if (run.bmCube.Pixels(x, y) != colour) {
        Broken("deep reading", "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs");
      }
    }
  }
}

// What was copied projects onto a sphere picture at the face size that the picture gives.
void Project(Run& run) {
  if (!run.copied) return;
  TBitmap bmSphere;
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(kSphereHeight);
  bmSphere.SetWidth(kSphereWidth);
  ProjectCubeToSphere(run.bmCube, bmSphere, run.bmCube.Height() / 2, kSphereWidth, kSphereHeight);
}

// The panorama metadata reader takes any bytes: it finds a packet or none and never fails, and
// an area it reads lies within its whole.
void ReadPanoramaMetadata(Run& run) {
  const TMemoryStream stream(run.input);
  const std::optional<TGPanoArea> area = GPanoAreaOf(ReadXmpPacket(stream));
  if (area && (area->left >= area->fullWidth || area->top >= area->fullHeight ||
               area->croppedWidth > area->fullWidth ||
               area->top + area->croppedHeight > area->fullHeight)) {
    Broken("an area beyond its whole",
           std::to_string(area->left) + ", " + std::to_string(area->top) + " of " +
               std::to_string(area->fullWidth) + " x " + std::to_string(area->fullHeight));
  }
}

struct NamedCheck {
  const char* name;
  void (*check)(Run&);
};

constexpr NamedCheck kChecks[] = {
    {"a failed load leaves the earlier picture", LoadOverAnEarlierPicture},
    {"what loads draws and copies", DrawAndCopy},
    {"the converter's two roads agree", CompareTheRoads},
    {"the deep reading agrees", CompareTheDeepReading},
    {"what is copied projects", Project},
    {"the panorama metadata reads", ReadPanoramaMetadata},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    RegisterMetafileFormats();
    RegisterJpegFormat();
    RegisterPngFormat();
    return true;
  }();
  static_cast<void>(registered);
  UseDisplay(size % 2 != 0);
  Run run(ThisTarget(), Input(data, size));
  for (const NamedCheck& check : kChecks) {
    currentCheck = check.name;
    check.check(run);
  }
  return 0;
}
