// Radiance pictures (.hdr): a text header, a resolution line, then one scanline after another
// of RGBE pixels (a byte of mantissa for each of red, green and blue and a shared exponent),
// each scanline flat, run-length encoded per component ("new-style", what every writer since
// 1991 makes), or with the older runs that repeat the pixel before. Read as they come from the
// stream, a scanline at a time, into float RGB of linear light; written run-length encoded,
// rows encoded on several threads.
//
// A sample is mantissa * 2^(exponent - 136), exponent 0 meaning black: the convention of the
// RGBE code that most readers share (ImageMagick, stb, OpenImageIO), without Radiance's own
// half-step offset, so that what is written reads back to the same values. The EXPOSURE a
// header may give is ignored, as those readers ignore it: the samples are the file's own.

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "deep/DeepFormatEntries.h"
#include "deep/StreamCursor.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kSignatures[] = {"#?RADIANCE", "#?RGBE"};
constexpr std::string_view kRgbeFormat = "32-bit_rle_rgbe";
constexpr std::string_view kXyzeFormat = "32-bit_rle_xyze";
// A header is text of a few lines; one that goes on past this is no picture's.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;
// Scanlines of these lengths may be run-length encoded per component; shorter and longer ones
// are flat (or old-style runs), and a reader does not look for the run-length mark on them.
constexpr int kMinEncodedLength = 8;
constexpr int kMaxEncodedLength = 0x7fff;
// Runs of a component: at most 127 equal bytes, or a literal of at most 128.
constexpr std::size_t kMaxRun = 127;
constexpr std::size_t kMaxLiteral = 128;
// The shortest run worth breaking a literal for.
constexpr std::size_t kMinRun = 4;

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic("HDR error: " + reason);
}

