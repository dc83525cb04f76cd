// TIFF files, read and written through libtiff. Read: the first picture of the file, gray or
// RGB, with alpha where an extra sample is alpha, in 8 or 16 bits or 16-, 32- or 64-bit float,
// in strips or tiles, planes together or apart, in any compression the library has; associated
// (premultiplied) alpha is made straight; the picture is turned and mirrored as its Orientation
// tag says it is seen. Other kinds of picture (palettes, fewer than 8 bits,
// CMYK, subsampled YCbCr, CIE L*a*b*) go through the library's own RGBA reader in 8 bits.
// Written: 8 or 16 bits or 32-bit float, the strips compressed on several threads, with Deflate
// (libdeflate) by default or another lossless compression of the library's, after its
// predictor (differences of samples for integers, of byte planes for floats) where the
// compression takes one; straight alpha, the XMP packet where there is one.

#include <Imath/half.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "deep/DeepFormatEntries.h"
#include "deep/MemoryFile.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

constexpr const char* kTiffError = "TIFF error: ";

// The most that the library may take at once for one file (a strip's or a tile's compressed
// bytes, a directory's arrays), and the most that a strip or tile that our reader decodes may
// take beyond twice the picture: a few bytes of header cannot ask for more.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{1} << 30;
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{64} << 20;
// Samples a pixel beyond which a file is refused (real ones have a few extra samples).
constexpr int kMaxSamplesPerPixel = 64;
// Pictures of fewer samples are decoded on the calling thread alone.
constexpr std::uint64_t kSamplesForThreads = std::uint64_t{1} << 20;
// Strips the writer makes: about this many bytes of samples each.
constexpr std::size_t kWrittenStripBytes = std::size_t{1} << 20;
constexpr int kDeflateLevel = 6;

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic(kTiffError + reason);
}

// The library's messages go to the handle they are about, never to the standard error: the
// global handlers are silenced once, and each file has its own.
void SilenceLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// What one open file of the library reads or writes, and the first error it told.
struct TTiffClient {
  // Reading: the stream from its start position, read at positions so that several handles
  // over it read at once. Writing: the file in memory.
  const TStream* stream = nullptr;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::atomic<bool>* endedEarly = nullptr;
  TMemoryFile* written = nullptr;

  std::uint64_t position = 0;
  std::string error;
};

int KeepError(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
  auto& client = *static_cast<TTiffClient*>(data);
  if (client.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    client.error = text;
    if (client.error.empty() && module != nullptr) client.error = module;
  }
  return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

tmsize_t ReadProc(thandle_t handle, void* bytes, tmsize_t count) {
  auto& client = *static_cast<TTiffClient*>(handle);
  if (count <= 0) return 0;
  if (client.written != nullptr) {
    client.written->Seek(client.position);
    const std::size_t read = client.written->Read(bytes, std::size_t(count));
    client.position += read;
    return tmsize_t(read);
  }
  const std::uint64_t left = client.position < client.size ? client.size - client.position : 0;
  const std::size_t wanted = std::size_t(std::min<std::uint64_t>(left, std::uint64_t(count)));
  const std::size_t read = client.stream->ReadAt(client.start + client.position, bytes, wanted);
  if (read < std::size_t(count)) client.endedEarly->store(true);
  client.position += read;
  return tmsize_t(read);
}

tmsize_t WriteProc(thandle_t handle, void* bytes, tmsize_t count) {
  auto& client = *static_cast<TTiffClient*>(handle);
  if (client.written == nullptr || count < 0) return -1;
  try {
    client.written->Seek(client.position);
    client.written->Write(bytes, std::size_t(count));
  } catch (const Exception&) {
    return -1;
  }
  client.position += std::uint64_t(count);
  return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto& client = *static_cast<TTiffClient*>(handle);
  const std::uint64_t size = client.written != nullptr ? client.written->Size() : client.size;
  const std::uint64_t base = whence == SEEK_CUR ? client.position : whence == SEEK_END ? size : 0;
  // A move backwards comes as an offset that wraps around.
  client.position = base + offset;
  return client.position;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  auto& client = *static_cast<TTiffClient*>(handle);
  return client.written != nullptr ? client.written->Size() : client.size;
}

int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

struct TTiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TTiffFile = std::unique_ptr<TIFF, TTiffCloser>;

TTiffFile Open(TTiffClient& client, const char* mode) {
  SilenceLibrary();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw EOutOfResources();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, &client);
  TIFF* tiff = TIFFClientOpenExt("", mode, &client, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return TTiffFile(tiff);
}

// --- Reading.

// How a file's samples are laid out, and what picture they make.
struct TTiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int samplesPerPixel = 1;
  int bitsPerSample = 1;
  int sampleFormat = SAMPLEFORMAT_UINT;
  int photometric = PHOTOMETRIC_MINISBLACK;
  bool separatePlanes = false;
  bool jpegColour = false;   // YCbCr in JPEG, which the library's JPEG codec turns into RGB
  bool throughRgba = false;  // read by the library's RGBA reader
  int colourSamples = 1;
  int alphaSample = -1;  // the sample that is alpha, or -1
  bool associatedAlpha = false;
  int channels = 1;
  TSampleDepth depth = TSampleDepth::Bits8;
  // The Orientation tag (1 to 8, as Exif's): where the stored rows and columns are seen.
  int orientation = ORIENTATION_TOPLEFT;

  // Whether the picture seen is the stored one turned a quarter: its rows the stored columns.
  bool Transposed() const { return orientation >= ORIENTATION_LEFTTOP; }
  std::uint32_t SeenWidth() const { return Transposed() ? height : width; }
  std::uint32_t SeenHeight() const { return Transposed() ? width : height; }
};

