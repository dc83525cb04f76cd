// OpenEXR files, read and written by the OpenEXR library: half and float samples, scan lines
// and tiles, every compression the library has. Read: the first part of the file, its display
// window as the picture, what lies outside the data window zero (black, and transparent where
// the file has alpha); the channels R, G, B (and A), else Y (and A), at the top or in the first
// layer that has them; luminance and chroma (Y, RY, BY) as the library turns them into RGB.
// Written: R, G, B or Y, and A where the picture has alpha, in half or float as the picture's
// depth is, compressed as the options say (ZIP by default), in scan lines or, where the options
// ask, in tiles of one level.

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>

#include <Iex.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "deep/DeepFormatEntries.h"
#include "deep/MemoryFile.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

constexpr const char* kExrError = "EXR error: ";

// The work buffers that the library holds for one chunk of the file (a block of scan lines or
// a tile, every channel), about two a thread (and DWA's several times that): a header that
// asks for more is refused, and one that asks for much gets fewer threads. An 8192 x 4096 DWAB
// picture of half RGB (chunks of 12 MB) is read on 10 threads, its peak about 400 MB over the
// picture; on 3, 230 MB; on the calling thread alone, 50 MB, five times as slow.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kChunkBudgetBytes = std::uint64_t{256} << 20;
// Rows read at a time where the data window is wider than the picture, or through the
// library's luminance and chroma conversion: into a buffer of about this many bytes.
constexpr std::uint64_t kBandBytes = std::uint64_t{64} << 20;

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic(kExrError + reason);
}

// The library's words without its naming of the file, which it knows only as the empty name
// of our stream: "Cannot read image file \"\". Invalid tile size in image header." says
// "Invalid tile size in image header."
std::string LibraryReason(std::string words) {
  for (const std::string_view naming :
       {"Cannot read image file \"\". ", " from image file \"\"", " of output file \"\"",
        " of image file \"\"", " to image file \"\"", " image file \"\""}) {
    for (std::size_t at; (at = words.find(naming)) != std::string::npos;)
      words.erase(at, naming.size());
  }
  return words;
}

struct TCompressionName {
  std::string_view name;
  Imf::Compression compression;
  int linesPerChunk;
};

constexpr TCompressionName kCompressions[] = {
    {"none", Imf::NO_COMPRESSION, 1},    {"rle", Imf::RLE_COMPRESSION, 1},
    {"zips", Imf::ZIPS_COMPRESSION, 1},  {"zip", Imf::ZIP_COMPRESSION, 16},
    {"piz", Imf::PIZ_COMPRESSION, 32},   {"pxr24", Imf::PXR24_COMPRESSION, 16},
    {"b44", Imf::B44_COMPRESSION, 32},   {"b44a", Imf::B44A_COMPRESSION, 32},
    {"dwaa", Imf::DWAA_COMPRESSION, 32}, {"dwab", Imf::DWAB_COMPRESSION, 256},
};

// The scan lines of a chunk under the compression of the library's number, 256 for a number
// it has no compression of (kept as a number: the file may hold any).
int LinesPerChunk(int compression) {
  for (const TCompressionName& entry : kCompressions)
    if (int(entry.compression) == compression) return entry.linesPerChunk;
  return 256;
}

// The library's limits and its pool of threads, set once for the process: pictures no larger
// than a deep picture may be, tiles no larger than a chunk may be.
void PrepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::Header::setMaxImageSize(kMaxDeepSide, kMaxDeepSide);
    Imf::Header::setMaxTileSize(1 << 14, 1 << 14);
    if (AvailableCores() > 1) Imf::setGlobalThreadCount(AvailableCores());
  });
}

// The threads a file is decoded or encoded with: 0 works on the calling thread alone.
int LibraryThreads(int threads) {
  return threads > 1 && AvailableCores() > 1 ? threads : 0;
}

// The stream from its position on, as the library reads it: positions count from there. Reads
// at positions (never moving the stream), so that several files of the library over it each
// start afresh; whether any of them met the end of the data is noted in the one place.
class TExrInput final : public Imf::IStream {
 public:
  TExrInput(const TStream& file, bool& endedEarly)
      : Imf::IStream(""),
        file_(file),
        start_(file.Position()),
        size_(file.Size() - std::min(file.Size(), file.Position())),
        endedEarly_(endedEarly) {}

