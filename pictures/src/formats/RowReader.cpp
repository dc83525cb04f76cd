/*
 * Chooses a row-by-row reader by the picture's dynamic type and returns it only if it can deliver
 * rows in order and the picture is not too high; null otherwise.
 */
#include "pictures/RowReader.h"

#include "pictures/Graphic.h"
#include "pictures/JpegReader.h"
#include "pictures/PngReader.h"
#include "pictures/Stream.h"

namespace {

template <class Reader>
std::unique_ptr<TRowReader> Served(std::unique_ptr<Reader> reader) {
  // A PNG reader has already read up to the image data here, so null does not mean an unread file.
  if (!reader->Streamable() || reader->Height() > kMaxRowReaderRows) return nullptr;
  return reader;
}

}  // namespace

std::unique_ptr<TRowReader> OpenRowReader(const TGraphic& picture, TStream& file) {
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&picture)) {
    return Served(std::make_unique<TJPEGRowReader>(file, jpeg->Settings()));
  }
  if (dynamic_cast<const TBitmap*>(&picture) != nullptr) {
    return Served(std::make_unique<TBitmapRowReader>(file));
  }
  if (dynamic_cast<const TPngImage*>(&picture) != nullptr) {
    return Served(std::make_unique<TPngRowReader>(file));
  }
  return nullptr;
}