// Where the stored pixel (column, row) lies in the picture seen, counted in pixels from its
// first: origin + column * columnStep + row * rowStep.
struct TPlacement {
  std::int64_t origin = 0;
  std::int64_t columnStep = 1;
  std::int64_t rowStep = 0;

  std::int64_t At(std::uint32_t column, std::uint32_t row) const {
    return origin + std::int64_t(column) * columnStep + std::int64_t(row) * rowStep;
  }
};

TPlacement PlacementOf(const TTiffLayout& layout) {
  const std::int64_t width = layout.width;
  const std::int64_t height = layout.height;
  switch (layout.orientation) {
    case ORIENTATION_TOPRIGHT:  // mirrored left to right
      return {width - 1, -1, width};
    case ORIENTATION_BOTRIGHT:  // a half turn
      return {height * width - 1, -1, -width};
    case ORIENTATION_BOTLEFT:  // mirrored top to bottom
      return {(height - 1) * width, 1, -width};
    case ORIENTATION_LEFTTOP:  // rows are columns from the left, columns rows from the top
      return {0, height, 1};
    case ORIENTATION_RIGHTTOP:  // a quarter turn clockwise to be seen
      return {height - 1, height, -1};
    case ORIENTATION_RIGHTBOT:  // rows are columns from the right, columns rows from the bottom
      return {width * height - 1, -height, -1};
    case ORIENTATION_LEFTBOT:  // a quarter turn anticlockwise to be seen
      return {(width - 1) * height, -height, 1};
    default:
      return {0, 1, width};
  }
}

TTiffLayout LayoutOf(TIFF* tiff, const TTiffClient& client) {
  TTiffLayout layout;
  const auto reason = [&](const char* otherwise) {
    return client.error.empty() ? std::string(otherwise) : client.error;
  };
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1)
    Fail(reason("the file gives no picture size"));
  std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planes = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planes);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  // The library keeps no value beyond the eight; a file that says another is seen as stored.
  if (orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT)
    layout.orientation = orientation;
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (samples < 1 || samples > kMaxSamplesPerPixel)
    Fail(std::to_string(samples) + " samples a pixel");
  layout.samplesPerPixel = samples;
  layout.bitsPerSample = bits;
  layout.sampleFormat = format == SAMPLEFORMAT_VOID ? SAMPLEFORMAT_UINT : format;
  layout.photometric = photometric;
  layout.separatePlanes = planes == PLANARCONFIG_SEPARATE;

  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  layout.jpegColour = photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
                      bits == 8 && !layout.separatePlanes;
  layout.colourSamples = gray ? 1 : 3;
  const bool integer = layout.sampleFormat == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool floating =
      layout.sampleFormat == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64);
  layout.throughRgba = !((gray || photometric == PHOTOMETRIC_RGB || layout.jpegColour) &&
                         (integer || floating) && samples >= layout.colourSamples);
  if (layout.throughRgba) {
    // The library's RGBA reader takes these; it tells why where it does not.
    char why[1024] = "";
    if (TIFFRGBAImageOK(tiff, why) != 1) Fail(why[0] != 0 ? why : reason("unknown picture kind"));
    layout.colourSamples = gray ? 1 : 3;
  }

  std::uint16_t extras = 0;
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) == 1 && kinds != nullptr) {
    for (int extra = 0; extra < extras; ++extra) {
      const int sample = samples - extras + extra;
      if ((kinds[extra] == EXTRASAMPLE_ASSOCALPHA || kinds[extra] == EXTRASAMPLE_UNASSALPHA) &&
          sample >= (layout.throughRgba ? 1 : layout.colourSamples)) {
        layout.alphaSample = sample;
        layout.associatedAlpha = kinds[extra] == EXTRASAMPLE_ASSOCALPHA;
        break;
      }
    }
  }
  layout.channels = layout.colourSamples + (layout.alphaSample >= 0 ? 1 : 0);
  if (layout.throughRgba) {
    layout.depth = TSampleDepth::Bits8;
    // The RGBA reader multiplies colour by alpha, whichever alpha the file has.
    layout.associatedAlpha = layout.alphaSample >= 0;
  } else if (floating) {
    layout.depth = bits == 16 ? TSampleDepth::Half : TSampleDepth::Float;
  } else {
    layout.depth = bits == 8 ? TSampleDepth::Bits8 : TSampleDepth::Bits16;
  }
  return layout;
}

