#include "pictures/Metafile.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "formats/ByteCursor.h"
#include "formats/MetafileRender.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

namespace {

constexpr const char* kMetafileNotValid = "Metafile is not valid";

// Enhanced metafile header: record type 1, the frame rectangle in hundredths of a millimetre,
// the signature " EMF", the file's total size, and the reference device's size in pixels and
// in millimetres; with its pixel-format fields the header takes 100 bytes.
constexpr std::size_t kEnhancedHeaderSize = 100;
constexpr std::uint32_t kEnhancedHeaderType = 1;
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;
constexpr std::size_t kFrameOffset = 24;
constexpr std::size_t kSignatureOffset = 40;
constexpr std::size_t kTotalSizeOffset = 48;
constexpr std::size_t kDevicePixelsOffset = 72;
constexpr std::size_t kDeviceMillimetresOffset = 80;

// What a screen that tells no pixels per inch counts as.
constexpr int kDefaultPixelsPerInch = 96;
constexpr int kHundredthsOfMillimetrePerInch = 2540;

[[noreturn]] void RefuseMetafile() {
  throw EInvalidGraphic(kMetafileNotValid);
}

// numerator / denominator rounded to the nearest integer, halves away from zero (as the
// system's multiply-divide rounds). Callers keep |numerator| below 2^62 and denominator != 0.
std::int64_t RoundedQuotient(std::int64_t numerator, std::int64_t denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const std::int64_t quotient = numerator / denominator;
  const std::int64_t remainder = numerator % denominator;
  const std::int64_t magnitude = remainder < 0 ? -remainder : remainder;
  if (2 * magnitude < denominator) return quotient;
  return numerator < 0 ? quotient - 1 : quotient + 1;
}

// A size must be an int, and a negative one marks a broken header.
int SizeOrRefuse(std::int64_t size) {
  if (size < 0 || size > std::numeric_limits<int>::max()) RefuseMetafile();
  return static_cast<int>(size);
}

bool IsEnhancedHeader(const TByteCursor& header) {
  return header.u32leAt(0) == kEnhancedHeaderType &&
         header.u32leAt(kSignatureOffset) == kEnhancedSignature;
}

// A metafile as read, before it replaces the picture.
struct TReadMetafile {
  std::vector<std::uint8_t> bytes;
  bool enhanced = false;
  int inch = 0;
  int mmWidth = 0;
  int mmHeight = 0;
  int width = 0;
  int height = 0;
};

// An enhanced metafile whose header (read from `start`) is `header`: the frame in hundredths of
// a millimetre, turned into pixels of the reference device.
TReadMetafile ReadEnhanced(TStream& stream, std::uint64_t start, std::uint64_t available,
                           const TByteCursor& header) {
  const std::uint32_t totalSize = header.u32leAt(kTotalSizeOffset);
  if (totalSize < kEnhancedHeaderSize) RefuseMetafile();
  if (totalSize > available) throw EReadError(kStreamReadError);
  TReadMetafile read;
  try {
    read.bytes.resize(totalSize);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  stream.Seek(start);
  stream.ReadBuffer(read.bytes.data(), read.bytes.size());

  const TByteCursor fields(read.bytes);
  const std::int64_t frameLeft = fields.i32leAt(kFrameOffset);
  const std::int64_t frameTop = fields.i32leAt(kFrameOffset + 4);
  const std::int64_t frameRight = fields.i32leAt(kFrameOffset + 8);
  const std::int64_t frameBottom = fields.i32leAt(kFrameOffset + 12);
  const std::int64_t devicePixelsX = fields.i32leAt(kDevicePixelsOffset);
  const std::int64_t devicePixelsY = fields.i32leAt(kDevicePixelsOffset + 4);
  const std::int64_t deviceMillimetresX = fields.i32leAt(kDeviceMillimetresOffset);
  const std::int64_t deviceMillimetresY = fields.i32leAt(kDeviceMillimetresOffset + 4);
  if (deviceMillimetresX == 0 || deviceMillimetresY == 0) RefuseMetafile();

  read.enhanced = true;
  read.mmWidth = SizeOrRefuse(frameRight - frameLeft);
  read.mmHeight = SizeOrRefuse(frameBottom - frameTop);
  read.width = SizeOrRefuse(
      RoundedQuotient(std::int64_t{read.mmWidth} * devicePixelsX, 100 * deviceMillimetresX));
  read.height = SizeOrRefuse(
      RoundedQuotient(std::int64_t{read.mmHeight} * devicePixelsY, 100 * deviceMillimetresY));
  return read;
}

// A placeable Windows metafile, the rest of the stream: the bounding box in its units per inch,
// turned into pixels of the screen.
TReadMetafile ReadPlaceable(TStream& stream) {
  TReadMetafile read;
  read.bytes = stream.ReadAll();
  const TByteCursor header(read.bytes);
  if (read.bytes.size() < kPlaceableHeaderSize || header.u32leAt(0) != kPlaceableKey ||
      header.u16leAt(kChecksumOffset) != PlaceableChecksum(read.bytes)) {
    RefuseMetafile();
  }
  const std::int64_t boxLeft = header.i16leAt(kBoundingBoxOffset);
  const std::int64_t boxTop = header.i16leAt(kBoundingBoxOffset + 2);
  const std::int64_t boxRight = header.i16leAt(kBoundingBoxOffset + 4);
  const std::int64_t boxBottom = header.i16leAt(kBoundingBoxOffset + 6);
  const int inch = header.u16leAt(kUnitsPerInchOffset);
  const std::int64_t unitsPerInch = inch == 0 ? kDefaultUnitsPerInch : inch;

  // The bounding box may run right to left or bottom to top; the sizes then come out negative,
  // as the system gives them, and such a picture draws nothing.
  const std::int64_t mmWidth =
      RoundedQuotient((boxRight - boxLeft) * kHundredthsOfMillimetrePerInch, unitsPerInch);
  const std::int64_t mmHeight =
      RoundedQuotient((boxBottom - boxTop) * kHundredthsOfMillimetrePerInch, unitsPerInch);
  // The screen's vertical pixels per inch serve both directions.
  const int screenPixelsPerInch =
      Display().pixelsPerInch > 0 ? Display().pixelsPerInch : kDefaultPixelsPerInch;
  const std::int64_t width =
      RoundedQuotient(mmWidth * screenPixelsPerInch, kHundredthsOfMillimetrePerInch);
  const std::int64_t height =
      RoundedQuotient(mmHeight * screenPixelsPerInch, kHundredthsOfMillimetrePerInch);
  constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
  constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
  if (width < kIntMin || width > kIntMax || height < kIntMin || height > kIntMax) {
    RefuseMetafile();
  }
  read.inch = inch;
  read.mmWidth = static_cast<int>(mmWidth);
  read.mmHeight = static_cast<int>(mmHeight);
  read.width = static_cast<int>(width);
  read.height = static_cast<int>(height);
  return read;
}

// An enhanced metafile when the stream begins with its header, otherwise a placeable one.
TReadMetafile ReadEitherKind(TStream& stream) {
  const std::uint64_t start = stream.Position();
  const std::uint64_t available = stream.Remaining();
  if (available > kEnhancedHeaderSize) {
    std::vector<std::uint8_t> header(kEnhancedHeaderSize);
    stream.ReadBuffer(header.data(), header.size());
    if (const TByteCursor cursor(header); IsEnhancedHeader(cursor)) {
      return ReadEnhanced(stream, start, available, cursor);
    }
    stream.Seek(start);
  }
  return ReadPlaceable(stream);
}

}  // namespace

// Nothing changes unless the whole file was read and its header accepted.
void TMetafile::LoadFromStream(TStream& stream) {
  TReadMetafile read = ReadEitherKind(stream);
  bytes_ = std::move(read.bytes);
  enhanced_ = read.enhanced;
  inch_ = read.inch;
  mmWidth_ = read.mmWidth;
  mmHeight_ = read.mmHeight;
  width_ = read.width;
  height_ = read.height;
  drawingMade_ = false;
  svgDrawing_.clear();
}

void TMetafile::Draw(TCanvas& canvas, int left, int top) {
  if (bytes_.empty() || width_ <= 0 || height_ <= 0) return;
  if (!drawingMade_) {
    drawingMade_ = true;
    try {
      const std::span<const std::uint8_t> bytes = bytes_;
      const int width = width_;
      const int height = height_;
      const bool enhanced = enhanced_;
      // The converters are fragile on broken data; a crash or a hang of theirs must cost only
      // the drawing.
      std::optional<std::string> svg = ConvertInChildProcess([bytes, width, height, enhanced] {
        return enhanced ? EnhancedMetafileToSvg(bytes, width, height)
                        : WindowsMetafileToSvg(bytes, width, height);
      });
      if (svg) svgDrawing_ = std::move(*svg);
    } catch (...) {
      svgDrawing_.clear();
    }
  }
  if (!svgDrawing_.empty()) canvas.DrawSvg(left, top, width_, height_, svgDrawing_);
}

void RegisterMetafileFormats() {
  static const bool registered = [] {
    const auto create = [] { return std::make_unique<TMetafile>(); };
    RegisterOldestFileFormat("emf", "Enhanced Metafiles", create);
    RegisterOldestFileFormat("wmf", "Metafiles", create);
    return true;
  }();
  static_cast<void>(registered);
}