  bool read(char bytes[], int count) override {
    if (count < 0 || position_ > size_ || std::uint64_t(count) > size_ - position_ ||
        file_.ReadAt(start_ + position_, bytes, std::size_t(count)) != std::size_t(count)) {
      endedEarly_ = true;
      throw Iex::InputExc("the file ends early");
    }
    position_ += std::uint64_t(count);
    return position_ < size_;
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override { position_ = position; }
  void clear() override {}

 private:
  const TStream& file_;
  const std::uint64_t start_;
  const std::uint64_t size_;
  std::uint64_t position_ = 0;
  bool& endedEarly_;
};

class TExrOutput final : public Imf::OStream {
 public:
  TExrOutput() : Imf::OStream("") {}
  void write(const char bytes[], int count) override {
    file_.Write(bytes, std::size_t(std::max(count, 0)));
  }
  std::uint64_t tellp() override { return file_.Position(); }
  void seekp(std::uint64_t position) override { file_.Seek(position); }
  TMemoryFile& File() { return file_; }

 private:
  TMemoryFile file_;
};

// Which of the file's channels make the picture, in its order.
struct TExrChannels {
  std::vector<std::string> names;  // R, G, B or Y, then A where there is one
  bool luminanceChroma = false;    // Y with RY and BY: read through the library's RGBA file
  TSampleDepth depth = TSampleDepth::Half;
};

TExrChannels ChooseChannels(const Imf::ChannelList& list) {
  const auto has = [&](const std::string& name) { return list.findChannel(name) != nullptr; };
  const auto choose = [&](const std::string& prefix, TExrChannels& chosen) {
    const bool colour = has(prefix + "R") || has(prefix + "G") || has(prefix + "B");
    if (colour) {
      chosen.names = {prefix + "R", prefix + "G", prefix + "B"};
    } else if (has(prefix + "Y")) {
      chosen.names = {prefix + "Y"};
      chosen.luminanceChroma = prefix.empty() && (has("RY") || has("BY"));
    } else {
      return false;
    }
    if (has(prefix + "A")) chosen.names.push_back(prefix + "A");
    return true;
  };
  TExrChannels chosen;
  bool found = choose("", chosen);
  if (!found) {
    std::set<std::string> layers;
    list.layers(layers);
    for (const std::string& layer : layers)
      if ((found = choose(layer + ".", chosen))) break;
  }
  if (!found) Fail("the file has no R, G, B or Y channel");
  if (chosen.luminanceChroma) return chosen;
  for (const std::string& name : chosen.names) {
    const Imf::Channel* channel = list.findChannel(name);
    if (channel == nullptr) continue;  // a colour channel the file lacks reads as 0
    if (channel->xSampling != 1 || channel->ySampling != 1)
      Fail("the channel " + name + " is subsampled");
    if (channel->type != Imf::HALF) chosen.depth = TSampleDepth::Float;
  }
  return chosen;
}

// The bytes of one chunk in the library's buffers, every channel of the file.
std::uint64_t ChunkBytes(const Imf::Header& header) {
  std::uint64_t pixelBytes = 0;
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel)
    pixelBytes += channel.channel().type == Imf::HALF ? 2 : 4;
  const Imath::Box2i& data = header.dataWindow();
  const std::uint64_t dataWidth = std::uint64_t(std::int64_t(data.max.x) - data.min.x + 1);
  if (header.hasTileDescription()) {
    const Imf::TileDescription& tiles = header.tileDescription();
    return std::uint64_t(tiles.xSize) * tiles.ySize * pixelBytes;
  }
  return dataWidth * std::uint64_t(LinesPerChunk(int(header.compression()))) * pixelBytes;
}

struct TRect {
  std::int64_t x0, y0, x1, y1;  // inclusive, in the file's coordinates
  bool Empty() const { return x0 > x1 || y0 > y1; }
};