// A strip or a tile, in one plane or all.
struct TChunk {
  std::uint32_t x0, y0, columns, rows;
  int plane;  // -1 for every sample, planes together
};

struct TChunkGrid {
  bool tiled = false;
  std::uint32_t chunkWidth = 0;   // tiles: the tile width; strips: the picture's
  std::uint32_t chunkHeight = 0;  // rows a strip or tile
  std::uint32_t across = 1;       // chunks in a row of chunks
  std::uint32_t perPlane = 0;
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;     // the decode buffer of one
  std::uint64_t rowBytes = 0;  // of a row in it

  TChunk At(std::uint32_t index, const TTiffLayout& layout) const {
    const int plane = layout.separatePlanes ? int(index / perPlane) : -1;
    const std::uint32_t within = index % perPlane;
    const std::uint32_t x0 = (within % across) * chunkWidth;
    const std::uint32_t y0 = (within / across) * chunkHeight;
    return {x0, y0, std::min(chunkWidth, layout.width - x0),
            std::min(chunkHeight, layout.height - y0), plane};
  }
};

TChunkGrid GridOf(TIFF* tiff, const TTiffLayout& layout) {
  TChunkGrid grid;
  grid.tiled = TIFFIsTiled(tiff) != 0;
  const std::uint32_t planes = layout.separatePlanes ? std::uint32_t(layout.samplesPerPixel) : 1;
  if (grid.tiled) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0) Fail("tiles of no size");
    grid.chunkWidth = tileWidth;
    grid.chunkHeight = tileHeight;
    grid.across = std::uint32_t((std::uint64_t(layout.width) + tileWidth - 1) / tileWidth);
    grid.perPlane = std::uint32_t(std::uint64_t(grid.across) *
                                  ((std::uint64_t(layout.height) + tileHeight - 1) / tileHeight));
    grid.bytes = TIFFTileSize64(tiff);
    grid.rowBytes = TIFFTileRowSize64(tiff);
  } else {
    std::uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    grid.chunkWidth = layout.width;
    grid.chunkHeight = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
    grid.perPlane = (layout.height + grid.chunkHeight - 1) / grid.chunkHeight;
    grid.bytes = TIFFStripSize64(tiff);
    grid.rowBytes = TIFFScanlineSize64(tiff);
  }
  grid.count = grid.perPlane * planes;
  const std::uint32_t chunksInFile =
      grid.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  if (grid.count == 0 || grid.count > chunksInFile)
    Fail("fewer strips or tiles than the picture needs");
  const std::uint64_t samplesPerRow =
      std::uint64_t(grid.chunkWidth) * (layout.separatePlanes ? 1 : layout.samplesPerPixel);
  if (grid.bytes == 0 || grid.rowBytes * 8 < samplesPerRow * std::uint64_t(layout.bitsPerSample) ||
      grid.bytes < grid.rowBytes * grid.chunkHeight)
    Fail("strips or tiles of no size");
  return grid;
}

// One sample of the file's type as the picture stores it.
template <class TStored>
TStored Stored(const std::uint8_t* sample, int bits, bool floating) {
  if (floating) {
    float value = 0;
    if (bits == 16) {
      std::uint16_t half = 0;
      std::memcpy(&half, sample, 2);
      value = float(Imath::half(Imath::half::FromBits, half));
    } else if (bits == 32) {
      std::memcpy(&value, sample, 4);
    } else {
      double wide = 0;
      std::memcpy(&wide, sample, 8);
      value = float(wide);
    }
    return TStored(value);
  }
  if constexpr (sizeof(TStored) == 1) return *sample;
  std::uint16_t value = 0;
  std::memcpy(&value, sample, 2);
  return TStored(value);
}

