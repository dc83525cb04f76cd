#include "pictures/Jpeg.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <span>
#include <string>

#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

namespace {

// The program reports the message codes of libjpeg release 6a. This library numbers its
// messages as release 6b does, which added "DCT coefficient out of range" (6) and "Bogus Huffman
// table definition" (8) and dropped 6a's "Bogus DHT counts", which stood between "Bogus DAC
// value" and "Bogus DHT index". The mapping below relies on that order.
static_assert(JPEG_LIB_VERSION == 62);
static_assert(JERR_ARITH_NOTIMPL == 1 && JERR_BAD_DCT_COEF == 6 && JERR_BAD_DCTSIZE == 7 &&
              JERR_BAD_HUFF_TABLE == 8 && JERR_DAC_VALUE == 29 && JERR_DHT_INDEX == 30 &&
              JERR_INPUT_EMPTY == 42 && JERR_NO_IMAGE == 51 && JERR_NO_SOI == 53);

// Release 6a's "Bogus DHT counts": what it reported for a Huffman table that this library
// calls bogus.
constexpr int kClassicBogusHuffmanTable = 28;

int ClassicMessageCode(int code) {
  if (code < JERR_BAD_DCT_COEF) return code;
  if (code == JERR_BAD_DCT_COEF) return code;  // unknown to 6a: the library's own number
  if (code == JERR_BAD_DCTSIZE) return code - 1;
  if (code == JERR_BAD_HUFF_TABLE) return kClassicBogusHuffmanTable;
  if (code <= JERR_DAC_VALUE) return code - 2;
  if (code <= JERR_XMS_WRITE) return code - 1;
  return code;  // messages this library added at the end of its list
}

[[noreturn]] void RaiseJpegError(int libraryCode) {
  throw EJPEG("JPEG error #" + std::to_string(ClassicMessageCode(libraryCode)));
}

// The library reports a fatal error by calling error_exit, which must not return. A C++
// exception may not pass through the library's C frames, so error_exit jumps back to the
// setjmp in Decompressor::Attempt, right above the library call; the error is raised from there.
struct ErrorManager {
  jpeg_error_mgr library;  // first member: the library's err pointer is also a pointer to this
  std::jmp_buf recovery;
  bool ranOutOfData;  // the source supplied an end-of-image marker of its own
};

[[noreturn]] void JumpToRecovery(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->recovery, 1);
}

// Warnings and trace messages neither fail nor show anything; running out of data is noted.
void NoteMessage(j_common_ptr info, int /*level*/) {
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<ErrorManager*>(info->err)->ranOutOfData = true;
  }
}
void IgnoreOutput(j_common_ptr /*info*/) {}

// The library's largest working memory for whole-image buffers (progressive coefficients, the
// two-pass quantizer's image): no more than the largest bitmap store. A file that needs more
// fails with the library's error instead of exhausting memory.
constexpr long kMaxLibraryMemory = static_cast<long>(kMaxStoreBytes);

class Decompressor {
 public:
  explicit Decompressor(std::span<const std::uint8_t> bytes) {
    jpeg_std_error(&errors_.library);
    errors_.library.error_exit = JumpToRecovery;
    errors_.library.emit_message = NoteMessage;
    errors_.library.output_message = IgnoreOutput;
    info_.err = &errors_.library;
    // The destructor does not run for a constructor that fails: it cleans up itself.
    const auto setUp = [&] {
      jpeg_create_decompress(&info_);
      info_.mem->max_memory_to_use = kMaxLibraryMemory;
      // An empty buffer is refused here with "Empty input file".
      jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size()));
    };
    if (!Attempt(setUp)) {
      const int code = errors_.library.msg_code;
      jpeg_destroy_decompress(&info_);
      RaiseJpegError(code);
    }
  }
  ~Decompressor() { jpeg_destroy_decompress(&info_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& Info() { return info_; }

  // Reads the markers up to the first scan. Data that ends anywhere before it is reported as
  // holding no image, also where the library trips over the end-of-image marker that the
  // source puts in place of the missing bytes.
  void ReadHeader() {
    if (!Attempt([this] { jpeg_read_header(&info_, TRUE); })) {
      RaiseJpegError(errors_.ranOutOfData ? JERR_NO_IMAGE : errors_.library.msg_code);
    }
  }

  // Makes one call into the library; a library error is raised as EJPEG.
  template <class Call>
  void Run(Call call) {
    if (!Attempt(call)) RaiseJpegError(errors_.library.msg_code);
  }

 private:
  // Nothing with a destructor lives between this setjmp and the library's longjmp.
  template <class Call>
  bool Attempt(const Call& call) {
    if (setjmp(errors_.recovery) != 0) return false;
    call();
    return true;
  }

  ErrorManager errors_{};
  jpeg_decompress_struct info_{};
};

// One row of CMYK samples into a 24-bit row (blue, green, red). Files with an Adobe marker,
// which is what the common writers produce, store the inks inverted (255 is no ink).
void ConvertCmykRow(const JSAMPLE* cmyk, std::uint8_t* row, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x, cmyk += 4, row += 3) {
    const unsigned flip = inverted ? 0 : 255;
    const unsigned cyan = cmyk[0] ^ flip;
    const unsigned magenta = cmyk[1] ^ flip;
    const unsigned yellow = cmyk[2] ^ flip;
    const unsigned black = cmyk[3] ^ flip;
    row[0] = static_cast<std::uint8_t>((yellow * black + 127) / 255);
    row[1] = static_cast<std::uint8_t>((magenta * black + 127) / 255);
    row[2] = static_cast<std::uint8_t>((cyan * black + 127) / 255);
  }
}

}  // namespace

