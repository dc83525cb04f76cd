#include "formats/JpegLibrary.h"

// clang-format off
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace jpeg_library {

void JumpToRecovery(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TErrorManager*>(info->err)->recovery, 1);
}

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

// Warnings and trace messages neither fail nor show anything; running out of data is noted.
void NoteMessage(j_common_ptr info, int /*level*/) {
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<TErrorManager*>(info->err)->ranOutOfData = true;
  }
}
void IgnoreOutput(j_common_ptr /*info*/) {}

// The library's largest working memory for whole-image buffers (progressive coefficients, the
// two-pass quantizer's image): no more than the largest bitmap store. A file that needs more
// fails with the library's error instead of exhausting memory.
constexpr long kMaxLibraryMemory = static_cast<long>(kMaxStoreBytes);

}  // namespace

// Reads bytes in memory whole, or a stream from a position in chunks, as the library's stdio
// source reads a file: at the end of the data it supplies an end-of-image marker with a
// warning, and data that is empty from the start is an error. A stream is read at positions of
// this source's own, never moved, so that several sources read one stream. A failure of the
// stream itself waits in `failure` until the library has let go.
struct TStreamSource {
  jpeg_source_mgr library;  // first member: the library's src pointer is also a pointer to this
  const TStream* stream = nullptr;  // none for bytes in memory
  std::span<const JOCTET> memory;
  std::uint64_t start = 0;
  std::uint64_t position = 0;
  // Where the data ended before the end-of-image marker, also noted on the stream.
  std::optional<TEarlyEnd> earlyEnd;
  bool startOfFile = true;
  std::exception_ptr failure;
  std::vector<JOCTET> buffer;
};

namespace {

constexpr std::size_t kSourceChunkBytes = 64 * 1024;
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void StartSource(j_decompress_ptr /*info*/) {}
void EndSource(j_decompress_ptr /*info*/) {}

// Supplies an end-of-image marker with a warning, as a source does at the end of its data.
boolean SupplyEndOfImage(j_decompress_ptr info) {
  WARNMS(info, JWRN_JPEG_EOF);
  info->src->next_input_byte = kEndOfImage;
  info->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

boolean FillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TStreamSource*>(info->src);
  std::size_t count = 0;
  const JOCTET* bytes = source->buffer.data();
  if (source->stream == nullptr) {
    bytes = source->memory.data();
    count = source->position == 0 ? source->memory.size() : 0;
    source->position += count;
  } else {
    try {
      count =
          source->stream->ReadAt(source->position, source->buffer.data(), source->buffer.size());
      source->position += count;
    } catch (...) {
      source->failure = std::current_exception();
    }
  }
  if (source->failure) ERREXIT(info, JERR_FILE_READ);
  if (count == 0) {
    if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
    if (!source->earlyEnd) {
      TEarlyEnd end;
      end.bytesThere = source->position - source->start;
      end.scan = info->input_scan_number;
      end.mcuRowsRead = static_cast<int>(info->input_iMCU_row);
      end.mcuRows = static_cast<int>(info->total_iMCU_rows);
      source->earlyEnd = end;
      if (source->stream != nullptr) source->stream->NoteEarlyEnd(end);
    }
    return SupplyEndOfImage(info);
  }
  source->startOfFile = false;
  source->library.next_input_byte = bytes;
  source->library.bytes_in_buffer = count;
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  jpeg_source_mgr& source = *info->src;
  if (count <= 0) return;
  while (count > static_cast<long>(source.bytes_in_buffer)) {
    count -= static_cast<long>(source.bytes_in_buffer);
    info->src->fill_input_buffer(info);
    // Past the end of the data every fill supplies the same marker again: whole markers are
    // skipped at once, not a fill each, however far a length field reaches.
    if (source.next_input_byte == kEndOfImage) {
      constexpr long kMarker = sizeof kEndOfImage;
      count = (count - 1) % kMarker + 1;
    }
  }
  source.next_input_byte += count;
  source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Called before each step of reading the coded data. Once the last scan within the limits
// (kMaxJpegScans, kMaxJpegPasses) has been read whole, the data ends there: whatever marker the
// library has met or would read next, it reads the end of the image, as from a file cut short
// after that scan.
void EndAfterTheLastScanDecoded(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto& budget = *reinterpret_cast<TScanBudget*>(info->progress);
  if (info->src->fill_input_buffer == SupplyEndOfImage) return;
  if (info->input_scan_number != budget.countedScan) {
    budget.countedScan = info->input_scan_number;
    std::uint64_t pictureBlocks = 0;
    for (int component = 0; component < info->num_components; ++component) {
      const jpeg_component_info& each = info->comp_info[component];
      pictureBlocks += std::uint64_t{each.width_in_blocks} * each.height_in_blocks;
    }
    for (int component = 0; component < info->comps_in_scan; ++component) {
      const jpeg_component_info& each = *info->cur_comp_info[component];
      budget.blocksRead += std::uint64_t{each.width_in_blocks} * each.height_in_blocks;
    }
    budget.blockLimit = std::max(kMaxJpegPasses * pictureBlocks, kJpegFreeScanBlocks);
  }
  const bool scanRead = info->input_iMCU_row >= info->total_iMCU_rows;
  const bool spent =
      info->input_scan_number >= kMaxJpegScans || budget.blocksRead >= budget.blockLimit;
  if (!spent || !scanRead) return;
  info->unread_marker = JPEG_EOI;
  info->src->bytes_in_buffer = 0;
  info->src->fill_input_buffer = SupplyEndOfImage;
}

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

[[noreturn]] void RaiseJpegError(int libraryCode, const jpeg_error_mgr& errors) {
  // format_message reads the message from the error manager of the object it is given.
  jpeg_error_mgr message = errors;
  if (message.msg_code != libraryCode) {
    message.msg_code = libraryCode;
    message.msg_parm = {};
  }
  jpeg_common_struct holder{};
  holder.err = &message;
  char text[JMSG_LENGTH_MAX] = {};
  message.format_message(&holder, text);
  throw EJPEG("JPEG error #" + std::to_string(ClassicMessageCode(libraryCode)), text);
}

namespace {

constexpr std::uint8_t kStartOfImage = 0xD8;

bool IsStartOfImage(std::span<const std::uint8_t> firstBytes) {
  return firstBytes.size() >= 2 && firstBytes[0] == 0xFF && firstBytes[1] == kStartOfImage;
}

}  // namespace

TDecompressor::TDecompressor(std::span<const std::uint8_t> bytes)
    : startOfImage_(IsStartOfImage(bytes)), source_(std::make_unique<TStreamSource>()) {
  source_->memory = bytes;
  InstallSource();
}

TDecompressor::TDecompressor(const TStream& stream, std::uint64_t start)
    : source_(std::make_unique<TStreamSource>()) {
  std::uint8_t firstBytes[2] = {};
  startOfImage_ = IsStartOfImage(std::span(firstBytes, stream.ReadAt(start, firstBytes, 2)));
  source_->stream = &stream;
  source_->start = start;
  source_->position = start;
  // No larger than the data, so that a small file costs little.
  const std::uint64_t remaining = stream.Size() > start ? stream.Size() - start : 0;
  source_->buffer.resize(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(remaining, 1, kSourceChunkBytes)));
  InstallSource();
}

void TDecompressor::InstallSource() {
  source_->library.init_source = StartSource;
  source_->library.fill_input_buffer = FillSource;
  source_->library.skip_input_data = SkipSource;
  source_->library.resync_to_restart = jpeg_resync_to_restart;
  source_->library.term_source = EndSource;
  SetUp([this] { info_.src = &source_->library; });
}

TDecompressor::~TDecompressor() {
  jpeg_destroy_decompress(&info_);
}

std::uint64_t TDecompressor::DataPosition() const {
  return source_->position - std::min<std::uint64_t>(source_->position, info_.src->bytes_in_buffer);
}

void TDecompressor::ReadHeader() {
  if (!Attempt([this] { jpeg_read_header(&info_, TRUE); })) {
    Raise(errors_.ranOutOfData && startOfImage_ ? JERR_NO_IMAGE : errors_.library.msg_code);
  }
}

template <class Install>
void TDecompressor::SetUp(const Install& installSource) {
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
    progress_.library.progress_monitor = EndAfterTheLastScanDecoded;
    info_.progress = &progress_.library;
  };
  if (!Attempt(setUp)) {
    const int code = errors_.library.msg_code;
    jpeg_destroy_decompress(&info_);
    RaiseJpegError(code, errors_.library);
  }
}