// Copies a decoded chunk's samples into the picture, those of the picture's channels only.
template <class TStored>
void PlaceChunk(const std::uint8_t* decoded, const TChunk& chunk, const TChunkGrid& grid,
                const TTiffLayout& layout, const TPlacement& placement, TDeepPicture& picture) {
  const int samplesInChunk = chunk.plane < 0 ? layout.samplesPerPixel : 1;
  const std::size_t sampleBytes = std::size_t(layout.bitsPerSample / 8);
  const bool floating = layout.sampleFormat == SAMPLEFORMAT_IEEEFP;
  std::vector<int> channelOf(std::size_t(samplesInChunk), -1);
  for (int sample = 0; sample < samplesInChunk; ++sample) {
    const int fileSample = chunk.plane < 0 ? sample : chunk.plane;
    if (fileSample < layout.colourSamples)
      channelOf[std::size_t(sample)] = fileSample;
    else if (fileSample == layout.alphaSample)
      channelOf[std::size_t(sample)] = layout.colourSamples;
  }
  const std::ptrdiff_t channels = layout.channels;
  TStored* const first = reinterpret_cast<TStored*>(picture.Bytes().data());
  const std::ptrdiff_t step = std::ptrdiff_t(placement.columnStep) * channels;
  for (std::uint32_t row = 0; row < chunk.rows; ++row) {
    const std::uint8_t* from = decoded + std::size_t(row) * grid.rowBytes;
    TStored* to = first + std::ptrdiff_t(placement.At(chunk.x0, chunk.y0 + row)) * channels;
    for (std::uint32_t column = 0; column < chunk.columns; ++column) {
      for (int sample = 0; sample < samplesInChunk; ++sample) {
        const int channel = channelOf[std::size_t(sample)];
        if (channel >= 0) to[channel] = Stored<TStored>(from, layout.bitsPerSample, floating);
        from += sampleBytes;
      }
      to += step;
    }
  }
}

void PlaceChunk(const std::uint8_t* decoded, const TChunk& chunk, const TChunkGrid& grid,
                const TTiffLayout& layout, const TPlacement& placement, TDeepPicture& picture) {
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      return PlaceChunk<std::uint8_t>(decoded, chunk, grid, layout, placement, picture);
    case TSampleDepth::Bits16:
      return PlaceChunk<std::uint16_t>(decoded, chunk, grid, layout, placement, picture);
    default:
      return PlaceChunk<float>(decoded, chunk, grid, layout, placement, picture);
  }
}

// Whether a strip's decoded bytes are the picture's rows as they are: no sample left out or
// turned into another type, and the rows seen as stored.
bool DecodesInPlace(const TChunkGrid& grid, const TTiffLayout& layout,
                    const TDeepPicture& picture) {
  return !grid.tiled && !layout.separatePlanes && layout.orientation == ORIENTATION_TOPLEFT &&
         layout.samplesPerPixel == layout.channels &&
         (layout.alphaSample < 0 || layout.alphaSample == layout.colourSamples) &&
         StoredSampleBytes(picture.Depth()) * 8 == std::size_t(layout.bitsPerSample) &&
         picture.Depth() != TSampleDepth::Half && grid.rowBytes == picture.RowBytes();
}

class TChunkReader {
 public:
  TChunkReader(const TTiffLayout& layout, const TChunkGrid& grid, TDeepPicture& picture,
               std::atomic<bool>& endedEarly)
      : layout_(layout),
        grid_(grid),
        picture_(picture),
        endedEarly_(endedEarly),
        placement_(PlacementOf(layout)),
        inPlace_(DecodesInPlace(grid, layout, picture)) {}

  // Decodes every chunk, on the threads given, the first with the file already open.
  void ReadAll(TIFF* first, TTiffClient& firstClient, int threads) {
    const std::uint64_t samples =
        std::uint64_t(picture_.Width()) * picture_.Height() * std::uint64_t(picture_.Channels());
    const std::size_t helpers = samples < kSamplesForThreads
                                    ? 1
                                    : std::size_t(std::clamp<std::uint32_t>(
                                          std::uint32_t(std::max(threads, 1)), 1, grid_.count));
    RunEach(helpers, [&](std::size_t task) {
      if (task == 0) return Decode(first, firstClient);
      TTiffClient client = firstClient;
      client.position = 0;
      client.error.clear();
      const TTiffFile file = Open(client, "r");
      if (!file) Fail(client.error.empty() ? "the file opens no more" : client.error);
      if (layout_.jpegColour) TIFFSetField(file.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      Decode(file.get(), client);
    });
  }

 private:
  void Decode(TIFF* tiff, TTiffClient& client) {
    // Pages given by the system as the library writes them.
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
      if (!inPlace_)
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(grid_.bytes));
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
    for (std::uint32_t index; !stopped_ && (index = next_++) < grid_.count;) {
      const TChunk chunk = grid_.At(index, layout_);
      const std::uint64_t needed = std::uint64_t(chunk.rows) * grid_.rowBytes;
      tmsize_t decoded = 0;
      // The library also tells of what it passes over; the failure is what it tells now.
      client.error.clear();
      if (inPlace_) {
        void* rows = picture_.Bytes().data() + std::size_t(chunk.y0) * picture_.RowBytes();
        decoded = TIFFReadEncodedStrip(tiff, index, rows, tmsize_t(chunk.rows * grid_.rowBytes));
      } else if (grid_.tiled) {
        decoded = TIFFReadEncodedTile(tiff, index, buffer.get(), tmsize_t(grid_.bytes));
      } else {
        decoded = TIFFReadEncodedStrip(tiff, index, buffer.get(), tmsize_t(grid_.bytes));
      }
      if (decoded < 0 || std::uint64_t(decoded) < needed) {
        stopped_ = true;
        if (endedEarly_) throw EReadError(kStreamReadError);
        Fail(client.error.empty()
                 ? std::string(grid_.tiled ? "a tile" : "a strip") + " could not be decoded"
                 : client.error);
      }
      if (!inPlace_) PlaceChunk(buffer.get(), chunk, grid_, layout_, placement_, picture_);
    }
  }

