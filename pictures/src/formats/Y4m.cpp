/*
 * Parses YUV4MPEG2 streams: a header line of space-separated fields, then frames that each have a
 * FRAME line and raw planes. The reader's constructor takes the header line through ReadLine and
 * ParseY4mHeader, and ReadFrame is then called once for each frame. Lines and frame data share one
 * buffer, whose unread part lies between bufferStart_ and bufferEnd_, so both must use it up
 * before reading further. Malformed text raises EInvalidGraphic, sizes beyond the limits
 * EOutOfResources, and a stream that stops inside a frame EReadError.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "pictures/Errors.h"
#include "pictures/Y4m.h"

namespace {

[[noreturn]] void Refuse(const std::string& reason) {
  throw EInvalidGraphic("YUV4MPEG2 error: " + reason);
}

// A whole number of digits only, at most `largest`; false otherwise.
bool ParseNumber(std::string_view text, int largest, int& value) {
  // from_chars stores the number before the range is checked, so `value` can change although the
  // result is false: "99" with a largest of 16 leaves 99 there.
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && text.front() != '-' && text.front() != '+' && error == std::errc() &&
         stop == end && value >= 1 && value <= largest;
}

// The shifts say how often the chroma planes' width and height are halved: 411 has 2 and 0, a
// quarter of the width and the full height.
struct TSamplingName {
  std::string_view name;
  int planes;
  int shiftX;
  int shiftY;
  TChromaSiting siting;
};

// ffmpeg's names of 8 bits, and the stems of the deeper ones ("420p10", "mono16").
constexpr std::array<TSamplingName, 9> kSamplings = {{
    {"420jpeg", 3, 1, 1, TChromaSiting::Centre},
    {"420mpeg2", 3, 1, 1, TChromaSiting::Left},
    {"420paldv", 3, 1, 1, TChromaSiting::TopLeft},
    {"420", 3, 1, 1, TChromaSiting::Centre},
    {"411", 3, 2, 0, TChromaSiting::Centre},
    {"422", 3, 1, 0, TChromaSiting::Centre},
    {"444alpha", 4, 0, 0, TChromaSiting::Centre},
    {"444", 3, 0, 0, TChromaSiting::Centre},
    {"mono", 1, 0, 0, TChromaSiting::Centre},
}};

}  // namespace

// Tries the names from the top, and the order matters: 420paldv must stand before 420, which would
// take its p for the start of a depth and refuse the name.
bool Y4mSamplingNamed(std::string_view name, TY4mSampling& sampling) {
  for (const TSamplingName& known : kSamplings) {
    if (!name.starts_with(known.name)) continue;
    std::string_view depth = name.substr(known.name.size());
    // The deeper forms: 420p10, 422p16, 444p12, and mono10 without the p.
    int bits = 8;
    if (!depth.empty()) {
      // Only these three stems take a p and a depth, and mono takes a bare one. Any other
      // remainder goes on to the next name, so 444alphap10 ends up unknown.
      const bool plain = known.name == "420" || known.name == "422" || known.name == "444";
      if (plain && depth.front() == 'p') {
        depth.remove_prefix(1);
      } else if (known.name != "mono") {
        continue;
      }
      // Depths from 9 to 16 pass; 420p8 is refused, since 8 bits are written without a suffix.
      if (!ParseNumber(depth, 16, bits) || bits < 9) return false;
    }
    sampling = {known.planes, known.shiftX, known.shiftY, bits, known.siting};
    return true;
  }
  return false;
}

// Planes 1 and 2 are the chroma, rounded up so that an odd edge keeps its sample: a width of 5
// with shift 1 gives (5 + 1) >> 1 = 3. Planes 0 and 3 have the full size.
TY4mPlaneSize TY4mHeader::Plane(int plane, int frameWidth, int frameHeight) const {
  if (plane == 1 || plane == 2) {
    const auto rounded = [](int size, int shift) { return (size + (1 << shift) - 1) >> shift; };
    return {rounded(frameWidth, sampling.shiftX), rounded(frameHeight, sampling.shiftY)};
  }
  return {frameWidth, frameHeight};
}

std::uint64_t TY4mHeader::FrameBytes(int frameWidth, int frameHeight) const {
  std::uint64_t samples = 0;
  for (int plane = 0; plane < sampling.planes; ++plane) {
    const TY4mPlaneSize size = Plane(plane, frameWidth, frameHeight);
    // Widened before multiplying, so that large sides do not overflow int. A 5 x 3 frame of 420
    // counts 15 + 6 + 6 = 27 samples.
    samples += std::uint64_t(size.width) * std::uint64_t(size.height);
  }
  return samples * std::uint64_t(sampling.SampleBytes());
}

bool IsY4mStart(std::span<const std::uint8_t> firstBytes) {
  // One byte beyond the signature is needed, since the byte after it is tested too.
  if (firstBytes.size() <= kY4mSignature.size()) return false;
  const std::string_view start(reinterpret_cast<const char*>(firstBytes.data()),
                               kY4mSignature.size());
  const std::uint8_t after = firstBytes[kY4mSignature.size()];
  return start == kY4mSignature && (after == ' ' || after == '\n');
}

TY4mHeader ParseY4mHeader(std::string_view line) {
  if (!line.starts_with(kY4mSignature) ||
      (line.size() > kY4mSignature.size() && line[kY4mSignature.size()] != ' ')) {
    Refuse("not a stream: no YUV4MPEG2 signature");
  }
  TY4mHeader header;
  bool sized[2] = {false, false};
  std::size_t start = kY4mSignature.size();
  while (start < line.size()) {
    // `start` rests on the space before a field. Without a further space, find gives npos and the
    // minimum makes the line's end the field's end.
    const std::size_t space = std::min(line.find(' ', start + 1), line.size());
    const std::string_view field = line.substr(start + 1, space - start - 1);
    start = space;
    // Two spaces in a row make an empty field, which says nothing.
    if (field.empty()) continue;
    // The raw text is kept in file order, known or not, for Y4mHeaderLine to write back.
    header.fields.emplace_back(field);
    const std::string_view value = field.substr(1);
    switch (field.front()) {
      case 'W':
      case 'H': {
        const bool width = field.front() == 'W';
        int& size = width ? header.width : header.height;
        if (!ParseNumber(value, kMaxY4mSide, size)) {
          // Digits alone, of a size beyond the limit: a stream too large, not a broken one.
          const bool digits = !value.empty() && value.front() != '0' &&
                              std::all_of(value.begin(), value.end(),
                                          [](char digit) { return digit >= '0' && digit <= '9'; });
          if (digits) throw EOutOfResources();
          Refuse(std::string("invalid ") + (width ? "width" : "height") + " '" +
                 std::string(value) + "'");
        }
        sized[width ? 0 : 1] = true;
        break;
      }
      case 'C':
        if (!Y4mSamplingNamed(value, header.sampling)) {
          Refuse("unknown colour planes C" + std::string(value));
        }
        break;
      case 'X':
        if (value == "COLORRANGE=FULL") header.fullRange = true;
        if (value == "COLORRANGE=LIMITED") header.fullRange = false;
        break;
      default:
        // F, I, A and fields of later versions are kept as they are.
        break;
    }
  }
  if (!sized[0] || !sized[1]) Refuse("the header gives no frame size (W and H)");
  // Checked after the loop because the C field, which sets the planes and depth, may follow W and
  // H.
  if (header.FrameBytes(header.width, header.height) > kMaxY4mFrameBytes) {
    throw EOutOfResources();
  }
  return header;
}

// Only W and H fields are rewritten, each in its old place: W640 H480 F25:1 at 320 by 240 becomes
// W320 H240 F25:1. A header without those fields would get no size.
std::string Y4mHeaderLine(const TY4mHeader& header, int width, int height) {
  std::string line(kY4mSignature);
  for (const std::string& field : header.fields) {
    line += ' ';
    if (field.front() == 'W') {
      line += 'W' + std::to_string(width);
    } else if (field.front() == 'H') {
      line += 'H' + std::to_string(height);
    } else {
      line += field;
    }
  }
  return line + '\n';
}

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

}  // namespace

TY4mReader::TY4mReader(TReadFunction read) : read_(std::move(read)), buffer_(kBufferBytes) {
  std::string line;
  bool cut = false;
  if (!ReadLine(line, cut) || cut) {
    // The text read so far decides the message: an empty or foreign stream is no stream at all,
    // one with the signature is cut short.
    if (!line.starts_with(kY4mSignature)) Refuse("not a stream: no YUV4MPEG2 signature");
    Refuse("the stream ends inside its header");
  }
  header_ = ParseY4mHeader(line);
  frameBytes_ = static_cast<std::size_t>(header_.FrameBytes(header_.width, header_.height));
}

// Refills only when the buffer is used up, so no unread byte is overwritten. False means that the
// source gave nothing more.
bool TY4mReader::Fill() {
  if (bufferStart_ < bufferEnd_) return true;
  bufferStart_ = 0;
  bufferEnd_ = read_(buffer_.data(), buffer_.size());
  return bufferEnd_ > 0;
}

// Collects a line across refills, without its newline. False means that the stream ended before
// any byte; `cut` marks a last line that has bytes but no newline.
bool TY4mReader::ReadLine(std::string& line, bool& cut) {
  line.clear();
  cut = false;
  bool any = false;
  while (Fill()) {
    any = true;
    const auto* first = buffer_.data() + bufferStart_;
    const auto* last = buffer_.data() + bufferEnd_;
    const auto* end = std::find(first, last, std::uint8_t{'\n'});
    // Takes at most one byte more than the limit, enough to notice a line that is too long without
    // gathering the rest of it.
    const std::size_t taken = std::min<std::size_t>(end - first, kMaxY4mLine + 1 - line.size());
    line.append(reinterpret_cast<const char*>(first), taken);
    bufferStart_ += taken;
    if (line.size() > kMaxY4mLine) Refuse("a line longer than " + std::to_string(kMaxY4mLine));
    if (end != last) {
      ++bufferStart_;
      return true;
    }
  }
  cut = any;
  return any;
}

// Returns false only where the stream ends between frames. The size of `frame` decides how many
// bytes are taken, so it must match the stream's frame size or the next FRAME line is looked for
// in the wrong place.
bool TY4mReader::ReadFrame(std::span<std::uint8_t> frame, std::string& parameters) {
  const std::string number = std::to_string(framesRead_ + 1);
  bool cut = false;
  if (!ReadLine(parameters, cut)) return false;
  constexpr std::string_view kFrame = "FRAME";
  if (cut) {
    // A piece such as "FRA" counts as a cut FRAME line; other text falls through to the refusal
    // below.
    if (std::string_view(kFrame).starts_with(parameters) || parameters.starts_with(kFrame)) {
      throw EReadError("YUV4MPEG2 stream ends inside the FRAME line of frame " + number);
    }
  }
  if (!parameters.starts_with(kFrame) ||
      (parameters.size() > kFrame.size() && parameters[kFrame.size()] != ' ')) {
    Refuse("frame " + number + " does not start with FRAME");
  }
  // What stays keeps its leading space: "FRAME Ip" leaves " Ip".
  parameters.erase(0, kFrame.size());
  // Bytes buffered along with the FRAME line come first. The loop below runs only once the buffer
  // is empty, so reading straight into the frame keeps the stream's order.
  std::size_t done = std::min(frame.size(), bufferEnd_ - bufferStart_);
  std::memcpy(frame.data(), buffer_.data() + bufferStart_, done);
  bufferStart_ += done;
  while (done < frame.size()) {
    const std::size_t got = read_(frame.data() + done, frame.size() - done);
    if (got == 0) {
      throw EReadError("YUV4MPEG2 stream ends inside frame " + number + ", after " +
                       std::to_string(done) + " of its " + std::to_string(frame.size()) + " bytes");
    }
    done += got;
  }
  ++framesRead_;
  return true;
}
