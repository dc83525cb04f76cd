#include "pictures/Jpeg.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <exception>
#include <span>
#include <string>
#include <thread>

#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/PictureFormats.h"
#include "pictures/RowReader.h"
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

// Reads a stream from a position in chunks, as the library's stdio source reads a file: at
// the end of the data it supplies an end-of-image marker with a warning, and data that is empty
// from the start is an error. The stream is read at positions of this source's own, never
// moved, so that several sources read one stream. A failure of the stream itself waits in
// `failure` until the library has let go.
struct StreamSource {
  jpeg_source_mgr library;  // first member: the library's src pointer is also a pointer to this
  const TStream* stream = nullptr;
  std::uint64_t position = 0;
  bool startOfFile = true;
  std::exception_ptr failure;
  std::vector<JOCTET> buffer;
};

constexpr std::size_t kSourceChunkBytes = 64 * 1024;
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void StartSource(j_decompress_ptr /*info*/) {}
void EndSource(j_decompress_ptr /*info*/) {}

boolean FillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<StreamSource*>(info->src);
  std::size_t count = 0;
  try {
    count = source->stream->ReadAt(source->position, source->buffer.data(), source->buffer.size());
    source->position += count;
  } catch (...) {
    source->failure = std::current_exception();
  }
  if (source->failure) ERREXIT(info, JERR_FILE_READ);
  if (count == 0) {
    if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    source->library.next_input_byte = kEndOfImage;
    source->library.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  source->startOfFile = false;
  source->library.next_input_byte = source->buffer.data();
  source->library.bytes_in_buffer = count;
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  jpeg_source_mgr& source = *info->src;
  if (count <= 0) return;
  while (count > static_cast<long>(source.bytes_in_buffer)) {
    count -= static_cast<long>(source.bytes_in_buffer);
    FillSource(info);
  }
  source.next_input_byte += count;
  source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

class Decompressor {
 public:
  // Reads the bytes in memory.
  explicit Decompressor(std::span<const std::uint8_t> bytes) {
    // An empty buffer is refused here with "Empty input file".
    SetUp([&] { jpeg_mem_src(&info_, bytes.data(), static_cast<unsigned long>(bytes.size())); });
  }
  // Reads the stream from `start` on.
  Decompressor(const TStream& stream, std::uint64_t start)
      : source_(std::make_unique<StreamSource>()) {
    source_->stream = &stream;
    source_->position = start;
    source_->buffer.resize(kSourceChunkBytes);
    source_->library.init_source = StartSource;
    source_->library.fill_input_buffer = FillSource;
    source_->library.skip_input_data = SkipSource;
    source_->library.resync_to_restart = jpeg_resync_to_restart;
    source_->library.term_source = EndSource;
    SetUp([this] { info_.src = &source_->library; });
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
      Raise(errors_.ranOutOfData ? JERR_NO_IMAGE : errors_.library.msg_code);
    }
  }

  // Makes one call into the library; a library error is raised as EJPEG.
  template <class Call>
  void Run(Call call) {
    if (!Attempt(call)) Raise(errors_.library.msg_code);
  }

 private:
  template <class InstallSource>
  void SetUp(const InstallSource& installSource) {
    jpeg_std_error(&errors_.library);
    errors_.library.error_exit = JumpToRecovery;
    errors_.library.emit_message = NoteMessage;
    errors_.library.output_message = IgnoreOutput;
    info_.err = &errors_.library;
    // The destructor does not run for a constructor that fails: it cleans up itself.
    const auto setUp = [&] {
      jpeg_create_decompress(&info_);
      info_.mem->max_memory_to_use = kMaxLibraryMemory;
      installSource();
    };
    if (!Attempt(setUp)) {
      const int code = errors_.library.msg_code;
      jpeg_destroy_decompress(&info_);
      RaiseJpegError(code);
    }
  }

  [[noreturn]] void Raise(int libraryCode) {
    if (source_ && source_->failure) std::rethrow_exception(source_->failure);
    RaiseJpegError(libraryCode);
  }

  // Nothing with a destructor lives between this setjmp and the library's longjmp.
  template <class Call>
  bool Attempt(const Call& call) {
    if (setjmp(errors_.recovery) != 0) return false;
    call();
    return true;
  }

  ErrorManager errors_{};
  jpeg_decompress_struct info_{};
  std::unique_ptr<StreamSource> source_;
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

// How the library hands the rows over, from the file's colour space and the settings.
struct OutputPlan {
  bool gray = false;
  // Four samples per pixel do not fit a 24-bit row: such files come as CMYK, one row at a time
  // through a row of their own, and are converted into the bitmap's row.
  bool inks = false;
  bool quantize = false;  // into an 8-bit picture with a palette
  bool inverted = false;  // inks stored inverted
  int BitsPerPixel() const { return quantize ? 8 : 24; }
};

OutputPlan ChooseOutput(const jpeg_decompress_struct& info, const TJPEGSettings& settings) {
  OutputPlan plan;
  plan.gray = info.jpeg_color_space == JCS_GRAYSCALE;
  plan.inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  plan.quantize = !plan.inks && (plan.gray || settings.pixelFormat == TPixelFormat::pf8bit);
  plan.inverted = info.saw_Adobe_marker != FALSE;
  return plan;
}

// Sets a decompressor whose header has been read up for decoding with the settings.
OutputPlan SetUpOutput(Decompressor& decompressor, const TJPEGSettings& settings) {
  jpeg_decompress_struct& info = decompressor.Info();
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(settings.scaleDenominator);
  info.dct_method = settings.floatingPointDct ? JDCT_FLOAT : JDCT_ISLOW;
  info.do_block_smoothing = settings.smoothing ? TRUE : FALSE;
  info.do_fancy_upsampling = settings.fancyUpsampling ? TRUE : FALSE;

  const OutputPlan plan = ChooseOutput(info, settings);
  if (plan.gray) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (plan.inks) {
    info.out_color_space = JCS_CMYK;
  } else {
    // The bitmap's rows are blue, green, red: the library writes them so directly.
    info.out_color_space = plan.quantize ? JCS_RGB : JCS_EXT_BGR;
  }
  if (plan.quantize) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = TJPEGImage::kQuantizedColours;
    info.two_pass_quantize = settings.twoPassQuantizer ? TRUE : FALSE;
    info.dither_mode = settings.dither ? JDITHER_FS : JDITHER_NONE;
  }
  return plan;
}