  const TTiffLayout& layout_;
  const TChunkGrid& grid_;
  TDeepPicture& picture_;
  std::atomic<bool>& endedEarly_;
  const TPlacement placement_;
  const bool inPlace_;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<bool> stopped_{false};
};

// Kinds of picture that only the library's RGBA reader takes, in 8 bits, colour multiplied by
// alpha: a band of rows at a time (whole strips or rows of tiles where they are not too large:
// the library decodes a strip from its start for every band that it reaches into), into a
// buffer that the system gives pages as the library writes them.
void ReadThroughRgba(TIFF* tiff, TTiffClient& client, const TTiffLayout& layout,
                     TDeepPicture& picture) {
  const auto failure = [&](const char* otherwise) {
    return client.error.empty() ? std::string(otherwise) : client.error;
  };
  std::uint32_t chunkRows = 0;
  if (TIFFIsTiled(tiff) != 0)
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &chunkRows);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &chunkRows);
  const auto mostRows =
      std::uint32_t(std::max<std::uint64_t>(1, kMaxChunkBytes / (std::uint64_t(layout.width) * 4)));
  const std::uint32_t bandRows =
      std::min({std::max<std::uint32_t>(chunkRows, 64), mostRows, layout.height});
  std::unique_ptr<std::uint32_t[]> raster;
  try {
    raster = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(layout.width) * bandRows);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  TIFFRGBAImage image;
  char why[1024] = "";
  client.error.clear();
  if (TIFFRGBAImageBegin(&image, tiff, 1, why) != 1)
    Fail(why[0] != 0 ? why : failure("the picture could not be decoded"));
  std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ending(&image, TIFFRGBAImageEnd);
  // The rows as stored, which the library's flips would turn within each band only: the
  // placement sees them as the file says.
  image.req_orientation = image.orientation;
  const TPlacement placement = PlacementOf(layout);
  std::uint8_t* const first = picture.Bytes().data();
  const std::ptrdiff_t channels = layout.channels;
  const std::ptrdiff_t step = std::ptrdiff_t(placement.columnStep) * channels;
  for (std::uint32_t top = 0; top < layout.height; top += bandRows) {
    const std::uint32_t rows = std::min(bandRows, layout.height - top);
    image.row_offset = int(top);
    image.col_offset = 0;
    client.error.clear();
    if (TIFFRGBAImageGet(&image, raster.get(), layout.width, rows) != 1)
      Fail(failure("the picture could not be decoded"));
    for (std::uint32_t row = 0; row < rows; ++row) {
      std::uint8_t* to = first + std::ptrdiff_t(placement.At(0, top + row)) * channels;
      const std::uint32_t* from = raster.get() + std::size_t(row) * layout.width;
      for (std::uint32_t x = 0; x < layout.width; ++x, to += step) {
        const std::uint32_t pixel = from[x];
        to[0] = std::uint8_t(TIFFGetR(pixel));
        if (layout.colourSamples == 3) {
          to[1] = std::uint8_t(TIFFGetG(pixel));
          to[2] = std::uint8_t(TIFFGetB(pixel));
        }
        if (layout.alphaSample >= 0) to[layout.colourSamples] = std::uint8_t(TIFFGetA(pixel));
      }
    }
  }
}

// Gray that counts from white, and colour multiplied by alpha, made as the picture holds them.
template <class TStored>
void StraightenRows(TDeepPicture& picture, const TTiffLayout& layout, int first, int end) {
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE && !layout.throughRgba;
  const bool divide = layout.associatedAlpha && layout.alphaSample >= 0;
  const std::size_t channels = std::size_t(picture.Channels());
  const std::size_t colours = std::size_t(layout.colourSamples);
  const float full = FullValue(picture.Depth());
  for (int y = first; y < end; ++y) {
    const std::span<TStored> row = picture.Row<TStored>(y);
    for (std::size_t at = 0; at < row.size(); at += channels) {
      if (invert) row[at] = TStored(full - float(row[at]));
      if (!divide) continue;
      const TStored alpha = row[at + colours];
      for (std::size_t c = 0; c < colours; ++c) {
        TStored& colour = row[at + c];
        if constexpr (std::is_floating_point_v<TStored>) {
          colour = alpha > 0 ? colour / alpha : 0;
        } else {
          const std::uint64_t fullValue = std::uint64_t(full);
          colour = alpha == 0
                       ? 0
                       : TStored(std::min<std::uint64_t>(
                             fullValue, (std::uint64_t(colour) * fullValue + alpha / 2) / alpha));
        }
      }
    }
  }
}