TJPEGSettings& JPEGDefaults() {
  static TJPEGSettings defaults = [] {
    TJPEGSettings settings;
    if (Display().bitsPerPixel <= 8) settings.pixelFormat = TPixelFormat::pf8bit;
    return settings;
  }();
  return defaults;
}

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

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> bytes = stream.ReadAll();
  int width = 0;
  int height = 0;
  bool grayscale = false;
  bool progressive = false;
  if (!bytes.empty()) {
    Decompressor decompressor(bytes);
    jpeg_decompress_struct& info = decompressor.Info();
    decompressor.ReadHeader();
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    grayscale = info.num_components == 1;
    progressive = info.progressive_mode != FALSE;
  }
  bytes_ = std::move(bytes);
  width_ = width;
  height_ = height;
  grayscale_ = grayscale;
  progressive_ = progressive;
  decoded_.reset();
}

TBitmap& TJPEGImage::DecodedBitmap() {
  if (!decoded_) {
    decoded_ = std::make_unique<TBitmap>();
    Decode(*decoded_);
  }
  return *decoded_;
}

void TJPEGImage::Decode(TBitmap& decoded) const {
  Decompressor decompressor(bytes_);
  jpeg_decompress_struct& info = decompressor.Info();
  decompressor.ReadHeader();
  info.scale_num = 1;
  info.scale_denom = 1;
  info.dct_method = settings_.floatingPointDct ? JDCT_FLOAT : JDCT_ISLOW;
  info.do_block_smoothing = settings_.smoothing ? TRUE : FALSE;
  info.do_fancy_upsampling = settings_.fancyUpsampling ? TRUE : FALSE;

  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // Four samples per pixel do not fit a 24-bit row: such files come as CMYK, one row at a time
  // through a row of their own, and are converted into the bitmap's row.
  const bool quantize = !inks && (gray || settings_.pixelFormat == TPixelFormat::pf8bit);
  if (gray) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (inks) {
    info.out_color_space = JCS_CMYK;
  } else {
    // The bitmap's rows are blue, green, red: the library writes them so directly.
    info.out_color_space = quantize ? JCS_RGB : JCS_EXT_BGR;
  }
  if (quantize) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = kQuantizedColours;
    info.two_pass_quantize = settings_.twoPassQuantizer ? TRUE : FALSE;
    info.dither_mode = settings_.dither ? JDITHER_FS : JDITHER_NONE;
  }
  const int bitsPerPixel = quantize ? 8 : 24;
  decoded.SetPixelFormat(quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);

  // A frame too large for a bitmap is refused before the library sets up its buffers for it.
  decompressor.Run([&] { jpeg_calc_output_dimensions(&info); });
  if (TBitmap::RowLengthFor(static_cast<int>(info.output_width), bitsPerPixel) *
          info.output_height >
      kMaxStoreBytes) {
    throw EOutOfResources();
  }

  // This library can decode arithmetic coding; the program refuses it where older releases
  // did, when decompression starts.
  if (info.arith_code) RaiseJpegError(JERR_ARITH_NOTIMPL);
  decompressor.Run([&] { jpeg_start_decompress(&info); });
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  std::vector<TColor> palette;
  if (quantize) {
    for (int index = 0; index < info.actual_number_of_colors; ++index) {
      const int red = info.colormap[0][index];
      const int green = gray ? red : info.colormap[1][index];
      const int blue = gray ? red : info.colormap[2][index];
      palette.push_back(red | (green << 8) | (blue << 16));
    }
  }
  decoded.NewStore(width, height, bitsPerPixel, {}, std::move(palette));

  std::vector<JSAMPLE> inkRow(inks ? static_cast<std::size_t>(width) * 4 : 0);
  const bool inverted = info.saw_Adobe_marker != FALSE;
  constexpr int kMaxRowsPerCall = 16;
  JSAMPROW rows[kMaxRowsPerCall];
  while (info.output_scanline < info.output_height) {
    const auto first = static_cast<int>(info.output_scanline);
    int count = inks ? 1 : std::clamp(info.rec_outbuf_height, 1, kMaxRowsPerCall);
    count = std::min(count, height - first);
    for (int index = 0; index < count; ++index) {
      rows[index] = inks ? inkRow.data() : decoded.MutableScanLine(first + index);
    }
    JDIMENSION got = 0;
    decompressor.Run(
        [&] { got = jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)); });
    if (got == 0) break;  // a memory source never suspends; this only guards the loop
    if (inks) {
      ConvertCmykRow(inkRow.data(), decoded.MutableScanLine(first), info.output_width, inverted);
    }
  }
  decompressor.Run([&] { jpeg_finish_decompress(&info); });
}

void TJPEGImage::Draw(TCanvas& canvas, int left, int top) {
  if (Empty()) return;
  if (!decoded_) {
    try {
      DecodedBitmap();
    } catch (...) {
      // What was decoded before the failure is shown all the same.
      if (decoded_) decoded_->Draw(canvas, left, top);
      throw;
    }
  }
  decoded_->Draw(canvas, left, top);
}

void TJPEGImage::AssignTo(TBitmap& destination) {
  DecodedBitmap().AssignTo(destination);
}