// Reads the rows [top, bottom] of the part's data window into a band buffer of the data
// window's width, then copies the columns that the picture has.
class TBandReader {
 public:
  TBandReader(TDeepPicture& picture, const Imath::Box2i& display, const Imath::Box2i& data,
              const TRect& shared)
      : picture_(picture),
        display_(display),
        data_(data),
        shared_(shared),
        dataWidth_(std::int64_t(data.max.x) - data.min.x + 1) {
    const std::uint64_t rowBytes = std::uint64_t(dataWidth_) * 16;
    bandRows_ = std::int64_t(std::max<std::uint64_t>(1, kBandBytes / rowBytes));
  }

  template <class TReadBand>
  void Read(std::size_t pixelFloats, TReadBand readBand) {
    std::vector<float> band;
    const std::size_t channels = std::size_t(picture_.Channels());
    for (std::int64_t top = shared_.y0; top <= shared_.y1; top += bandRows_) {
      const std::int64_t bottom = std::min(shared_.y1, top + bandRows_ - 1);
      band.assign(std::size_t(bottom - top + 1) * std::size_t(dataWidth_) * pixelFloats, 0.0F);
      readBand(band.data(), int(top), int(bottom));
      for (std::int64_t y = top; y <= bottom; ++y) {
        const float* from = band.data() + (std::size_t(y - top) * std::size_t(dataWidth_) +
                                           std::size_t(shared_.x0 - data_.min.x)) *
                                              pixelFloats;
        float* to = picture_.Row<float>(int(y - display_.min.y)).data() +
                    std::size_t(shared_.x0 - display_.min.x) * channels;
        for (std::int64_t x = shared_.x0; x <= shared_.x1; ++x) {
          std::memcpy(to, from, channels * sizeof(float));
          from += pixelFloats;
          to += channels;
        }
      }
    }
  }

 private:
  TDeepPicture& picture_;
  const Imath::Box2i display_;
  const Imath::Box2i data_;
  const TRect shared_;
  const std::int64_t dataWidth_;
  std::int64_t bandRows_ = 1;
};

void ReadChannels(Imf::InputPart& part, const TExrChannels& chosen, TDeepPicture& picture,
                  const TRect& shared) {
  const Imf::Header& header = part.header();
  const Imath::Box2i display = header.displayWindow();
  const Imath::Box2i data = header.dataWindow();
  const std::size_t channels = chosen.names.size();
  const std::size_t pixelBytes = channels * sizeof(float);
  const auto frame = [&](float* origin, int x, int y, std::size_t rowBytes) {
    Imf::FrameBuffer buffer;
    for (std::size_t channel = 0; channel < channels; ++channel)
      buffer.insert(chosen.names[channel],
                    Imf::Slice::Make(Imf::FLOAT, origin + channel, Imath::V2i(x, y), 0, 0,
                                     pixelBytes, rowBytes));
    part.setFrameBuffer(buffer);
  };
  if (data.min.x >= display.min.x && data.max.x <= display.max.x) {
    // Straight into the picture: the data window's rows fit in its rows.
    float* origin = picture.Row<float>(int(shared.y0 - display.min.y)).data() +
                    std::size_t(data.min.x - display.min.x) * channels;
    frame(origin, data.min.x, int(shared.y0), picture.RowBytes());
    part.readPixels(int(shared.y0), int(shared.y1));
    return;
  }
  TBandReader bands(picture, display, data, shared);
  bands.Read(channels, [&](float* band, int top, int bottom) {
    const std::size_t dataWidth = std::size_t(std::int64_t(data.max.x) - data.min.x + 1);
    frame(band, data.min.x, top, dataWidth * pixelBytes);
    part.readPixels(top, bottom);
  });
}

