#pragma once

// YUV4MPEG2 streams (.y4m, ffmpeg's yuv4mpegpipe): a header line of fields, then frames, each a
// line "FRAME" and the planes of the frame, Y first, then Cb and Cr, then alpha, each top row
// first, rows without padding. Samples of more than 8 bits take two bytes, least significant
// first (ffmpeg writes and reads these with -strict -1).
//
// The header's fields: W width, H height, F frame rate, I interlacing, A pixel aspect, C the
// colour planes' sampling (default 420jpeg), and X fields of any content (ffmpeg's XYSCSS= and
// XCOLORRANGE=). A stream is read frame by frame and never held whole; its header is written
// again with every field as it was, W and H those of the frames written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the chroma samples of a 4:2:0 stream lie among the luma samples: between them both ways
// (420jpeg, and 420), on the left column between two rows (420mpeg2), or on the top left luma
// sample (420paldv, as ffmpeg reads it).
enum class TChromaSiting { Centre, Left, TopLeft };

// The planes of a stream's frames, as its C field names them.
struct TY4mSampling {
  // 1 (mono), 3 (Y Cb Cr) or 4 (Y Cb Cr and alpha, 444alpha).
  int planes = 3;
  // The chroma planes have one sample for 2^shiftX x 2^shiftY luma samples.
  int shiftX = 1;
  int shiftY = 1;
  // 8 to 16 bits a sample.
  int bits = 8;
  TChromaSiting siting = TChromaSiting::Centre;

  int SampleBytes() const { return bits > 8 ? 2 : 1; }
  bool operator==(const TY4mSampling&) const = default;
};

// The sampling that a C field's value names ("420jpeg", "422", "444p10", "mono16"), or false
// for a name this reader does not know.
bool Y4mSamplingNamed(std::string_view name, TY4mSampling& sampling);

struct TY4mPlaneSize {
  int width = 0;
  int height = 0;
};

struct TY4mHeader {
  int width = 0;
  int height = 0;
  TY4mSampling sampling;
  // XCOLORRANGE=FULL: luma and chroma use every level; otherwise, or unsaid, video's limited
  // range, black at 16 (scaled to the depth).
  bool fullRange = false;
  // Every field after the signature, as written, in order.
  std::vector<std::string> fields;

  // The size of plane `plane` (0 luma, 1 and 2 chroma, 3 alpha) of a frame of width x height;
  // chroma planes round up, as ffmpeg makes them.
  TY4mPlaneSize Plane(int plane, int frameWidth, int frameHeight) const;
  // The bytes of a frame's planes, without its FRAME line.
  std::uint64_t FrameBytes(int frameWidth, int frameHeight) const;
};

// Streams start with these bytes, then a space or the end of the line.
inline constexpr std::string_view kY4mSignature = "YUV4MPEG2";
bool IsY4mStart(std::span<const std::uint8_t> firstBytes);

// Frames of at most this many bytes, and of at most this many pixels a side, are read; a header
// that asks for more is refused before anything is allocated.
inline constexpr std::uint64_t kMaxY4mFrameBytes = (std::uint64_t{1} << 31) - 1;
inline constexpr int kMaxY4mSide = 1 << 16;
// A header line, or a frame's line, longer than this is no stream's.
inline constexpr std::size_t kMaxY4mLine = 65536;

// The stream header of a line (without its line end): fails with EInvalidGraphic "YUV4MPEG2
// error: <reason>" for a line that is not one (no signature, no size, a size or a sampling
// this reader does not take) and EOutOfResources for frames beyond the limits above.
TY4mHeader ParseY4mHeader(std::string_view line);

// The header line of a stream of the header's fields with frames of width x height, its line
// end included: W and H replaced where they stand, every other field kept.
std::string Y4mHeaderLine(const TY4mHeader& header, int width, int height);

// Reads up to count bytes, fewer only at the end of the stream.
using TReadFunction = std::function<std::size_t(void* buffer, std::size_t count)>;

// A stream read in order, frame after frame, through a buffer of its own.
class TY4mReader {
 public:
  // Reads the header. Fails as ParseY4mHeader does, and with EInvalidGraphic where the stream
  // ends before its header line does.
  explicit TY4mReader(TReadFunction read);

  const TY4mHeader& Header() const { return header_; }
  // The header's frames' bytes.
  std::size_t FrameBytes() const { return frameBytes_; }

  // Reads the next frame's planes into `frame` (FrameBytes() bytes) and its FRAME line's
  // parameters (what follows "FRAME", its leading space included; mostly empty) into
  // `parameters`. False at the end of the stream after a whole frame. A stream that ends inside
  // a frame fails with EReadError, saying which frame and how much of it there was; a frame that
  // does not start with its FRAME line fails with EInvalidGraphic.
  bool ReadFrame(std::span<std::uint8_t> frame, std::string& parameters);
  // Frames read whole.
  std::uint64_t FramesRead() const { return framesRead_; }

 private:
  // Reads a line (without its end) into `line`; false where the stream ends before any byte.
  // Where it ends inside the line, `line` holds what there was and `cut` is set.
  bool ReadLine(std::string& line, bool& cut);
  // Fills the buffer where it is empty; false at the end of the stream.
  bool Fill();

  TReadFunction read_;
  TY4mHeader header_;
  std::size_t frameBytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t bufferStart_ = 0;
  std::size_t bufferEnd_ = 0;
  std::uint64_t framesRead_ = 0;
};
