/*
 * Encodes a bitmap as a JPEG file in memory, with an optional XMP packet in an APP1 segment. The
 * entry function prepares the 24-bit picture, the segment and the library's state, then a helper
 * makes the library calls under setjmp. A library error comes back as false and becomes an
 * exception only after the library's state is destroyed.
 */
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncoderSupport.h"
#include "JpegLibrary.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/PictureEncoders.h"

namespace {

constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// An APP segment holds at most 65,533 bytes after its length.
constexpr std::size_t kMostXmpBytes = 65533 - kXmpSignature.size();

using jpeg_library::JumpToRecovery;
using jpeg_library::TErrorManager;

// Nothing with a destructor lives between the setjmp and the library's longjmp.
bool Compress(jpeg_compress_struct& info, TErrorManager& errors, const TBitmap& picture,
              int quality, const std::uint8_t* xmp, unsigned xmpLength, unsigned char** buffer,
              unsigned long* size) {
  // Set before the first library call, since creating the compressor can already fail.
  if (setjmp(errors.recovery) != 0) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(picture.Width());
  info.image_height = static_cast<JDIMENSION>(picture.Height());
  info.input_components = 3;
  // The bitmap's rows hold blue, green, red.
  info.in_color_space = JCS_EXT_BGR;
  // Reads in_color_space, so that must be set first, and resets quality and coding options, so
  // those follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  // The library takes markers only between the start and the first row.
  if (xmpLength > 0) jpeg_write_marker(&info, JPEG_APP0 + 1, xmp, xmpLength);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(picture.ScanLine(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& source, int quality, std::string_view xmp) {
  TBitmap copy;
  const TBitmap& picture = In24Bits(source, copy);

  std::string segment;
  // A packet over 65,504 bytes (65,533 less the signature's 29) is left out and the picture is
  // still encoded.
  if (!xmp.empty() && xmp.size() <= kMostXmpBytes) {
    segment.append(kXmpSignature);
    segment.append(xmp);
  }
  TErrorManager errors{};
  // Zeroed, so that destroying it works even when creation failed early.
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.library);
  errors.library.error_exit = JumpToRecovery;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool written = Compress(info, errors, picture, quality,
                                reinterpret_cast<const std::uint8_t*>(segment.data()),
                                static_cast<unsigned>(segment.size()), &buffer, &size);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> file;
  if (written) file.assign(buffer, buffer + size);
  std::free(buffer);
  // Compressing into memory fails only for want of memory.
  if (!written) throw EOutOfResources();
  return file;
}