// Luminance and chroma, which the library turns into RGB(A) half samples.
void ReadLuminanceChroma(Imf::RgbaInputFile& rgba, TDeepPicture& picture, const TRect& shared) {
  const Imath::Box2i display = rgba.displayWindow();
  const Imath::Box2i data = rgba.dataWindow();
  const std::size_t dataWidth = std::size_t(std::int64_t(data.max.x) - data.min.x + 1);
  const std::size_t channels = std::size_t(picture.Channels());
  std::vector<Imf::Rgba> halves;
  TBandReader bands(picture, display, data, shared);
  bands.Read(channels, [&](float* band, int top, int bottom) {
    const std::size_t pixels = std::size_t(bottom - top + 1) * dataWidth;
    halves.assign(pixels, Imf::Rgba(0, 0, 0, 0));
    // The library addresses pixel (x, y) at base + x + y * width: the band's first row is top.
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(halves.data()) -
                                  (std::uintptr_t(std::intptr_t(data.min.x)) +
                                   std::uintptr_t(std::intptr_t(top)) * dataWidth) *
                                      sizeof(Imf::Rgba);
    rgba.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, dataWidth);
    rgba.readPixels(top, bottom);
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
      const Imf::Rgba& from = halves[pixel];
      float* to = band + pixel * channels;
      to[0] = from.r;
      to[1] = from.g;
      to[2] = from.b;
      if (channels == 4) to[3] = from.a;
    }
  });
}

// The library makes an attribute's value as large as the attribute says before reading it (a
// string of 2 GB from a file of 500 bytes), a preview as large as its own width and height say,
// and every part's table of chunk offsets as long as the part's size and chunks make it: every
// header's attributes are checked against the file first, and the tables (8 bytes a chunk, in
// the file after the headers) against what is left of it.
class THeaderCheck {
 public:
  explicit THeaderCheck(const TStream& file)
      : file_(file),
        start_(file.Position()),
        size_(file.Size() - std::min(file.Size(), file.Position())) {}

  void Check() {
    std::uint32_t magic = 0, version = 0;
    if (!Number(4, magic) || !Number(4, version)) return;  // the library says what is wrong
    const bool severalParts = (version & 0x1000) != 0;
    std::uint64_t chunks = 0;
    for (;;) {
      bool empty = true;
      TPartSize part;
      for (;;) {
        std::string name, type;
        std::uint32_t bytes = 0;
        if (!Text(name)) return;
        if (name.empty()) break;
        empty = false;
        if (!Text(type) || !Number(4, bytes)) return;
        // The file ends before the attribute does.
        if (bytes > size_ - at_) throw EReadError(kStreamReadError);
        const std::uint64_t end = at_ + bytes;
        if (type == "preview") CheckPreview(name, bytes);
        if (type == "stringvector") CheckStrings(name, end);
        if (name == "dataWindow" && bytes == 16) {
          for (std::uint32_t& number : part.window)
            if (!Number(4, number)) return;
        }
        if (name == "tiles" && bytes >= 8 &&
            !(Number(4, part.tileWidth) && Number(4, part.tileHeight)))
          return;
        if (name == "compression" && bytes == 1 && !Number(1, part.compression)) return;
        at_ = end;
      }
      if (!empty) chunks += part.LeastChunks();
      if (chunks > (size_ - at_) / 8) throw EReadError(kStreamReadError);
      // Several parts: headers one after the other, up to an empty one.
      if (!severalParts || empty) return;
    }
  }

 private:
  // What a part's table of chunk offsets takes at least: its first level's chunks.
  struct TPartSize {
    std::uint32_t window[4] = {0, 0, 0, 0};  // the data window's corners
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint32_t compression = Imf::NO_COMPRESSION;

    std::uint64_t LeastChunks() const {
      const auto side = [](std::uint32_t low, std::uint32_t high) {
        const std::int64_t length = std::int64_t(std::int32_t(high)) - std::int32_t(low) + 1;
        return std::uint64_t(std::max<std::int64_t>(length, 0));
      };
      const std::uint64_t width = side(window[0], window[2]);
      const std::uint64_t height = side(window[1], window[3]);
      if (tileWidth > 0 && tileHeight > 0)
        return ((width + tileWidth - 1) / tileWidth) * ((height + tileHeight - 1) / tileHeight);
      const auto lines = std::uint64_t(LinesPerChunk(int(compression)));
      return (height + lines - 1) / lines;
    }
  };

