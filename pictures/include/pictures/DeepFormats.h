#pragma once

// The converter's formats of high dynamic range and deep colour: which read and write deep
// pictures (DeepPicture.h), known by their first bytes or, for writing, by name and extension.
// Each format lives in a file of its own (src/deep/) and has one entry in the table.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/ByteSink.h"
#include "pictures/DeepPicture.h"

class TStream;

struct TDeepWriteOptions {
  // An XMP packet to embed where the format has a place for one; empty: none.
  std::string_view xmp;
  // Threads the encoder may use; 0: the machine's.
  int threads = 0;
  // PNG: libdeflate's level (PngEncoder.h); 0: the encoder's default.
  int pngLevel = 0;
  // One of the format's compressions (TDeepFormat::compressions) by name: EXR's by the
  // library's names ("zip", "piz", "dwaa", ...), TIFF's "deflate", "lzw", ...; empty: the
  // format's default.
  std::string_view compression;
  // Where the format writes tiles (TDeepFormat::writesTiles): tiles of this many pixels a
  // side, 1 to kMaxWrittenTileSize; 0: scan lines. Other formats' writers leave it unread.
  int tileSize = 0;
  // The memory that the encoder's working state may take beside the picture (PNG: its
  // compressors, as PngEncoder.h spends it), and more as `rowsRead` gives some back: told, on
  // the calling thread, that the rows above `row` are read no more, it gives the bytes that this
  // let go of. Unset: no limit, and nothing is told.
  std::size_t memoryAllowance = static_cast<std::size_t>(-1);
  std::function<std::size_t(int row)> rowsRead;
};

inline constexpr int kMaxWrittenTileSize = 4096;

struct TDeepFormat {
  // Lower case, as --format names it: "exr", "tiff", "hdr", "tga", "png".
  std::string_view name;
  // Extensions that name the format, lower case, without the dot; the first is the one written.
  std::vector<std::string_view> extensions;
  // Whether a file's first bytes (as many as it has, up to kDeepSignatureBytes) are this
  // format's and a picture that the deep road takes (a PNG file only where it has 16 bits or
  // alpha: its header is within the first 32 bytes, a tRNS chunk most often within the first
  // kilobyte, behind the palette). Null for a format known by extension alone (TGA has no
  // signature).
  bool (*matches)(std::span<const std::uint8_t> head) = nullptr;
  // Reads the picture from the stream's position to its end. Fails with EInvalidGraphic
  // "<Format> error: <reason>" for what the format or its library rejects, EReadError for a file
  // that ends early, EOutOfResources for a picture beyond DeepPictureFits, each before any
  // store is allocated for a size the file only declares. Null where the format is not read.
  TDeepPicture (*read)(TStream& file) = nullptr;
  // Encodes the picture, handing the file to the sink in order. Null where it is not written.
  void (*write)(const TDeepPicture& picture, const TDeepWriteOptions& options,
                const TByteSink& sink) = nullptr;
  // The depths a written file can hold, alpha and gray. The samples of each depth are in its
  // curve (TransferOfDepth), in every format: a TIFF file of 16 bits holds sRGB-encoded
  // colour, one of float linear light.
  std::vector<TSampleDepth> depths;
  bool holdsAlpha = false;
  bool holdsGray = false;
  // The names that TDeepWriteOptions::compression takes, the default first; empty where the
  // writer takes none. Another name fails the write with EConvertError.
  std::vector<std::string_view> compressions;
  // Whether the writer writes tiles where TDeepWriteOptions::tileSize asks for them.
  bool writesTiles = false;
};

inline constexpr std::size_t kDeepSignatureBytes = 4096;

// Every entry.
std::span<const TDeepFormat> DeepFormats();
// The format whose signature the first bytes are, or null.
const TDeepFormat* DeepFormatOfContent(std::span<const std::uint8_t> head);
// The format named by --format or by a file name's extension (any case), or null.
const TDeepFormat* DeepFormatNamed(std::string_view name);
const TDeepFormat* DeepFormatOfExtension(std::string_view extension);