std::optional<TEarlyEnd> TDecompressor::EarlyEnd() const {
  return source_->earlyEnd;
}

void TDecompressor::Raise(int libraryCode) {
  if (source_ && source_->failure) std::rethrow_exception(source_->failure);
  RaiseJpegError(libraryCode, errors_.library);
}

TOutputPlan ChooseOutput(const jpeg_decompress_struct& info, const TJPEGSettings& settings) {
  TOutputPlan plan;
  plan.gray = info.jpeg_color_space == JCS_GRAYSCALE;
  plan.inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  plan.quantize = !plan.inks &&
                  (plan.gray ? !settings.exactGray : settings.pixelFormat == TPixelFormat::pf8bit);
  plan.inverted = info.saw_Adobe_marker != FALSE;
  return plan;
}

// Sets a decompressor whose header has been read up for decoding with the settings.
TOutputPlan SetUpOutput(TDecompressor& decompressor, const TJPEGSettings& settings) {
  jpeg_decompress_struct& info = decompressor.Info();
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(settings.scaleDenominator);
  info.dct_method = settings.floatingPointDct ? JDCT_FLOAT : JDCT_ISLOW;
  info.do_block_smoothing = settings.smoothing ? TRUE : FALSE;
  info.do_fancy_upsampling = settings.fancyUpsampling ? TRUE : FALSE;

  const TOutputPlan plan = ChooseOutput(info, settings);
  if (plan.gray && plan.quantize) {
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
void CheckOutputSize(TDecompressor& decompressor, const TOutputPlan& plan) {
  jpeg_decompress_struct& info = decompressor.Info();
  decompressor.Run([&] { jpeg_calc_output_dimensions(&info); });
  if (!TBitmap::StoreFits(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                          plan.BitsPerPixel())) {
    throw EOutOfResources();
  }
}

// Starts decompression of a decompressor set up for output whose size was checked.
void StartDecompress(TDecompressor& decompressor, const TJPEGSettings& settings) {
  jpeg_decompress_struct& info = decompressor.Info();
  // This library can decode arithmetic coding; the window program refuses it where older
  // releases did, when decompression starts.
  if (info.arith_code && !settings.arithmeticCoding) {
    RaiseJpegError(JERR_ARITH_NOTIMPL, *info.err);
  }
  decompressor.Run([&] { jpeg_start_decompress(&info); });
}

// The palette of quantized output, once decompression has started.
std::vector<TColor> OutputPalette(const jpeg_decompress_struct& info, const TOutputPlan& plan) {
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
JDIMENSION ReadNextRows(TDecompressor& decompressor, const TOutputPlan& plan,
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

}  // namespace jpeg_library