  // A number of `count` bytes, least significant first; false at the end of the file.
  bool Number(int count, std::uint32_t& value) {
    std::uint8_t bytes[4] = {};
    if (file_.ReadAt(start_ + at_, bytes, std::size_t(count)) != std::size_t(count)) return false;
    at_ += std::uint64_t(count);
    value = 0;
    for (int b = count - 1; b >= 0; --b) value = (value << 8) | bytes[b];
    return true;
  }
  // A name ending in 0 (of 255 bytes at most); false where there is none.
  bool Text(std::string& text) {
    char bytes[256];
    const std::size_t read = file_.ReadAt(start_ + at_, bytes, sizeof bytes);
    const auto end = std::find(bytes, bytes + read, '\0');
    if (end == bytes + read) return false;
    text.assign(bytes, end);
    at_ += text.size() + 1;
    return true;
  }
  void CheckPreview(const std::string& name, std::uint32_t bytes) {
    std::uint32_t width = 0, height = 0;
    if (bytes < 8 || !Number(4, width) || !Number(4, height) ||
        8 + 4 * std::uint64_t(width) * height != bytes)
      Fail("the preview " + name + " is not as large as it says");
  }
  void CheckStrings(const std::string& name, std::uint64_t end) {
    for (std::uint32_t length = 0; at_ < end; at_ += length) {
      if (!Number(4, length) || length > end - std::min(end, at_))
        Fail("a string of " + name + " is longer than the attribute");
    }
  }

  const TStream& file_;
  const std::uint64_t start_;
  const std::uint64_t size_;
  std::uint64_t at_ = 0;
};

// What the first part's header asks for, checked before the library is given a thread count
// (it makes its buffers for as many chunks at once as it has threads) and before the picture
// is made.
struct TExrPlan {
  TExrChannels chosen;
  Imath::Box2i display;
  Imath::Box2i data;
  int channels = 0;
  TSampleDepth depth = TSampleDepth::Half;
  int threads = 0;
};

TExrPlan PlanRead(const Imf::Header& header) {
  if (header.hasType() && Imf::isDeepData(header.type()))
    Fail("the first part holds deep data (several samples a pixel)");
  TExrPlan plan;
  plan.chosen = ChooseChannels(header.channels());
  plan.display = header.displayWindow();
  plan.data = header.dataWindow();
  plan.channels = plan.chosen.luminanceChroma ? (plan.chosen.names.size() > 1 ? 4 : 3)
                                              : int(plan.chosen.names.size());
  plan.depth = plan.chosen.luminanceChroma ? TSampleDepth::Half : plan.chosen.depth;
  const std::int64_t width = std::int64_t(plan.display.max.x) - plan.display.min.x + 1;
  const std::int64_t height = std::int64_t(plan.display.max.y) - plan.display.min.y + 1;
  if (!DeepPictureFits(width, height, plan.channels, plan.depth)) throw EOutOfResources();
  const std::uint64_t chunkBytes = std::max<std::uint64_t>(ChunkBytes(header), 1);
  if (chunkBytes > kMaxChunkBytes) throw EOutOfResources();
  plan.threads = LibraryThreads(int(std::min<std::uint64_t>(std::uint64_t(MachineThreads()),
                                                            kChunkBudgetBytes / 2 / chunkBytes)));
  return plan;
}

TDeepPicture ReadFile(const TStream& file, bool& endedEarly) {
  PrepareLibrary();
  THeaderCheck(file).Check();
  TExrPlan plan;
  {
    TExrInput input(file, endedEarly);
    const Imf::MultiPartInputFile headers(input, 0);
    plan = PlanRead(headers.header(0));
  }
  const Imath::Box2i& display = plan.display;
  const Imath::Box2i& data = plan.data;
  TDeepPicture picture(display.max.x - display.min.x + 1, display.max.y - display.min.y + 1,
                       plan.channels, plan.depth, TTransfer::Linear);
  const TRect shared{std::max<std::int64_t>(display.min.x, data.min.x),
                     std::max<std::int64_t>(display.min.y, data.min.y),
                     std::min<std::int64_t>(display.max.x, data.max.x),
                     std::min<std::int64_t>(display.max.y, data.max.y)};
  if (shared.Empty()) return picture;
  TExrInput input(file, endedEarly);
  if (plan.chosen.luminanceChroma) {
    Imf::RgbaInputFile rgba(input, plan.threads);
    ReadLuminanceChroma(rgba, picture, shared);
  } else {
    Imf::MultiPartInputFile parts(input, plan.threads);
    Imf::InputPart part(parts, 0);
    ReadChannels(part, plan.chosen, picture, shared);
  }
  return picture;
}