bool IsBlank(char character) {
  return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

bool MatchesHdr(std::span<const std::uint8_t> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  for (const std::string_view signature : kSignatures) {
    if (text.starts_with(signature) &&
        (text.size() == signature.size() || IsBlank(text[signature.size()])))
      return true;
  }
  return false;
}

// --- Reading.

// What a message may quote of a line of the file: printable, and short.
std::string Quoted(std::string_view line) {
  std::string quoted;
  for (const char character : line.substr(0, 40))
    quoted += std::isprint(static_cast<unsigned char>(character)) ? character : '?';
  if (line.size() > 40) quoted += "...";
  return "'" + quoted + "'";
}

// One line of the header without its end; `budget` is what the header may still take.
std::string ReadLine(TStreamCursor& in, std::size_t& budget) {
  std::string line;
  for (;;) {
    if (budget == 0) Fail("the header goes on past 1 MiB");
    --budget;
    const char character = static_cast<char>(in.u8());
    if (character == '\n') break;
    line += character;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the header through its blank line, checking the signature and the sample format.
void ReadHeader(TStreamCursor& in) {
  std::size_t budget = kMaxHeaderBytes;
  const std::string first = ReadLine(in, budget);
  if (std::find(std::begin(kSignatures), std::end(kSignatures), Trimmed(first)) ==
      std::end(kSignatures))
    Fail("not a Radiance picture: it begins with " + Quoted(first));
  for (;;) {
    const std::string line = ReadLine(in, budget);
    if (Trimmed(line).empty()) return;
    constexpr std::string_view kFormat = "FORMAT=";
    if (!std::string_view(line).starts_with(kFormat)) continue;
    const std::string_view format = Trimmed(std::string_view(line).substr(kFormat.size()));
    if (format == kXyzeFormat)
      Fail(
          "the picture holds CIE XYZ samples (FORMAT=32-bit_rle_xyze), which are not read: "
          "convert it to RGB first (Radiance's ra_xyze -r)");
    if (format != kRgbeFormat) Fail("unknown sample format " + Quoted(format));
  }
}

// Where the scanlines go: each is a row or a column, read in either direction.
struct TScanOrder {
  int width = 0;
  int height = 0;
  bool rowsAreScanlines = true;  // Y is the major axis
  bool topDown = true;           // -Y: from the top
  bool leftToRight = true;       // +X: from the left

  int Scanlines() const { return rowsAreScanlines ? height : width; }
  int ScanlineLength() const { return rowsAreScanlines ? width : height; }
};

// A count of the resolution line: decimal digits, 1 to kMaxDeepSide (larger sides are refused
// as pictures too large, before anything is allocated).
std::int64_t ParseCount(std::string_view token, const std::string& line) {
  if (token.empty() || token.size() > 9 ||
      !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
    Fail("the resolution line " + Quoted(line) + " has no count where it needs one");
  std::int64_t count = 0;
  for (const char digit : token) count = count * 10 + (digit - '0');
  if (count == 0) Fail("the resolution line " + Quoted(line) + " gives a picture of no pixels");
  return count;
}

// "-Y <height> +X <width>" for the usual order, top row first, each from the left; the other
// seven orders of Radiance (rows from the bottom, from the right, or columns as scanlines) are
// read too.
TScanOrder ParseResolution(const std::string& line) {
  std::vector<std::string_view> tokens;
  std::string_view rest(line);
  for (;;) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t length = 0;
    while (length < rest.size() && !IsBlank(rest[length])) ++length;
    tokens.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  const auto isAxis = [](std::string_view token) {
    return token.size() == 2 && (token[0] == '-' || token[0] == '+') &&
           (token[1] == 'X' || token[1] == 'Y');
  };
  if (tokens.size() != 4 || !isAxis(tokens[0]) || !isAxis(tokens[2]) ||
      tokens[0][1] == tokens[2][1])
    Fail("the resolution line " + Quoted(line) + " is not of the form -Y <height> +X <width>");
  const std::int64_t major = ParseCount(tokens[1], line);
  const std::int64_t minor = ParseCount(tokens[3], line);
  TScanOrder order;
  order.rowsAreScanlines = tokens[0][1] == 'Y';
  const std::string_view yAxis = order.rowsAreScanlines ? tokens[0] : tokens[2];
  const std::string_view xAxis = order.rowsAreScanlines ? tokens[2] : tokens[0];
  order.topDown = yAxis[0] == '-';
  order.leftToRight = xAxis[0] == '+';
  const std::int64_t width = order.rowsAreScanlines ? minor : major;
  const std::int64_t height = order.rowsAreScanlines ? major : minor;
  if (!DeepPictureFits(width, height, 3, TSampleDepth::Float)) throw EOutOfResources();
  order.width = static_cast<int>(width);
  order.height = static_cast<int>(height);
  return order;
}

// The value of each exponent's step: 2^(exponent - 136), 0 for exponent 0. Exact in float
// (the smallest, 2^-135, a subnormal), so that a sample is mantissa * step without rounding.
const std::array<float, 256>& ExponentSteps() {
  static const std::array<float, 256> steps = [] {
    std::array<float, 256> table{};
    for (int exponent = 1; exponent < 256; ++exponent)
      table[exponent] = std::ldexp(1.0F, exponent - 136);
    return table;
  }();
  return steps;
}

// One scanline's RGBE bytes: either four planes of `length` bytes (run-length encoded) or
// `length` pixels of four bytes (flat and old-style).
struct TScanline {
  explicit TScanline(std::size_t length) : length(length), bytes(4 * length) {}
  std::size_t length;
  Bytes bytes;
  bool planar = false;
};

// An old-style scanline, its first pixel already in place where `firstRead` says so: a pixel
// 1,1,1,n repeats the pixel before it n times, n times 256 when it follows another such pixel,
// and so on.
void ReadOldStyle(TStreamCursor& in, TScanline& scanline, bool firstRead) {
  std::uint8_t* const pixels = scanline.bytes.data();
  std::size_t next = 0;
  int shift = 0;
  while (next < scanline.length) {
    std::uint8_t* pixel = pixels + 4 * next;
    if (next > 0 || !firstRead) in.Read({pixel, 4});
    if (pixel[0] != 1 || pixel[1] != 1 || pixel[2] != 1) {
      ++next;
      shift = 0;
      continue;
    }
    if (next == 0) Fail("a scanline begins with a run that repeats the pixel before it");
    const std::uint64_t count = std::uint64_t{pixel[3]} << shift;
    if (count > scanline.length - next) Fail("run-length data runs past the end of a scanline");
    for (std::size_t copy = 0; copy < count; ++copy)
      std::memcpy(pixels + 4 * (next + copy), pixels + 4 * (next - 1), 4);
    next += static_cast<std::size_t>(count);
    // A longer shift only ever overruns (or repeats nothing, for a count of 0).
    shift = std::min(shift + 8, 32);
  }
}

// One component of a run-length scanline: runs of a byte (a count above 128) and literals.
void ReadComponent(TStreamCursor& in, std::uint8_t* plane, std::size_t length) {
  std::size_t next = 0;
  while (next < length) {
    const std::uint8_t code = in.u8();
    const bool run = code > kMaxLiteral;
    const std::size_t count = run ? code - kMaxLiteral : code;
    if (count > length - next) Fail("run-length data runs past the end of a scanline");
    if (run) {
      std::memset(plane + next, in.u8(), count);
    } else {
      in.Read({plane + next, count});
    }
    next += count;
  }
}

void ReadScanline(TStreamCursor& in, TScanline& scanline) {
  const std::size_t length = scanline.length;
  scanline.planar = false;
  if (length < kMinEncodedLength || length > kMaxEncodedLength) {
    ReadOldStyle(in, scanline, false);
    return;
  }
  std::uint8_t* const mark = scanline.bytes.data();
  in.Read({mark, 4});
  if (mark[0] != 2 || mark[1] != 2 || (mark[2] & 0x80) != 0) {
    // A flat or old-style scanline, its first pixel read.
    ReadOldStyle(in, scanline, true);
    return;
  }
  const std::size_t marked = std::size_t{mark[2]} << 8 | mark[3];
  if (marked != length)
    Fail("a run-length scanline of " + std::to_string(marked) + " pixels where the picture's are " +
         std::to_string(length));
  scanline.planar = true;
  for (int component = 0; component < 4; ++component)
    ReadComponent(in, scanline.bytes.data() + component * length, length);
}

// Writes the scanline's samples as float RGB: pixel j at out[start + j * step].
void StoreScanline(const TScanline& scanline, float* out, std::ptrdiff_t start,
                   std::ptrdiff_t step) {
  const std::array<float, 256>& steps = ExponentSteps();
  const std::uint8_t* const bytes = scanline.bytes.data();
  const std::size_t length = scanline.length;
  // Planar: component c of pixel j at bytes[c * length + j]; otherwise at bytes[4 * j + c].
  const std::size_t pixelStride = scanline.planar ? 1 : 4;
  const std::size_t componentStride = scanline.planar ? length : 1;
  const std::uint8_t* const red = bytes;
  const std::uint8_t* const green = bytes + componentStride;
  const std::uint8_t* const blue = bytes + 2 * componentStride;
  const std::uint8_t* const exponent = bytes + 3 * componentStride;
  std::ptrdiff_t at = start;
  for (std::size_t j = 0; j < length; ++j, at += step) {
    const std::size_t k = j * pixelStride;
    const float value = steps[exponent[k]];
    out[at] = float(red[k]) * value;
    out[at + 1] = float(green[k]) * value;
    out[at + 2] = float(blue[k]) * value;
  }
}

TDeepPicture ReadHdr(TStream& file) {
  TStreamCursor in(file);
  ReadHeader(in);
  std::size_t budget = kMaxHeaderBytes;
  const TScanOrder order = ParseResolution(ReadLine(in, budget));
  // Each scanline takes four bytes at the least: a file too short for its scanlines is cut.
  if (in.Remaining() / 4 < std::uint64_t(order.Scanlines())) throw EReadError(kStreamReadError);

  TDeepPicture picture(order.width, order.height, 3, TSampleDepth::Float, TTransfer::Linear);
  float* const samples = picture.Row<float>(0).data();
  const auto rowSamples = static_cast<std::ptrdiff_t>(picture.RowSamples());
  const std::ptrdiff_t lastColumn = 3 * (std::ptrdiff_t{order.width} - 1);
  const std::ptrdiff_t lastRow = rowSamples * (std::ptrdiff_t{order.height} - 1);
  TScanline scanline(static_cast<std::size_t>(order.ScanlineLength()));
  for (int index = 0; index < order.Scanlines(); ++index) {
    ReadScanline(in, scanline);
    std::ptrdiff_t start = 0;
    std::ptrdiff_t step = 0;
    if (order.rowsAreScanlines) {
      start = (order.topDown ? index : order.height - 1 - index) * rowSamples +
              (order.leftToRight ? 0 : lastColumn);
      step = order.leftToRight ? 3 : -3;
    } else {
      start = 3 * std::ptrdiff_t{order.leftToRight ? index : order.width - 1 - index} +
              (order.topDown ? 0 : lastRow);
      step = order.topDown ? rowSamples : -rowSamples;
    }
    StoreScanline(scanline, samples, start, step);
  }
  return picture;
}

// --- Writing.

// The RGBE bytes of a colour: the exponent that puts the largest component's mantissa in
// [128, 256), each component truncated to it. Negative and not-a-number components are 0,
// infinite ones and colours beyond the largest exponent the largest mantissa; colours below
// the smallest exponent keep it, with smaller mantissas, down to black.
void EncodeRgbe(float red, float green, float blue, std::uint8_t* out) {
  const auto kept = [](float value) {
    return value > 0 ? std::min(value, std::numeric_limits<float>::max()) : 0.0F;
  };
  const float components[3] = {kept(red), kept(green), kept(blue)};
  const float largest = std::max({components[0], components[1], components[2]});
  if (largest == 0) {
    std::memset(out, 0, 4);
    return;
  }
  // The exponent from the float's own bits where it is normal and its step's inverse a
  // normal float too: largest = 1.f * 2^(biased - 127), so frexp's exponent is biased - 126.
  const auto bits = std::bit_cast<std::uint32_t>(largest);
  const int biased = int(bits >> 23);
  int stored = biased + 2;
  if (biased >= 7 && stored <= 255) {
    // 2^(136 - stored) as a float; each product is exact before truncation, below 256.
    const float scale = std::bit_cast<float>(std::uint32_t(263 - stored) << 23);
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(components[c] * scale);
  } else {
    int exponent = 0;
    std::frexp(largest, &exponent);
    stored = std::clamp(exponent + 128, 1, 255);
    const double scale = std::ldexp(1.0, 136 - stored);
    for (int c = 0; c < 3; ++c)
      out[c] = static_cast<std::uint8_t>(std::min(255.0, double(components[c]) * scale));
  }
  out[3] = static_cast<std::uint8_t>(stored);
  if (out[0] == 0 && out[1] == 0 && out[2] == 0) out[3] = 0;
}

// Row y as RGB in [0, full]: gray repeated, alpha left out.
void RowAsRgb(const TDeepPicture& picture, int y, std::vector<float>& rgb) {
  const int width = picture.Width();
  const int channels = picture.Channels();
  rgb.resize(3 * std::size_t(width));
  const auto fill = [&](auto row, float unit) {
    for (int x = 0; x < width; ++x) {
      const std::size_t in = std::size_t(x) * std::size_t(channels);
      for (int c = 0; c < 3; ++c)
        rgb[3 * std::size_t(x) + c] = float(row[in + (channels <= 2 ? 0 : c)]) * unit;
    }
  };
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      fill(picture.Row<std::uint8_t>(y), 1.0F / 255.0F);
      break;
    case TSampleDepth::Bits16:
      fill(picture.Row<std::uint16_t>(y), 1.0F / 65535.0F);
      break;
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      fill(picture.Row<float>(y), 1.0F);
      break;
  }
}

// One component's bytes run-length encoded: runs of kMinRun or more equal bytes, literals
// between them.
void EncodeComponent(const std::uint8_t* plane, std::size_t length, Bytes& out) {
  std::size_t literalStart = 0;
  const auto putLiteral = [&](std::size_t end) {
    while (literalStart < end) {
      const std::size_t count = std::min(kMaxLiteral, end - literalStart);
      out.push_back(static_cast<std::uint8_t>(count));
      out.insert(out.end(), plane + literalStart, plane + literalStart + count);
      literalStart += count;
    }
  };
  std::size_t next = 0;
  while (next < length) {
    const std::uint8_t value = plane[next];
    if (length - next < kMinRun || plane[next + 1] != value || plane[next + 2] != value ||
        plane[next + 3] != value) {
      ++next;
      continue;
    }
    std::size_t run = kMinRun;
    while (next + run < length && run < kMaxRun && plane[next + run] == value) ++run;
    putLiteral(next);
    out.push_back(static_cast<std::uint8_t>(kMaxLiteral + run));
    out.push_back(value);
    next += run;
    literalStart = next;
  }
  putLiteral(length);
}

// What each thread keeps between the rows it encodes.
struct TRowEncoder {
  std::vector<float> rgb;
  Bytes planes;
};

void EncodeRow(const TDeepPicture& picture, int y, TRowEncoder& encoder, Bytes& out) {
  RowAsRgb(picture, y, encoder.rgb);
  const std::size_t width = std::size_t(picture.Width());
  out.clear();
  if (width < kMinEncodedLength || width > kMaxEncodedLength) {
    // Flat: no pixel may be 1,1,1,n there, which reads as a run; only colours at the smallest
    // exponent give one, and they are as good as black.
    out.resize(4 * width);
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = out.data() + 4 * x;
      EncodeRgbe(encoder.rgb[3 * x], encoder.rgb[3 * x + 1], encoder.rgb[3 * x + 2], pixel);
      if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) std::memset(pixel, 0, 4);
    }
    return;
  }
  encoder.planes.resize(4 * width);
  std::uint8_t* const planes = encoder.planes.data();
  for (std::size_t x = 0; x < width; ++x) {
    std::uint8_t pixel[4];
    EncodeRgbe(encoder.rgb[3 * x], encoder.rgb[3 * x + 1], encoder.rgb[3 * x + 2], pixel);
    for (std::size_t c = 0; c < 4; ++c) planes[c * width + x] = pixel[c];
  }
  // At the most a byte of count for every 128 literal bytes.
  out.reserve(4 + 4 * (width + width / kMaxLiteral + 1));
  out = {2, 2, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xff)};
  for (std::size_t c = 0; c < 4; ++c) EncodeComponent(planes + c * width, width, out);
}