// A frame too large for a bitmap is refused before the library sets up its buffers for it.
void CheckOutputSize(Decompressor& decompressor, const OutputPlan& plan) {
  jpeg_decompress_struct& info = decompressor.Info();
  decompressor.Run([&] { jpeg_calc_output_dimensions(&info); });
  if (!TBitmap::StoreFits(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                          plan.BitsPerPixel())) {
    throw EOutOfResources();
  }
}

// Starts decompression of a decompressor set up for output whose size was checked.
void StartDecompress(Decompressor& decompressor) {
  jpeg_decompress_struct& info = decompressor.Info();
  // This library can decode arithmetic coding; the program refuses it where older releases
  // did, when decompression starts.
  if (info.arith_code) RaiseJpegError(JERR_ARITH_NOTIMPL);
  decompressor.Run([&] { jpeg_start_decompress(&info); });
}

// The palette of quantized output, once decompression has started.
std::vector<TColor> OutputPalette(const jpeg_decompress_struct& info, const OutputPlan& plan) {
  std::vector<TColor> palette;
  if (!plan.quantize) return palette;
  for (int index = 0; index < info.actual_number_of_colors; ++index) {
    const int red = info.colormap[0][index];
    const int green = plan.gray ? red : info.colormap[1][index];
    const int blue = plan.gray ? red : info.colormap[2][index];
    palette.push_back(red | (green << 8) | (blue << 16));
  }
  return palette;
}

