#pragma once

// The files a conversion reads, each opened once, and what their opening tells of the picture
// before the road is chosen.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Road.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "projection/StreamedCube.h"

// The files a conversion reads: the cube picture (with toCube, the panorama), or the six face
// files in name order.
std::vector<std::string> InputFileNames(const TConvertOptions& options, const std::string& input);

// The one opening of each file, which every road reads (a file put in its place meanwhile is
// never read), and the kind of its picture by its first bytes, else by its name: a format of
// deep pictures (DeepFormats.h) where one knows the first bytes (or, for one without a
// signature, the name's extension), else a picture kind of bitmaps. JPEG pictures decode
// arithmetic coding.
struct TOpenedInputs {
  // Null for a file that a deep format reads.
  std::vector<std::unique_ptr<TGraphic>> pictures;
  // Per file, the deep format that reads it, or null.
  std::vector<const TDeepFormat*> deepFormats;
  std::vector<std::unique_ptr<TStream>> streams;
  std::vector<TCubeFile> files;
  // The first file's row reader, where the header was read by one.
  std::unique_ptr<TRowReader> reader;
  // The first file's picture is loaded, where the header was read by loading it.
  bool loaded = false;
  // The one file is a YUV4MPEG2 stream: no picture is made of it, its stream is read in order.
  bool y4m = false;
};

// Whether the file holds a YUV4MPEG2 stream by its first bytes (false where it cannot be read).
bool HoldsY4mStream(const std::string& name);

// `standardInput`, where given, is the one input's bytes, read from standard input ("-").
TOpenedInputs OpenInputs(const std::vector<std::string>& names,
                         std::unique_ptr<TStream> standardInput = nullptr);

// A picture read from standard input is held in memory, at most this large.
inline constexpr std::uint64_t kMaxStandardInputBytes = std::uint64_t{4} << 30;

// Whether any input is read by a deep format.
bool HasDeepInput(const TOpenedInputs& inputs);

// Runs `work` on one of six face files: a failure that does not name the file names it.
template <class Work>
void ReadingFaceFile(const std::string& name, const Work& work) {
  try {
    work();
  } catch (Exception& failure) {
    failure.NameFile(name);
    throw;
  }
}

// The first file's header, read as the road that may take it first reads it: by its row reader
// where `road` is the streaming one and a streaming road may read the files (kept in
// `inputs.reader`), else by loading the picture, as the ordinary road starts (nothing is read
// of six face files, which the ordinary road loads one by one). `taken` becomes the ordinary
// road before a picture is loaded.
TCubeHeader ReadHeader(const TConvertOptions& options, TConvertRoad road, TOpenedInputs& inputs,
                       TConvertRoad& taken);

// Every JPEG picture and row reader of the inputs decodes gray files to their own levels, before
// any of them is decoded.
void DecodeGrayExactly(TOpenedInputs& inputs);

// Says of every input file that ended before its picture did which file it is and how much of
// it there was: to `warn`, or with options.strict as a failure (EReadError).
using TWarn = std::function<void(const std::string& text)>;
void CheckInputsWhole(const TConvertOptions& options, const TOpenedInputs& inputs,
                      const TWarn& warn);

// The first file's picture loaded from the start of its file, unless it already is (a JPEG
// file is decoded only when drawn).
void LoadFirstPicture(TOpenedInputs& inputs);

// The picture read from the start of its file.
void LoadPicture(TGraphic& picture, TStream& file);

// The picture as a 24-bit bitmap, as the window program copies it into bmCube; gives the
// bitmap's bytes.
std::size_t DrawInto(TGraphic& picture, TBitmap& bitmap);
