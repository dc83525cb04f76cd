#include "pictures/Icon.h"

#include "formats/ByteCursor.h"

#include <cstddef>

#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

// An icon file starts with three 16-bit words: reserved, type, image count.
constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kTypeOffset = 2;

}  // namespace

void TIcon::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> bytes = stream.ReadAll();
  TByteCursor header(bytes);
  header.skip(kIconHeaderSize);
  const unsigned type = header.u16leAt(kTypeOffset);
  // Type 1 is an icon and type 2 a cursor; the images themselves are left to the display.
  if (type > 1) throw EInvalidGraphic("Icon image is not valid");
  bytes_ = std::move(bytes);
}

void TIcon::Draw(TCanvas& canvas, int left, int top) {
  if (bytes_.empty()) return;
  canvas.DrawEncodedImage(left, top, kStandardSize, kStandardSize, bytes_);
}