// Reads the next rows into the bitmap rows given: at most as many as there are targets, or one
// for ink rows, which pass through `inkRow` (output_width * 4 samples). Returns how many.
JDIMENSION ReadNextRows(Decompressor& decompressor, const OutputPlan& plan,
                        std::span<std::uint8_t* const> targets, std::vector<JSAMPLE>& inkRow) {
  jpeg_decompress_struct& info = decompressor.Info();
  JDIMENSION got = 0;
  if (plan.inks) {
    JSAMPROW row = inkRow.data();
    decompressor.Run([&] { got = jpeg_read_scanlines(&info, &row, 1); });
    if (got > 0) ConvertCmykRow(inkRow.data(), targets[0], info.output_width, plan.inverted);
    return got;
  }
  constexpr std::size_t kMaxRowsPerCall = 16;
  JSAMPROW rows[kMaxRowsPerCall];
  const std::size_t count = std::min(targets.size(), kMaxRowsPerCall);
  std::copy_n(targets.begin(), count, rows);
  decompressor.Run([&] { got = jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)); });
  return got;
}

// --- Decoding only what is wanted.
//
// Fancy upsampling reads the chroma samples beside each pixel, and block smoothing (for files
// whose progression is incomplete) the DC values of the blocks up to two blocks away. A cropped
// decode takes the edges of its crop for the picture's edges, which changes pixels near them,
// so a crop reaches two columns of MCUs beyond the wanted columns: every column of MCUs holds
// at least one block of every component. The library's skip keeps the rows above that
// upsampling and smoothing read, so the rows after a skip come out as in the whole decode; the
// tests against the whole decode check both.

// Columns of MCUs beyond the wanted columns in a crop.
constexpr int kCropMarginMcus = 2;

// The size of an MCU in output pixels.
struct McuSize {
  int width = 8;
  int height = 8;
};

TColumnRange WantedColumns(const TRowDemand& demand, int y, int width) {
  if (y < 0 || y >= static_cast<int>(demand.size())) return {};
  const TColumnRange range = demand[static_cast<std::size_t>(y)];
  return {std::max(range.begin, 0), std::min(range.end, width)};
}

// The columns wanted by rows [firstRow, endRow), widened by the margin; one column when no row
// is wanted.
TColumnRange CropColumns(const TRowDemand& demand, int firstRow, int endRow, int width,
                         McuSize mcu) {
  int begin = width;
  int end = 0;
  for (int y = firstRow; y < endRow; ++y) {
    const TColumnRange range = WantedColumns(demand, y, width);
    if (range.Empty()) continue;
    begin = std::min(begin, range.begin);
    end = std::max(end, range.end);
  }
  if (begin >= end) return {0, std::min(width, 1)};
  const int margin = kCropMarginMcus * mcu.width;
  return {std::max(0, begin - margin), std::min(width, end + margin)};
}

// The row at which a second decompressor takes over from one that decodes the rows above it,
// or 0 for no split. Each decompressor reads the coded data from the start up to its last row
// (the entropy decoding, about half the time of a whole decode at 1/1), and turns its wanted
// rows into pixels only within its own crop (the other half).
int ChooseSplitRow(const TRowDemand& demand, int width, int height, McuSize mcu, TJPEGSplit split) {
  if (split == TJPEGSplit::Never || width <= 0 || height <= 0) return 0;
  constexpr double kEntropyShare = 0.5;
  constexpr std::uint64_t kMinimumPixels = std::uint64_t{1} << 20;
  constexpr double kWorthwhile = 0.85;
  const auto cost = [&](int firstRow, int endRow, bool fromTheStart) {
    int wantedRows = 0;
    for (int y = firstRow; y < endRow; ++y) wantedRows += !WantedColumns(demand, y, width).Empty();
    const TColumnRange crop = CropColumns(demand, firstRow, endRow, width, mcu);
    const double entropy = kEntropyShare * (fromTheStart ? endRow : height) / height;
    return std::pair{
        entropy + (1 - kEntropyShare) * (crop.end - crop.begin) / width * wantedRows / height,
        wantedRows};
  };
  const double whole = cost(0, height, false).first;
  int bestRow = 0;
  double best = whole;
  // Candidates at every eighth row of MCUs keep the search short on tall pictures.
  const int step = mcu.height * std::max(1, height / mcu.height / 64);
  for (int row = step; row < height; row += step) {
    const auto [top, topRows] = cost(0, row, true);
    const auto [rest, restRows] = cost(row, height, false);
    if (topRows == 0 || restRows == 0) continue;
    const double both = std::max(top, rest);
    if (bestRow == 0 || both < best) {
      best = both;
      bestRow = row;
    }
  }
  if (split == TJPEGSplit::Always) return bestRow;
  const bool large =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >= kMinimumPixels;
  const bool parallel = std::thread::hardware_concurrency() >= 2;
  return large && parallel && best < kWorthwhile * whole ? bestRow : 0;
}