TDeepPicture ReadExr(TStream& file) {
  bool endedEarly = false;
  try {
    TDeepPicture picture = ReadFile(file, endedEarly);
    file.Seek(file.Size());
    return picture;
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  } catch (const std::exception& failure) {
    if (endedEarly) throw EReadError(kStreamReadError);
    Fail(LibraryReason(failure.what()));
  }
}

bool MatchesExr(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 &&
         head[3] == 0x01;
}

Imf::Compression CompressionNamed(std::string_view name) {
  if (name.empty()) return Imf::ZIP_COMPRESSION;
  std::string names;
  for (const TCompressionName& entry : kCompressions) {
    if (entry.name == name) return entry.compression;
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  }
  throw EConvertError(kExrError + ("no compression is named \"" + std::string(name) +
                                   "\" (the library's are " + names + ")"));
}

// A file of scan lines, its rows written in order.
struct TScanLineWriter {
  Imf::OutputFile& file;
  int ChunkRows() const { return LinesPerChunk(int(file.header().compression())); }
  void SetFrameBuffer(const Imf::FrameBuffer& buffer) { file.setFrameBuffer(buffer); }
  void WriteRows(int, int rows) { file.writePixels(rows); }
};

// A file of tiles, written a row of tiles at a time: the rows [top, top + rows) are whole rows
// of tiles, or end at the picture's last.
struct TTileWriter {
  Imf::TiledOutputFile& file;
  int ChunkRows() const { return int(file.tileYSize()); }
  void SetFrameBuffer(const Imf::FrameBuffer& buffer) { file.setFrameBuffer(buffer); }
  void WriteRows(int top, int rows) {
    const int tileRows = int(file.tileYSize());
    file.writeTiles(0, file.numXTiles() - 1, top / tileRows, (top + rows - 1) / tileRows);
  }
};