void WriteHdr(const TDeepPicture& picture, const TDeepWriteOptions& options,
              const TByteSink& sink) {
  if (picture.Empty()) throw std::invalid_argument("HDR picture of no pixels");
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " +
                             std::to_string(picture.Height()) + " +X " +
                             std::to_string(picture.Width()) + "\n";
  sink({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});

  const int threads = std::max(1, options.threads > 0 ? options.threads : MachineThreads());
  // Rows are encoded a batch at a time, each thread a few rows of it, and handed on in order:
  // what is held at once is a batch, not the file.
  constexpr int kRowsPerPiece = 8;
  const int batchRows = std::min(picture.Height(), threads * kRowsPerPiece * 2);
  std::vector<Bytes> encoded(static_cast<std::size_t>(batchRows));
  for (int first = 0; first < picture.Height(); first += batchRows) {
    const int rows = std::min(batchRows, picture.Height() - first);
    ForEachPiece(std::size_t(rows), kRowsPerPiece, threads,
                 [&](std::size_t begin, std::size_t end) {
                   TRowEncoder encoder;
                   for (std::size_t row = begin; row < end; ++row)
                     EncodeRow(picture, first + static_cast<int>(row), encoder, encoded[row]);
                 });
    for (int row = 0; row < rows; ++row) sink(encoded[std::size_t(row)]);
    if (options.rowsRead) options.rowsRead(first + rows);
  }
}

}  // namespace

TDeepFormat RadianceHdrFormat() {
  TDeepFormat format;
  format.name = "hdr";
  format.extensions = {"hdr", "rgbe"};
  format.matches = MatchesHdr;
  format.read = ReadHdr;
  format.write = WriteHdr;
  format.depths = {TSampleDepth::Float};
  return format;
}