void Straighten(TDeepPicture& picture, const TTiffLayout& layout, int threads) {
  if (!(layout.photometric == PHOTOMETRIC_MINISWHITE && !layout.throughRgba) &&
      !(layout.associatedAlpha && layout.alphaSample >= 0))
    return;
  ForEachPiece(std::size_t(picture.Height()), 64, threads, [&](std::size_t begin, std::size_t end) {
    switch (picture.Depth()) {
      case TSampleDepth::Bits8:
        return StraightenRows<std::uint8_t>(picture, layout, int(begin), int(end));
      case TSampleDepth::Bits16:
        return StraightenRows<std::uint16_t>(picture, layout, int(begin), int(end));
      default:
        return StraightenRows<float>(picture, layout, int(begin), int(end));
    }
  });
}

TDeepPicture ReadTiff(TStream& stream) {
  std::atomic<bool> endedEarly{false};
  TTiffClient client;
  client.stream = &stream;
  client.start = stream.Position();
  client.size = stream.Size() - std::min(stream.Size(), stream.Position());
  client.endedEarly = &endedEarly;
  try {
    const TTiffFile file = Open(client, "r");
    if (!file) {
      if (endedEarly) throw EReadError(kStreamReadError);
      Fail(client.error.empty() ? "the file does not open" : client.error);
    }
    TIFF* tiff = file.get();
    const TTiffLayout layout = LayoutOf(tiff, client);
    if (!DeepPictureFits(layout.width, layout.height, layout.channels, layout.depth))
      throw EOutOfResources();
    const TTransfer transfer = TransferOfDepth(layout.depth);
    const int threads = MachineThreads();
    if (layout.throughRgba) {
      TDeepPicture picture(int(layout.SeenWidth()), int(layout.SeenHeight()), layout.channels,
                           layout.depth, transfer);
      ReadThroughRgba(tiff, client, layout, picture);
      Straighten(picture, layout, threads);
      stream.Seek(stream.Size());
      return picture;
    }
    if (layout.jpegColour) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const TChunkGrid grid = GridOf(tiff, layout);
    const std::uint64_t pictureBytes = std::uint64_t(layout.width) * layout.height *
                                       std::uint64_t(layout.channels) *
                                       StoredSampleBytes(layout.depth);
    if (grid.bytes > std::max(kMaxChunkBytes, 2 * pictureBytes)) throw EOutOfResources();
    TDeepPicture picture(int(layout.SeenWidth()), int(layout.SeenHeight()), layout.channels,
                         layout.depth, transfer);
    TChunkReader reader(layout, grid, picture, endedEarly);
    reader.ReadAll(tiff, client, threads);
    Straighten(picture, layout, threads);
    stream.Seek(stream.Size());
    return picture;
  } catch (const EInvalidGraphic&) {
    // What the library makes of a file cut short is rarely that it is cut.
    if (endedEarly) throw EReadError(kStreamReadError);
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
}

bool MatchesTiff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  const bool little =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool big =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

// --- Writing.

// The rows of a strip as the predictor leaves them: each sample less the one before it in the
// row (of 8 or 16 bits, wrapping); for floats the row's bytes first gathered into planes, most
// significant first, then each byte less the one a pixel before it.
void Predict(std::uint8_t* rows, std::size_t rowCount, std::size_t rowBytes, int channels,
             TSampleDepth depth, std::vector<std::uint8_t>& scratch) {
  const std::size_t stride = std::size_t(channels);
  for (std::size_t row = 0; row < rowCount; ++row) {
    std::uint8_t* bytes = rows + row * rowBytes;
    if (depth == TSampleDepth::Bits8) {
      for (std::size_t at = rowBytes - 1; at >= stride; --at) bytes[at] -= bytes[at - stride];
    } else if (depth == TSampleDepth::Bits16) {
      const std::size_t samples = rowBytes / 2;
      for (std::size_t at = samples - 1; at >= stride; --at) {
        std::uint16_t value, before;
        std::memcpy(&value, bytes + 2 * at, 2);
        std::memcpy(&before, bytes + 2 * (at - stride), 2);
        value = std::uint16_t(value - before);
        std::memcpy(bytes + 2 * at, &value, 2);
      }
    } else {
      const std::size_t samples = rowBytes / 4;
      scratch.assign(bytes, bytes + rowBytes);
      for (std::size_t sample = 0; sample < samples; ++sample)
        for (std::size_t byte = 0; byte < 4; ++byte)
          bytes[(3 - byte) * samples + sample] = scratch[4 * sample + byte];
      for (std::size_t at = rowBytes - 1; at >= stride; --at) bytes[at] -= bytes[at - stride];
    }
  }
}

struct TDeflater {
  TDeflater() : compressor(libdeflate_alloc_compressor(kDeflateLevel)) {
    if (compressor == nullptr) throw EOutOfResources();
  }
  ~TDeflater() { libdeflate_free_compressor(compressor); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  libdeflate_compressor* compressor;
};

// The compressions written, by the names that TDeepWriteOptions::compression takes, the
// default first: all lossless, and readable by libtiff and the programs built on it. Deflate
// is ours (libdeflate); the others are the library's own codecs, where it was built with them.
struct TTiffCompression {
  std::string_view name;
  std::uint16_t tag;
  // The library's predictor goes before the compression (as for Deflate).
  bool predicts;
};

constexpr TTiffCompression kTiffCompressions[] = {
    {"deflate", COMPRESSION_ADOBE_DEFLATE, true},
    {"lzw", COMPRESSION_LZW, true},
    {"zstd", COMPRESSION_ZSTD, true},
    {"lzma", COMPRESSION_LZMA, true},
    {"packbits", COMPRESSION_PACKBITS, false},
    {"none", COMPRESSION_NONE, false},
};

bool Configured(const TTiffCompression& compression) {
  return compression.tag == COMPRESSION_NONE || TIFFIsCODECConfigured(compression.tag) == 1;
}

const TTiffCompression& CompressionNamed(std::string_view name) {
  if (name.empty()) return kTiffCompressions[0];
  std::string names;
  for (const TTiffCompression& compression : kTiffCompressions) {
    if (!Configured(compression)) continue;
    if (compression.name == name) return compression;
    names += (names.empty() ? "" : ", ") + std::string(compression.name);
  }
  throw EConvertError(kTiffError + ("no compression is named \"" + std::string(name) +
                                    "\" (the writer's are " + names + ")"));
}

// What every strip of a written file holds.
struct TWrittenLayout {
  std::uint32_t width = 0;
  int channels = 0;
  TSampleDepth depth = TSampleDepth::Bits8;  // of the file: 8 or 16 bits, or float
  bool gray = false;
  bool alpha = false;
  std::size_t rowBytes = 0;
};

// Sets the tags of a file of `rows` rows in strips of `rowsPerStrip`; false where the library
// refuses one.
bool SetTags(TIFF* tiff, const TWrittenLayout& layout, std::uint32_t rows,
             std::uint32_t rowsPerStrip, const TTiffCompression& compression) {
  const bool floating = layout.depth == TSampleDepth::Float;
  bool done = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(layout.channels)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE,
                           std::uint16_t(StoredSampleBytes(layout.depth) * 8)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                           floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           layout.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression.tag) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;
  if (compression.predicts)
    done = done && TIFFSetField(tiff, TIFFTAG_PREDICTOR,
                                floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) == 1;
  if (layout.alpha) {
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    done = done && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), alpha) == 1;
  }
  return done;
}

