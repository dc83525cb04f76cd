#pragma once

// The road of a YUV4MPEG2 stream: each plane of every frame (luma, chroma, alpha) through a
// remap table made once for the stream, in the plane's own sampling and siting, the frames read,
// made on every core and written in order, within the memory of a few frames however long the
// stream. A cube picture's frames (any layout with cells, or the equi-angular cube map) become
// a panorama's, or with --to-cube the other way.

#include <string>

#include "Arguments.h"
#include "pictures/Y4m.h"

// A line on standard error, a warning.
using TStreamWarn = std::function<void(const std::string& text)>;

// What a stream's conversion read and made, for --verbose.
struct TStreamTaken {
  std::string read;  // "30 frames of 3840 x 1920, C420jpeg, as a panorama"
  std::string made;  // "3840 x 2560 as an equi-angular cube map"
};

// Converts the stream read by `read` into `output` ("-" for standard output). A stream that
// ends inside a frame has the frames before it written whole, then fails with EReadError, the
// output complete with them. A frame shape that the layout does not take fails with
// EInvalidGraphic before any frame is read, options that a stream does not take with
// EConvertError.
TStreamTaken ConvertStream(const TConvertOptions& options, const TReadFunction& read,
                           const std::string& output, const TStreamWarn& warn);