// Rows [firstRow, endRow) for one decompressor; the last one reads the file through to its end.
struct Band {
  int firstRow = 0;
  int endRow = 0;
  bool toTheEnd = false;
};

// Skips the whole rows of MCUs before the one that holds row y.
void SkipTowards(Decompressor& decompressor, int y, McuSize mcu) {
  jpeg_decompress_struct& info = decompressor.Info();
  const int current = static_cast<int>(info.output_scanline);
  const int target = y / mcu.height * mcu.height;
  if (target - current < mcu.height) return;
  decompressor.Run([&] { jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(target - current)); });
}

// Decodes a band with a decompressor set up for output, handing over its wanted rows. Stops
// early when `stop` is set.
void DecodeBand(Decompressor& decompressor, const OutputPlan& plan, const Band& band,
                const TRowDemand& demand, const TRowVisitor& visit, const std::atomic<bool>* stop) {
  jpeg_decompress_struct& info = decompressor.Info();
  StartDecompress(decompressor);
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  const McuSize mcu{info.max_h_samp_factor * info.min_DCT_scaled_size,
                    info.max_v_samp_factor * info.min_DCT_scaled_size};
  // Dithering carries errors along the rows and down from row to row.
  const bool wholeRows = plan.quantize;

  JDIMENSION firstColumn = 0;
  if (!wholeRows) {
    const TColumnRange crop = CropColumns(demand, band.firstRow, band.endRow, width, mcu);
    if (crop.begin > 0 || crop.end < width) {
      firstColumn = static_cast<JDIMENSION>(crop.begin);
      auto cropWidth = static_cast<JDIMENSION>(crop.end - crop.begin);
      decompressor.Run([&] { jpeg_crop_scanline(&info, &firstColumn, &cropWidth); });
    }
  }
  TBitmap row;
  row.NewStore(static_cast<int>(info.output_width), 1, plan.BitsPerPixel(), {},
               OutputPalette(info, plan));
  std::vector<JSAMPLE> inkRow(plan.inks ? std::size_t{info.output_width} * 4 : 0);
  std::uint8_t* const target = row.MutableScanLine(0);
  // A source that never suspends never gives 0 rows; `stalled` only guards the loops, and
  // the decode then ends as the whole decode ends.
  bool stalled = false;
  const auto readRow = [&] {
    stalled = stalled || ReadNextRows(decompressor, plan, {&target, 1}, inkRow) == 0;
  };

  for (int y = band.firstRow; y < std::min(band.endRow, height) && !stalled; ++y) {
    if (WantedColumns(demand, y, width).Empty()) continue;
    if (stop != nullptr && stop->load()) return;
    if (!wholeRows) SkipTowards(decompressor, y, mcu);
    while (!stalled && static_cast<int>(info.output_scanline) <= y) readRow();
    if (!stalled) visit(y, row, static_cast<int>(firstColumn));
  }
  if (!band.toTheEnd) return;
  // Through to the end of the file, as the whole decode reads it, so that this fails where
  // that fails. Skipping the last row too would end the decode without reading the rest.
  const int last = height - 1;
  if (!wholeRows && !stalled && static_cast<int>(info.output_scanline) < last) {
    decompressor.Run(
        [&] { jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(last) - info.output_scanline); });
  }
  while (!stalled && info.output_scanline < info.output_height) readRow();
  decompressor.Run([&] { jpeg_finish_decompress(&info); });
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
  const OutputPlan plan = SetUpOutput(decompressor, settings_);
  decoded.SetPixelFormat(plan.quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  CheckOutputSize(decompressor, plan);

  StartDecompress(decompressor);
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  decoded.NewStore(width, height, plan.BitsPerPixel(), {}, OutputPalette(info, plan));

  std::vector<JSAMPLE> inkRow(plan.inks ? static_cast<std::size_t>(width) * 4 : 0);
  constexpr int kMaxRowsPerCall = 16;
  std::uint8_t* rows[kMaxRowsPerCall];
  while (info.output_scanline < info.output_height) {
    const auto first = static_cast<int>(info.output_scanline);
    int count = plan.inks ? 1 : std::clamp(info.rec_outbuf_height, 1, kMaxRowsPerCall);
    count = std::min(count, height - first);
    for (int index = 0; index < count; ++index) {
      rows[index] = decoded.MutableScanLine(first + index);
    }
    const std::span targets(rows, static_cast<std::size_t>(count));
    // A source that never suspends never gives 0 rows; this only guards the loop.
    if (ReadNextRows(decompressor, plan, targets, inkRow) == 0) break;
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

struct TJPEGRowReader::State {
  const TStream* file = nullptr;
  std::uint64_t start = 0;
  TJPEGSettings settings;
  std::unique_ptr<Decompressor> decompressor;
  int width = 0;
  int height = 0;
  bool streamable = false;
};

TJPEGRowReader::TJPEGRowReader(const TStream& file, const TJPEGSettings& settings)
    : state_(std::make_unique<State>()) {
  state_->file = &file;
  state_->start = file.Position();
  state_->settings = settings;
  // An empty file loads, and fails only when decoded, on the whole picture's road.
  if (file.Remaining() == 0) return;
  state_->decompressor = std::make_unique<Decompressor>(file, state_->start);
  state_->decompressor->ReadHeader();
  const jpeg_decompress_struct& info = state_->decompressor->Info();
  state_->width = static_cast<int>(info.image_width);
  state_->height = static_cast<int>(info.image_height);
  const OutputPlan plan = ChooseOutput(info, settings);
  state_->streamable = !(plan.quantize && !plan.gray && settings.twoPassQuantizer);
}

TJPEGRowReader::~TJPEGRowReader() = default;

bool TJPEGRowReader::Streamable() const {
  return state_->streamable;
}
int TJPEGRowReader::Width() const {
  return state_->width;
}
int TJPEGRowReader::Height() const {
  return state_->height;
}

void TJPEGRowReader::ReadRows(const TRowDemand& demand, const TRowVisitor& visit,
                              TJPEGSplit split) {
  if (!state_->streamable || !state_->decompressor) return;
  Decompressor& decompressor = *state_->decompressor;
  jpeg_decompress_struct& info = decompressor.Info();
  const OutputPlan plan = SetUpOutput(decompressor, state_->settings);
  CheckOutputSize(decompressor, plan);
  const auto height = static_cast<int>(info.output_height);
  // A file of several scans is entropy-decoded whole when decompression starts, and two
  // decompressors would hold its coefficients twice.
  const int splitRow = plan.quantize || jpeg_has_multiple_scans(&info)
                           ? 0
                           : ChooseSplitRow(demand, static_cast<int>(info.output_width), height,
                                            {info.max_h_samp_factor * info.min_DCT_scaled_size,
                                             info.max_v_samp_factor * info.min_DCT_scaled_size},
                                            split);

  // The top band decodes on a thread of its own, reading the same file from its start.
  std::atomic<bool> stop{false};
  std::exception_ptr topFailure;
  std::thread top;
  if (splitRow > 0) {
    top = std::thread([&] {
      try {
        Decompressor topDecompressor(*state_->file, state_->start);
        topDecompressor.ReadHeader();
        const OutputPlan topPlan = SetUpOutput(topDecompressor, state_->settings);
        CheckOutputSize(topDecompressor, topPlan);
        DecodeBand(topDecompressor, topPlan, {0, splitRow, false}, demand, visit, &stop);
      } catch (...) {
        topFailure = std::current_exception();
      }
    });
  }
  const auto joinTop = [&] {
    if (top.joinable()) top.join();
  };
  try {
    DecodeBand(decompressor, plan, {splitRow, height, true}, demand, visit, nullptr);
  } catch (...) {
    // This decompressor reads the whole file, so its failure is the file's first one.
    stop = true;
    joinTop();
    throw;
  }
  joinTop();
  if (topFailure) std::rethrow_exception(topFailure);
}
