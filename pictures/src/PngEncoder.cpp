#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "EncoderSupport.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/PictureEncoders.h"

namespace {

// How the rows are deflated. Row filters pay on photographs; a panorama made larger than its
// faces repeats pixels, which deflate finds best in the rows as they are.
struct TPngPlan {
  int filters;
  int level;
};
constexpr TPngPlan kPlans[] = {{PNG_ALL_FILTERS, 6}, {PNG_FILTER_NONE, 9}};

// libpng reports a fatal error by calling the error function, which must not return; it jumps
// back to the setjmp in Write. Warnings are of no use to the converter's user.
void JumpOnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto& file = *static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  file.insert(file.end(), data, data + length);
}
void FlushNothing(png_structp) {}

struct TPngJob {
  std::vector<std::uint8_t>* file;
  int width;
  int height;
  png_bytepp rows;
  png_textp text;
  TPngPlan plan;
};

// Nothing with a destructor lives between the setjmp and the library's longjmp.
bool Write(png_structp png, png_infop info, const TPngJob& job) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, job.file, AppendBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, job.plan.filters);
  png_set_compression_level(png, job.plan.level);
  if (job.text != nullptr) png_set_text(png, info, job.text, 1);
  // The bitmap's rows hold blue, green, red.
  png_set_bgr(png);
  png_write_info(png, info);
  png_write_image(png, job.rows);
  png_write_end(png, info);
  return true;
}

std::vector<std::uint8_t> EncodeByPlan(const TPngJob& base, TPngPlan plan) {
  std::vector<std::uint8_t> file;
  TPngJob job = base;
  job.file = &file;
  job.plan = plan;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
  if (png == nullptr) throw EOutOfResources();
  png_infop info = png_create_info_struct(png);
  const bool written = info != nullptr && Write(png, info, job);
  png_destroy_write_struct(&png, &info);
  // Writing into memory fails only for want of memory.
  if (!written) throw EOutOfResources();
  return file;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& source, std::string_view xmp) {
  TBitmap copy;
  const TBitmap& picture = In24Bits(source, copy);
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.Height()));
  for (int y = 0; y < picture.Height(); ++y) {
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(picture.ScanLine(y));
  }
  std::string xmpText(xmp);
  char keyword[] = "XML:com.adobe.xmp";
  png_text text{};
  text.compression = PNG_ITXT_COMPRESSION_NONE;
  text.key = keyword;
  text.text = xmpText.data();
  text.itxt_length = xmpText.size();
  const TPngJob job{
      nullptr, picture.Width(), picture.Height(), rows.data(), xmp.empty() ? nullptr : &text, {}};

  std::vector<std::uint8_t> smallest;
  for (const TPngPlan plan : kPlans) {
    std::vector<std::uint8_t> file = EncodeByPlan(job, plan);
    if (smallest.empty() || file.size() < smallest.size()) smallest = std::move(file);
  }
  return smallest;
}
