#include "pictures/Metafile.h"

#include <cstddef>
#include <limits>
#include <new>
#include <span>

#include "MetafileRender.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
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

// Placeable Windows metafile header: key, handle, bounding box, units per inch, reserved,
// checksum over the ten words before it.
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kBoundingBoxOffset = 6;
constexpr std::size_t kUnitsPerInchOffset = 14;
constexpr std::size_t kChecksumOffset = 20;
constexpr int kDefaultUnitsPerInch = 96;
// What a screen that tells no pixels per inch counts as.
constexpr int kDefaultPixelsPerInch = 96;
constexpr int kHundredthsOfMillimetrePerInch = 2540;

// Little-endian values at fixed offsets of a header whose length was checked before.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint16_t U16(std::size_t offset) const {
    Require(offset, 2);
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::int16_t I16(std::size_t offset) const { return static_cast<std::int16_t>(U16(offset)); }
  std::uint32_t U32(std::size_t offset) const {
    Require(offset, 4);
    return std::uint32_t{bytes_[offset]} | (std::uint32_t{bytes_[offset + 1]} << 8) |
           (std::uint32_t{bytes_[offset + 2]} << 16) | (std::uint32_t{bytes_[offset + 3]} << 24);
  }
  std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }

 private:
  void Require(std::size_t offset, std::size_t count) const {
    if (offset > bytes_.size() || bytes_.size() - offset < count) {
      throw EReadError(kStreamReadError);
    }
  }

  std::span<const std::uint8_t> bytes_;
};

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

bool IsEnhancedHeader(const HeaderBytes& header) {
  return header.U32(0) == kEnhancedHeaderType && header.U32(kSignatureOffset) == kEnhancedSignature;
}

std::uint16_t PlaceableChecksum(const HeaderBytes& header) {
  std::uint16_t checksum = 0;
  for (std::size_t word = 0; word < kChecksumOffset / 2; ++word) checksum ^= header.U16(word * 2);
  return checksum;
}

}  // namespace

void TMetafile::LoadFromStream(TStream& stream) {
  const std::uint64_t start = stream.Position();
  const std::uint64_t available = stream.Remaining();

  if (available > kEnhancedHeaderSize) {
    std::vector<std::uint8_t> header(kEnhancedHeaderSize);
    stream.ReadBuffer(header.data(), header.size());
    if (IsEnhancedHeader(HeaderBytes(header))) {
      const std::uint32_t totalSize = HeaderBytes(header).U32(kTotalSizeOffset);
      if (totalSize < kEnhancedHeaderSize) RefuseMetafile();
      if (totalSize > available) throw EReadError(kStreamReadError);
      std::vector<std::uint8_t> bytes;
      try {
        bytes.resize(totalSize);
      } catch (const std::bad_alloc&) {
        throw EOutOfResources();
      }
      stream.Seek(start);
      stream.ReadBuffer(bytes.data(), bytes.size());

      const HeaderBytes fields(bytes);
      const std::int64_t frameLeft = fields.I32(kFrameOffset);
      const std::int64_t frameTop = fields.I32(kFrameOffset + 4);
      const std::int64_t frameRight = fields.I32(kFrameOffset + 8);
      const std::int64_t frameBottom = fields.I32(kFrameOffset + 12);
      const std::int64_t devicePixelsX = fields.I32(kDevicePixelsOffset);
      const std::int64_t devicePixelsY = fields.I32(kDevicePixelsOffset + 4);
      const std::int64_t deviceMillimetresX = fields.I32(kDeviceMillimetresOffset);
      const std::int64_t deviceMillimetresY = fields.I32(kDeviceMillimetresOffset + 4);
      if (deviceMillimetresX == 0 || deviceMillimetresY == 0) RefuseMetafile();

      const int mmWidth = SizeOrRefuse(frameRight - frameLeft);
      const int mmHeight = SizeOrRefuse(frameBottom - frameTop);
      const int width = SizeOrRefuse(
          RoundedQuotient(std::int64_t{mmWidth} * devicePixelsX, 100 * deviceMillimetresX));
      const int height = SizeOrRefuse(
          RoundedQuotient(std::int64_t{mmHeight} * devicePixelsY, 100 * deviceMillimetresY));

      bytes_ = std::move(bytes);
      enhanced_ = true;
      inch_ = 0;
      mmWidth_ = mmWidth;
      mmHeight_ = mmHeight;
      width_ = width;
      height_ = height;
      drawingMade_ = false;
      svgDrawing_.clear();
      return;
    }
    stream.Seek(start);
  }

  std::vector<std::uint8_t> bytes = stream.ReadAll();
  const HeaderBytes header(bytes);
  if (bytes.size() < kPlaceableHeaderSize || header.U32(0) != kPlaceableKey ||
      header.U16(kChecksumOffset) != PlaceableChecksum(header)) {
    RefuseMetafile();
  }
  const std::int64_t boxLeft = header.I16(kBoundingBoxOffset);
  const std::int64_t boxTop = header.I16(kBoundingBoxOffset + 2);
  const std::int64_t boxRight = header.I16(kBoundingBoxOffset + 4);
  const std::int64_t boxBottom = header.I16(kBoundingBoxOffset + 6);
  const int inch = header.U16(kUnitsPerInchOffset);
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

  bytes_ = std::move(bytes);
  enhanced_ = false;
  inch_ = inch;
  mmWidth_ = static_cast<int>(mmWidth);
  mmHeight_ = static_cast<int>(mmHeight);
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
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
