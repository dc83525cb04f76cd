#pragma once

// The converter's output files: the kind an output's name asks for, and the pictures written
// as that kind.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Arguments.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/FileWriter.h"
#include "pictures/JpegEncoder.h"

// Bitmaps go to BMP, PNG and JPEG; deep pictures (DeepPicture.h) also to the formats of the
// table of deep formats (Deep), and to PNG through its entry there where they have 16 bits or
// alpha. YUV4MPEG2 streams of frames go to YUV4MPEG2 (Y4m).
enum class TOutputKind { Bmp, Png, Jpeg, Deep, Y4m };

struct TOutputExtension {
  const char* extension;  // lower case, without the dot; any case names the kind
  TOutputKind kind;
};
// The extensions that name an output's kind.
std::span<const TOutputExtension> OutputExtensions();

// Adds to `names` the extensions of the deep formats that are written (or read), each once.
void AddDeepExtensions(std::vector<std::string>& names, bool written);

// Every extension that names an output's kind: those above, then the deep formats' that are
// written.
std::vector<std::string> OutputExtensionNames();

// Raises TUsageError for a name of no kind.
TOutputKind KindOfOutput(const std::string& output);

// The formats that --format names, and the kind named (any case); none for another name.
std::span<const TOutputExtension> OutputFormats();
std::optional<TOutputKind> OutputFormatNamed(const std::string& name);
// The names --format takes: those above, then the deep formats' that are written.
std::vector<std::string> OutputFormatNames();

// The deep format that writes `output` (by --format, else by its extension), or null.
const TDeepFormat* DeepFormatOfOutput(const TConvertOptions& options, const std::string& output);

// The format's name as the help writes it: "EXR", "TIFF".
std::string DeepFormatTitle(const TDeepFormat& format);
// "zip (default), none, rle, ...": the compressions the format's writer takes.
std::string CompressionNamesText(const TDeepFormat& format);
// Raises TUsageError where --compression names a compression that the output's format does not
// take, or the output's format takes none by name.
void CheckOutputCompression(const TConvertOptions& options, const std::string& output);
// Raises TUsageError where --tile-size is given for an output whose format writes no tiles.
void CheckOutputTiles(const TConvertOptions& options, const std::string& output);

// The name of standard input as an input, and of standard output as OUTPUT: "-".
bool IsStandardStream(const std::string& name);

// The kind that `output` is written as: --format, else the name's extension (TUsageError for
// a name of no kind). None for standard output without --format, whose kind follows the input.
std::optional<TOutputKind> RequestedKind(const TConvertOptions& options, const std::string& output);

// Writes the file `output` as `make` makes it: to standard output as it comes for "-", else
// through the file writer, whole before it takes its name.
void WriteOutput(const std::string& output, const TFileMaker& make);

std::size_t BitmapBytes(const TBitmap& bitmap);

// A panorama whose whole is twice as wide as high tells viewers so in its metadata: the whole
// sphere, or with --pano-area the part of it that the panorama is.
std::string PanoramaXmpOf(const TConvertOptions& options);

// `xmp`, when not empty, goes into PNG and JPEG files; BMP files have no place for it. PNG and
// JPEG files are compressed on `threads` threads.
void SavePicture(const TBitmap& picture, const std::string& output, TOutputKind kind,
                 const TConvertOptions& options, int threads, const std::string& xmp = {});

void SaveFile(const TFilePieces& file, const std::string& output);

// The memory that an encoder's compressors are allowed whatever the pictures held: 15 PNG
// compressors of level 10 with their pieces, so that on a small picture, whose freed memory
// pays for few, the threads of a common machine all compress.
inline constexpr std::size_t kCompressorFloorBytes = std::size_t{176} << 20;

// The memory that an encoder may take while `heldBytes` of pictures are held: a conversion
// keeps within the bytes of its input pictures and of its output, and a tenth more of them, and
// `freedBytes` of those are not held (let go of, or not yet had); or kCompressorFloorBytes where
// that is more.
std::size_t EncoderAllowance(std::size_t freedBytes, std::size_t heldBytes);

// PNG is compressed in pieces on `threads` threads, as many as the EncoderAllowance pays for,
// and the rows of the picture already compressed, which are let go of; the file is written as
// it is compressed. Other kinds are saved as SavePicture saves them.
void SavePictureInPieces(TBitmap& picture, const std::string& output, TOutputKind kind,
                         const TConvertOptions& options, int threads, const std::string& xmp,
                         std::size_t freedBytes, std::size_t heldBytes);

// SavePictureInPieces of the panorama, with its metadata, the faces that it was made of
// (`freedBytes`) let go of.
void SavePanorama(TBitmap& sphere, const std::string& output, TOutputKind kind,
                  const TConvertOptions& options, int threads, std::size_t freedBytes);
