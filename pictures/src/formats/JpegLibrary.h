#pragma once

// The adapter to libjpeg that TJPEGImage and TJPEGRowReader share: the message codes that the
// program reports, the error manager that turns the library's fatal errors into EJPEG, a source
// that reads a TStream, the decompressor, and the plan of how the library hands rows over.
// Internal to the pictures library.

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "pictures/Stream.h"

class TStream;

namespace jpeg_library {

// Raises EJPEG "JPEG error #<code>" with the program's number for a message of the library,
// the library's text of the message as its detail: filled in from `errors` where they hold that
// message (the one the library last reported), else the bare text.
[[noreturn]] void RaiseJpegError(int libraryCode, const jpeg_error_mgr& errors);

// The library reports a fatal error by calling error_exit, which must not return. A C++
// exception may not pass through the library's C frames, so error_exit jumps back to the
// setjmp right above the library call (TDecompressor::Attempt, the encoder's Compress); the
// error is raised from there.
struct TErrorManager {
  jpeg_error_mgr library;  // first member: the library's err pointer is also a pointer to this
  std::jmp_buf recovery;
  bool ranOutOfData;  // the source supplied an end-of-image marker of its own
};

// The error_exit of a TErrorManager: jumps to its recovery point.
[[noreturn]] void JumpToRecovery(j_common_ptr info);

// Makes calls into the library with `errors` as their recovery point; false where the library
// failed. Nothing with a destructor lives in `call` between this setjmp and the library's
// longjmp.
template <class Call>
bool Attempt(TErrorManager& errors, const Call& call) {
  if (setjmp(errors.recovery) != 0) return false;
  call();
  return true;
}

struct TStreamSource;

// What the scans read so far have cost, for the limits on the scans decoded.
struct TScanBudget {
  jpeg_progress_mgr library;  // first member: the library's progress pointer points to this
  int countedScan = 0;
  std::uint64_t blocksRead = 0;
  std::uint64_t blockLimit = 0;
};

// One decompressor of the library, reading bytes in memory or a stream, whose failures are
// raised as EJPEG.
class TDecompressor {
 public:
  // Reads the bytes in memory, which must outlive it.
  explicit TDecompressor(std::span<const std::uint8_t> bytes);
  // Reads the stream from `start` on.
  TDecompressor(const TStream& stream, std::uint64_t start);
  ~TDecompressor();
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  jpeg_decompress_struct& Info() { return info_; }

  // Reads the markers up to the first scan. Data that begins with the start-of-image marker and
  // ends anywhere before the first scan is reported as holding no image, also where the library
  // trips over the end-of-image marker that the source puts in place of the missing bytes;
  // data too short for the start-of-image marker does not begin with it.
  void ReadHeader();

  // Where the data ended before the end-of-image marker, once the library met that end.
  std::optional<TEarlyEnd> EarlyEnd() const;

  // Where in the stream (for bytes in memory: in them) the next byte that the library reads
  // lies: once decompression of a file of one scan has started, the first byte of its coded
  // data.
  std::uint64_t DataPosition() const;

  // Makes one call into the library; a library error is raised as EJPEG.
  template <class Call>
  void Run(Call call) {
    if (!Attempt(call)) Raise(errors_.library.msg_code);
  }

 private:
  void InstallSource();
  template <class Install>
  void SetUp(const Install& installSource);
  [[noreturn]] void Raise(int libraryCode);

  template <class Call>
  bool Attempt(const Call& call) {
    return jpeg_library::Attempt(errors_, call);
  }

  TErrorManager errors_{};
  bool startOfImage_ = false;  // the data begins with the start-of-image marker
  TScanBudget progress_{};
  jpeg_decompress_struct info_{};
  std::unique_ptr<TStreamSource> source_;
};

// How the library hands the rows over, from the file's colour space and the settings.
struct TOutputPlan {
  bool gray = false;  // a gray file, whose rows come as gray levels where quantized
  // Four samples per pixel do not fit a 24-bit row: such files come as CMYK, one row at a time
  // through a row of their own, and are converted into the bitmap's row.
  bool inks = false;
  bool quantize = false;  // into an 8-bit picture with a palette
  bool inverted = false;  // inks stored inverted
  int BitsPerPixel() const { return quantize ? 8 : 24; }
};

// How this file's rows would come out with the settings, from its header alone.
TOutputPlan ChooseOutput(const jpeg_decompress_struct& info, const TJPEGSettings& settings);

// Sets a decompressor whose header has been read up for decoding with the settings.
TOutputPlan SetUpOutput(TDecompressor& decompressor, const TJPEGSettings& settings);

// A frame too large for a bitmap is refused before the library sets up its buffers for it.
void CheckOutputSize(TDecompressor& decompressor, const TOutputPlan& plan);

// Starts decompression of a decompressor set up for output whose size was checked.
// Arithmetic-coded files are refused unless the settings decode them.
void StartDecompress(TDecompressor& decompressor, const TJPEGSettings& settings);

// The palette of quantized output, once decompression has started.
std::vector<TColor> OutputPalette(const jpeg_decompress_struct& info, const TOutputPlan& plan);

// Reads the next rows into the bitmap rows given: at most as many as there are targets, or one
// for ink rows, which pass through `inkRow` (output_width * 4 samples). Returns how many.
JDIMENSION ReadNextRows(TDecompressor& decompressor, const TOutputPlan& plan,
                        std::span<std::uint8_t* const> targets, std::vector<JSAMPLE>& inkRow);

}  // namespace jpeg_library
