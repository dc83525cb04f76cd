// TJPEGImage: a JPEG file held whole and decoded once, its entry in the table of formats, and
// the decoding defaults.

#include "pictures/JpegReader.h"

#include <algorithm>
#include <span>

#include "formats/JpegLibrary.h"
#include "pictures/Display.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

using namespace jpeg_library;

// The settings are built on the first call, when the display's depth is read, and kept from then
// on. The caller gets a reference to that one object, so changes made through it show in every
// later call.
TJPEGSettings& JPEGDefaults() {
  static TJPEGSettings defaults = [] {
    TJPEGSettings settings;
    if (Display().bitsPerPixel <= 8) settings.pixelFormat = TPixelFormat::pf8bit;
    return settings;
  }();
  return defaults;
}

// The static's initializer runs once, so repeated calls add no second pair of entries. It also
// calls JPEGDefaults, which fixes the defaults no later than registration.
void RegisterJpegFormat() {
  static const bool registered = [] {
    JPEGDefaults();
    const auto create = [] { return std::make_unique<TJPEGImage>(); };
    RegisterFileFormat("jpeg", "JPEG Image File", create);
    RegisterFileFormat("jpg", "JPEG Image File", create);
    return true;
  }();
  static_cast<void>(registered);
}

TJPEGImage::TJPEGImage() : settings_(JPEGDefaults()) {}
TJPEGImage::~TJPEGImage() = default;

// The header is parsed from the local bytes before any member changes, so a failure leaves the
// image as it was. An empty stream is accepted and gives a 0 by 0 image.
void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> bytes = stream.ReadAll();
  int width = 0;
  int height = 0;
  bool grayscale = false;
  bool progressive = false;
  if (!bytes.empty()) {
    TDecompressor decompressor(bytes);
    jpeg_decompress_struct& info = decompressor.Info();
    decompressor.ReadHeader();
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    grayscale = info.num_components == 1;
    progressive = info.progressive_mode != FALSE;
  }
  // The decompressor reads these bytes in place, so they are moved only after its scope has ended.
  bytes_ = std::move(bytes);
  width_ = width;
  height_ = height;
  grayscale_ = grayscale;
  progressive_ = progressive;
  decoded_.reset();
  earlyEnd_.reset();
}

// The bitmap is stored before Decode fills it. If Decode throws, the partial bitmap stays, and
// later calls return it without decoding again or raising.
TBitmap& TJPEGImage::DecodedBitmap() {
  if (!decoded_) {
    decoded_ = std::make_unique<TBitmap>();
    Decode(*decoded_);
  }
  return *decoded_;
}

void TJPEGImage::Decode(TBitmap& decoded) {
  TDecompressor decompressor(bytes_);
  jpeg_decompress_struct& info = decompressor.Info();
  decompressor.ReadHeader();
  const TOutputPlan plan = SetUpOutput(decompressor, settings_);
  decoded.SetPixelFormat(plan.quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  CheckOutputSize(decompressor, plan);

  StartDecompress(decompressor, settings_);
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  decoded.NewStore(width, height, plan.BitsPerPixel(), {}, OutputPalette(info, plan));

  std::vector<JSAMPLE> inkRow(plan.inks ? static_cast<std::size_t>(width) * 4 : 0);
  constexpr int kMaxRowsPerCall = 16;
  std::uint8_t* rows[kMaxRowsPerCall];
  while (info.output_scanline < info.output_height) {
    const auto first = static_cast<int>(info.output_scanline);
    // The library's preferred row count, held to 1 to 16 and to the rows left: with 50 rows, 48 of
    // them read and a preference of 4, count is 2.
    int count = plan.inks ? 1 : std::clamp(info.rec_outbuf_height, 1, kMaxRowsPerCall);
    count = std::min(count, height - first);
    for (int index = 0; index < count; ++index) {
      rows[index] = decoded.MutableScanLine(first + index);
    }
    const std::span targets(rows, static_cast<std::size_t>(count));
    // A source that never suspends never gives 0 rows; this only guards the loop.
    if (ReadNextRows(decompressor, plan, targets, inkRow) == 0) break;
  }
  // Finishing reads on to the end-of-image marker, so EarlyEnd is asked only afterwards. It raises
  // an error if the loop stopped short of the last row.
  decompressor.Run([&] { jpeg_finish_decompress(&info); });
  earlyEnd_ = decompressor.EarlyEnd();
}

void TJPEGImage::Draw(TCanvas& canvas, int left, int top) {
  if (Empty()) return;
  if (!decoded_) {
    try {
      DecodedBitmap();
    } catch (...) {
      // What was decoded before the failure is shown all the same.
      if (decoded_) decoded_->Draw(canvas, left, top);
      // Only the draw that ran the decode raises; the next one finds decoded_ set and just draws
      // it.
      throw;
    }
  }
  decoded_->Draw(canvas, left, top);
}

// Unlike Draw, this has no check for an empty image, so one goes on to Decode and fails there.
void TJPEGImage::AssignTo(TBitmap& destination) {
  DecodedBitmap().AssignTo(destination);
}