// Writes the picture's samples, a band of rows at a time, each band many chunks long so that
// the library compresses them on all its threads: float ones straight from the picture, half
// ones through a band of rows turned into half (the library takes samples in the file's own
// type). After each band `rowsRead` is told that the rows above its end are read no more.
template <class TWriter>
void WriteSamples(TWriter writer, const TDeepPicture& picture,
                  const std::vector<const char*>& names, int threads,
                  const std::function<std::size_t(int row)>& rowsRead) {
  const std::size_t channels = names.size();
  const bool floats = picture.Depth() == TSampleDepth::Float;
  const std::size_t rowSamples = picture.RowSamples();
  const auto chunkRows = std::uint64_t(writer.ChunkRows());
  // Chunks enough for every thread four times over, and no fewer rows than kBandBytes / 8
  // takes (a narrow picture's rows are many), within kBandBytes; whole chunks, as a file of
  // tiles is written a row of tiles at a time.
  const std::uint64_t rowBytes =
      std::uint64_t(rowSamples) * (floats ? sizeof(float) : sizeof(Imath::half));
  const std::uint64_t mostRows = std::max<std::uint64_t>(kBandBytes / rowBytes, chunkRows);
  const int bandRows = int(std::min<std::uint64_t>(
      std::clamp<std::uint64_t>(
          std::max(chunkRows * std::uint64_t(std::max(threads, 1)) * 4, kBandBytes / 8 / rowBytes),
          chunkRows, mostRows) /
          chunkRows * chunkRows,
      std::uint64_t(picture.Height())));
  const auto bandDone = [&](int end) {
    if (rowsRead) rowsRead(end);
  };
  if (floats) {
    // The library reads the samples only, through a frame buffer that takes no const.
    auto* samples = reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.Bytes().data()));
    Imf::FrameBuffer buffer;
    for (std::size_t channel = 0; channel < channels; ++channel)
      buffer.insert(names[channel], Imf::Slice(Imf::FLOAT, samples + channel * sizeof(float),
                                               channels * sizeof(float), picture.RowBytes()));
    writer.SetFrameBuffer(buffer);
    for (int top = 0; top < picture.Height(); top += bandRows) {
      const int rows = std::min(bandRows, picture.Height() - top);
      writer.WriteRows(top, rows);
      bandDone(top + rows);
    }
    return;
  }
  std::vector<Imath::half> band(std::size_t(std::min(bandRows, picture.Height())) * rowSamples);
  // Pieces of a million samples or so, each on one thread.
  const std::size_t pieceRows = std::max<std::size_t>(1, (std::size_t{1} << 20) / rowSamples);
  for (int top = 0; top < picture.Height(); top += bandRows) {
    const int rows = std::min(bandRows, picture.Height() - top);
    ForEachPiece(std::size_t(rows), pieceRows, std::max(threads, 1),
                 [&](std::size_t begin, std::size_t end) {
                   for (std::size_t row = begin; row < end; ++row) {
                     const std::span<const float> from = picture.Row<float>(top + int(row));
                     Imath::half* to = band.data() + row * rowSamples;
                     for (std::size_t sample = 0; sample < rowSamples; ++sample)
                       to[sample] = from[sample];
                   }
                 });
    Imf::FrameBuffer buffer;
    for (std::size_t channel = 0; channel < channels; ++channel)
      buffer.insert(
          names[channel],
          Imf::Slice::Make(Imf::HALF, band.data() + channel, Imath::V2i(0, top), 0, 0,
                           channels * sizeof(Imath::half), rowSamples * sizeof(Imath::half)));
    writer.SetFrameBuffer(buffer);
    writer.WriteRows(top, rows);
    bandDone(top + rows);
  }
}

void WriteExr(const TDeepPicture& picture, const TDeepWriteOptions& options,
              const TByteSink& sink) {
  if (!IsFloatDepth(picture.Depth()))
    throw std::invalid_argument("an EXR file holds half or float samples");
  PrepareLibrary();
  const Imf::Compression compression = CompressionNamed(options.compression);
  std::vector<const char*> names;
  if (picture.IsGray()) {
    names = {"Y"};
  } else {
    names = {"R", "G", "B"};
  }
  if (picture.HasAlpha()) names.push_back("A");
  const int threads = options.threads > 0 ? options.threads : MachineThreads();

  TExrOutput output;
  try {
    Imf::Header header(picture.Width(), picture.Height());
    header.compression() = compression;
    const Imf::PixelType type = picture.Depth() == TSampleDepth::Half ? Imf::HALF : Imf::FLOAT;
    for (const char* name : names) header.channels().insert(name, Imf::Channel(type));
    if (options.tileSize > 0) {
      const int side = std::min(options.tileSize, kMaxWrittenTileSize);
      header.setTileDescription(Imf::TileDescription(side, side, Imf::ONE_LEVEL));
      Imf::TiledOutputFile file(output, header, LibraryThreads(threads));
      WriteSamples(TTileWriter{file}, picture, names, threads, options.rowsRead);
    } else {
      Imf::OutputFile file(output, header, LibraryThreads(threads));
      WriteSamples(TScanLineWriter{file}, picture, names, threads, options.rowsRead);
    }
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  } catch (const std::exception& failure) {
    throw EConvertError(kExrError + LibraryReason(failure.what()));
  }
  output.File().HandOver(sink);
}

}  // namespace

TDeepFormat ExrFormat() {
  TDeepFormat format;
  format.name = "exr";
  format.extensions = {"exr"};
  format.matches = MatchesExr;
  format.read = ReadExr;
  format.write = WriteExr;
  format.depths = {TSampleDepth::Half, TSampleDepth::Float};
  format.holdsAlpha = true;
  format.holdsGray = true;
  format.writesTiles = true;
  format.compressions = {"zip"};
  for (const TCompressionName& entry : kCompressions)
    if (entry.name != "zip") format.compressions.push_back(entry.name);
  return format;
}
