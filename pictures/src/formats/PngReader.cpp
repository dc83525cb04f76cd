#include <png.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "pictures/Errors.h"
#include "pictures/PictureFormats.h"
#include "pictures/PngReader.h"
#include "pictures/Stream.h"

namespace {

// What libpng reads from, and what went wrong. The library asks for a few bytes at a time (a
// chunk's header, its data in pieces of the inflater's buffer), which are read from the stream
// as they are asked for: nothing after the end of the image is read, and no more of the file is
// held than the library holds. A failure of the stream waits in `failure` until the library has
// let go. The message is kept in a plain array: nothing with a destructor may be made between
// the library's error and the longjmp.
struct TPngSource {
  TStream* stream = nullptr;
  bool endedEarly = false;
  std::exception_ptr failure;
  char message[256] = {};
};

TPngSource& SourceOf(png_structp png) {
  return *static_cast<TPngSource*>(png_get_io_ptr(png));
}

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  TPngSource& source = SourceOf(png);
  std::size_t read = 0;
  try {
    read = source.stream->Read(data, length);
  } catch (...) {
    source.failure = std::current_exception();
  }
  if (source.failure) png_error(png, "read error");
  if (read < length) {
    source.endedEarly = true;
    png_error(png, "file ends early");
  }
}

// libpng reports a fatal error by calling the error function, which must not return; it jumps
// back to the setjmp of the call in progress. Warnings (unknown chunks, ancillary chunks with
// bad checksums, odd gamma values) change no pixel and are not shown.
void JumpOnError(png_structp png, png_const_charp message) {
  TPngSource& source = SourceOf(png);
  std::strncpy(source.message, message, sizeof source.message - 1);
  png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

// The picture's size and the library told to give 8-bit blue, green, red rows. Nothing with a
// destructor lives between the setjmp and the library's longjmp.
bool ReadHeader(png_structp png, png_infop info, TPngSource* source, png_uint_32* width,
                png_uint_32* height) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, source, ReadBytes);
  // Sizes are bounded by the bitmap store, checked after the header.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // No pixel depends on the ancillary chunks (no gamma, no background, no colour profile is
  // applied), so they are skipped unread, compressed text and profiles too, instead of being
  // inflated into memory.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  const png_byte colourType = png_get_color_type(png, info);
  png_set_scale_16(png);
  png_set_packing(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  png_set_strip_alpha(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return png_get_rowbytes(png, info) == static_cast<std::size_t>(*width) * 3;
}

bool ReadPixels(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

[[noreturn]] void Raise(const TPngSource& source) {
  if (source.failure) std::rethrow_exception(source.failure);
  if (source.endedEarly) throw EReadError(kStreamReadError);
  throw EInvalidGraphic(std::string("PNG error: ") + source.message);
}

// Owns the library's reader; destroys it however the decoding ends.
struct TPngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TPngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
    if (png != nullptr) info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      throw EOutOfResources();
    }
  }
  ~TPngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;
};

}  // namespace

void RegisterPngFormat() {
  static const bool registered = [] {
    RegisterFileFormat("png", "Portable Network Graphics",
                       [] { return std::make_unique<TPngImage>(); });
    return true;
  }();
  static_cast<void>(registered);
}

void TPngImage::LoadFromStream(TStream& stream) {
  TPngSource source;
  source.stream = &stream;
  TPngReader reader;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (!ReadHeader(reader.png, reader.info, &source, &width, &height)) {
    if (source.message[0] == '\0') throw EInvalidGraphic("PNG error: unsupported pixel layout");
    Raise(source);
  }
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      !TBitmap::StoreFits(static_cast<int>(width), static_cast<int>(height), 24)) {
    throw EOutOfResources();
  }
  TBitmap decoded;
  decoded.NewStore(static_cast<int>(width), static_cast<int>(height), 24, {}, {});
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = decoded.MutableScanLine(static_cast<int>(y));
  if (!ReadPixels(reader.png, reader.info, rows.data())) Raise(source);
  decoded.AssignTo(bitmap_);
  Changed();
}

void TPngImage::Draw(TCanvas& canvas, int left, int top) {
  if (!bitmap_.Empty()) canvas.DrawBitmap(left, top, bitmap_);
}

void TPngImage::AssignTo(TBitmap& destination) {
  bitmap_.AssignTo(destination);
}