// What one thread of the writer keeps from strip to strip.
struct TStripEncoder {
  std::unique_ptr<TDeflater> deflater;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> scratch;
};

// A strip of rows compressed by the library's codec: written as the one strip of a file in
// memory, whose bytes of it are then taken, so that strips are compressed on several threads
// at once (one handle of the library is used by one thread only).
void EncodeWithLibrary(const TWrittenLayout& layout, const TTiffCompression& compression,
                       std::vector<std::uint8_t>& rows, std::size_t rowCount,
                       std::vector<std::uint8_t>& out) {
  TMemoryFile file;
  TTiffClient client;
  client.written = &file;
  const auto fail = [&]() {
    throw EConvertError(kTiffError + (client.error.empty()
                                          ? std::string(compression.name) + " compressed nothing"
                                          : client.error));
  };
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  {
    const TTiffFile strip = Open(client, "w");
    if (!strip ||
        !SetTags(strip.get(), layout, std::uint32_t(rowCount), std::uint32_t(rowCount),
                 compression) ||
        TIFFWriteEncodedStrip(strip.get(), 0, rows.data(), tmsize_t(rows.size())) < 0)
      fail();
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    if (TIFFGetField(strip.get(), TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(strip.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
        counts == nullptr)
      fail();
    offset = offsets[0];
    bytes = counts[0];
  }
  out.resize(std::size_t(bytes));
  file.Seek(offset);
  if (file.Read(out.data(), out.size()) != out.size()) fail();
}

void EncodeStrip(const TWrittenLayout& layout, const TTiffCompression& compression,
                 TStripEncoder& encoder, const std::uint8_t* samples, std::size_t rowCount,
                 std::vector<std::uint8_t>& out) {
  const std::size_t bytes = rowCount * layout.rowBytes;
  if (compression.tag == COMPRESSION_NONE) {
    out.assign(samples, samples + bytes);
    return;
  }
  // Float and half samples are stored as float already: the rows go as they are.
  encoder.rows.assign(samples, samples + bytes);
  if (compression.tag != COMPRESSION_ADOBE_DEFLATE)
    return EncodeWithLibrary(layout, compression, encoder.rows, rowCount, out);
  if (!encoder.deflater) encoder.deflater = std::make_unique<TDeflater>();
  Predict(encoder.rows.data(), rowCount, layout.rowBytes, layout.channels, layout.depth,
          encoder.scratch);
  libdeflate_compressor* compressor = encoder.deflater->compressor;
  out.resize(libdeflate_zlib_compress_bound(compressor, bytes));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, encoder.rows.data(), bytes, out.data(), out.size());
  if (size == 0) throw EOutOfResources();
  out.resize(size);
}

void WriteTiff(const TDeepPicture& picture, const TDeepWriteOptions& options,
               const TByteSink& sink) {
  const TTiffCompression& compression = CompressionNamed(options.compression);
  TWrittenLayout layout;
  layout.width = std::uint32_t(picture.Width());
  layout.channels = picture.Channels();
  // Half samples go out as 32-bit float, which holds them exactly.
  layout.depth = IsFloatDepth(picture.Depth()) ? TSampleDepth::Float : picture.Depth();
  layout.gray = picture.IsGray();
  layout.alpha = picture.HasAlpha();
  layout.rowBytes =
      std::size_t(picture.Width()) * std::size_t(layout.channels) * StoredSampleBytes(layout.depth);
  if (picture.Empty()) throw EConvertError(std::string(kTiffError) + "a picture of no pixels");
  const std::uint32_t rowsPerStrip = std::uint32_t(std::clamp<std::size_t>(
      kWrittenStripBytes / layout.rowBytes, 1, std::size_t(picture.Height())));
  const std::uint32_t strips = (std::uint32_t(picture.Height()) + rowsPerStrip - 1) / rowsPerStrip;
  // Past 4 GB the offsets need BigTIFF: judged by the samples, which no compression written
  // grows by more than the margin (PackBits, the worst, by a byte in 128).
  const bool big = picture.Bytes().size() + picture.Bytes().size() / 64 + (std::size_t{1} << 20) >
                   std::size_t{0xFFFFFFFF};

  TMemoryFile written;
  TTiffClient client;
  client.written = &written;
  TTiffFile file = Open(client, big ? "w8" : "w");
  const auto check = [&](bool done) {
    if (!done)
      throw EConvertError(kTiffError + (client.error.empty()
                                            ? std::string("the file could not be written")
                                            : client.error));
  };
  check(file != nullptr);
  TIFF* tiff = file.get();
  check(SetTags(tiff, layout, std::uint32_t(picture.Height()), rowsPerStrip, compression));
  if (!options.xmp.empty())
    check(TIFFSetField(tiff, TIFFTAG_XMLPACKET, std::uint32_t(options.xmp.size()),
                       options.xmp.data()) == 1);

  // Each strip is compressed on a helper, and written in order.
  const int threads = std::max(1, options.threads > 0 ? options.threads : MachineThreads());
  const std::size_t workers = std::min<std::size_t>(std::size_t(threads), strips);
  std::vector<TStripEncoder> encoders(workers);
  std::vector<std::vector<std::uint8_t>> compressed(strips);
  const std::size_t pictureRowBytes = picture.RowBytes();
  TOrderedPipeline pipeline(
      strips, workers, workers, 2 * workers, [&](std::size_t strip, std::size_t worker) {
        const int top = int(strip * rowsPerStrip);
        const std::size_t rows =
            std::min<std::size_t>(rowsPerStrip, std::size_t(picture.Height() - top));
        EncodeStrip(layout, compression, encoders[worker],
                    picture.Bytes().data() + std::size_t(top) * pictureRowBytes, rows,
                    compressed[strip]);
      });
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    pipeline.Take(strip);
    std::vector<std::uint8_t>& out = compressed[strip];
    check(TIFFWriteRawStrip(tiff, strip, out.data(), tmsize_t(out.size())) == tmsize_t(out.size()));
    std::vector<std::uint8_t>().swap(out);
    if (options.rowsRead) {
      options.rowsRead(int(std::min<std::uint64_t>(std::uint64_t(strip + 1) * rowsPerStrip,
                                                   std::uint64_t(picture.Height()))));
    }
    pipeline.Release(strip + 1);
  }
  check(TIFFWriteDirectory(tiff) == 1);
  file.reset();
  written.HandOver(sink);
}

}  // namespace

TDeepFormat TiffFormat() {
  TDeepFormat format;
  format.name = "tiff";
  format.extensions = {"tif", "tiff"};
  format.matches = MatchesTiff;
  format.read = ReadTiff;
  format.write = WriteTiff;
  format.depths = {TSampleDepth::Bits8, TSampleDepth::Bits16, TSampleDepth::Float};
  format.holdsAlpha = true;
  format.holdsGray = true;
  for (const TTiffCompression& compression : kTiffCompressions)
    if (Configured(compression)) format.compressions.push_back(compression.name);
  return format;
}
