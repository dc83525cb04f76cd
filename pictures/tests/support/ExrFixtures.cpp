/*
 * Writes OpenEXR files into memory through the library, as a recipe of windows, channels and
 * layout asks. The recipe becomes a library header, the scene is sampled over the data window into
 * buffers, and the library writes from these into a string stream whose contents are returned as
 * bytes. The scene depends on nothing but channel and file coordinates, so the expected value of a
 * sample can be computed again without keeping the picture. A header attribute of a finished file
 * can also be overwritten in place.
 */
#include "ExrFixtures.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfPreviewImage.h>
#include <ImfRgbaFile.h>
#include <ImfStdIO.h>
#include <ImfTiledOutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace exr_fixtures {

namespace {

Imf::PixelType TypeOf(SampleType type) {
  switch (type) {
    case SampleType::Half:
      return Imf::HALF;
    case SampleType::Float:
      return Imf::FLOAT;
    case SampleType::Uint:
      return Imf::UINT;
  }
  return Imf::HALF;
}

// The place of a name in CompressionNames() is the library's number for it: "zip" stands at index
// 3, which is ZIP_COMPRESSION. An unlisted name throws.
Imf::Compression CompressionOf(const std::string& name) {
  const auto& names = CompressionNames();
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) throw std::invalid_argument("no EXR compression " + name);
  return Imf::Compression(found - names.begin());
}

Imath::Box2i DataWindowOf(const ExrRecipe& recipe) {
  if (!recipe.ownDataWindow) return Imath::Box2i({0, 0}, {recipe.width - 1, recipe.height - 1});
  const Box& box = recipe.dataWindow;
  return Imath::Box2i({box.x0, box.y0}, {box.x1, box.y1});
}

Imf::Header HeaderOf(const ExrRecipe& recipe) {
  Imf::Header header(Imath::Box2i({0, 0}, {recipe.width - 1, recipe.height - 1}),
                     DataWindowOf(recipe));
  header.compression() = CompressionOf(recipe.compression);
  header.lineOrder() = recipe.decreasingY ? Imf::DECREASING_Y : Imf::INCREASING_Y;
  for (const Channel& channel : recipe.channels)
    header.channels().insert(channel.name, Imf::Channel(TypeOf(channel.type)));
  if (recipe.preview) header.setPreviewImage(Imf::PreviewImage(4, 3));
  if (recipe.tileWidth > 0) {
    header.setTileDescription(
        Imf::TileDescription(unsigned(recipe.tileWidth), unsigned(recipe.tileHeight),
                             recipe.mipmaps ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL));
  }
  return header;
}

// The scene's samples over a window, one buffer a channel in the channel's own type, and a
// frame buffer over them.
struct Samples {
  Samples(const ExrRecipe& recipe, const Imath::Box2i& window) {
    const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
    const std::size_t height = std::size_t(window.max.y - window.min.y + 1);
    for (std::size_t c = 0; c < recipe.channels.size(); ++c) {
      const SampleType type = recipe.channels[c].type;
      // `store` may move its vectors as it grows, but a moved vector keeps its heap block, so the
      // addresses that `buffer` holds for earlier channels stay good.
      std::vector<std::uint32_t>& samples = store.emplace_back(width * height);
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
          // The scene is asked at the file's coordinates, not the buffer's: a window that starts
          // at (5, 3) has SceneSample(c, 5, 3) first.
          const float value = SceneSample(int(c), window.min.x + int(x), window.min.y + int(y));
          std::uint32_t& sample = samples[y * width + x];
          if (type == SampleType::Uint) {
            // Converting a negative or too large float to an unsigned integer is undefined, so the
            // sign is dropped and the value kept below 2^32: -0.25 becomes 250, the sun 33664000.
            sample = std::uint32_t(std::clamp(std::fabs(value) * 1000.0F, 0.0F, 4e9F));
          } else if (type == SampleType::Float) {
            std::memcpy(&sample, &value, 4);
          } else {
            const Imath::half half(value);
            sample = half.bits();
          }
        }
      // Every sample takes 4 bytes here, a half one in its low 2 (on a little-endian machine).
      buffer.insert(recipe.channels[c].name,
                    Imf::Slice::Make(TypeOf(type), samples.data(), window.min, std::int64_t(width),
                                     std::int64_t(height), std::size_t{4}, 4 * width));
    }
  }
  // The slices in `buffer` point into `store`, so a Samples must live until the library has
  // written from it, and a copy's buffer would still point at the original's samples.
  std::vector<std::vector<std::uint32_t>> store;
  Imf::FrameBuffer buffer;
};

std::vector<std::uint8_t> BytesOf(const Imf::StdOSStream& stream) {
  const std::string text = stream.str();
  return {text.begin(), text.end()};
}

// Each level holds the scene over its own window, not a reduced form of level 0: with a width of
// 37, level 1 is 18 wide and repeats the left 18 columns of level 0.
void WriteTiles(Imf::TiledOutputFile& file, const ExrRecipe& recipe) {
  for (int level = 0; level < file.numLevels(); ++level) {
    const Samples samples(recipe, file.dataWindowForLevel(level));
    file.setFrameBuffer(samples.buffer);
    file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
  }
}

}  // namespace

// Apart from the two special cases, and for coordinates from 0 up, a sample lies between 0.05 and
// 0.95 + 0.24 = 1.19, times 4 on every fifth row, so below 4.8.
float SceneSample(int channel, int x, int y) {
  // 33664 is 1052 times 32, and half values of that size are 32 apart, so a half channel holds the
  // sun exactly.
  if (x == 7 && y == 5 && channel < 3) return 33664.0F;
  if ((x * 7 + y * 3 + channel) % 97 == 0) return -0.25F;
  const float smooth = 0.5F + 0.45F * std::sin(0.21F * float(x) + 1.7F * float(channel)) *
                                  std::cos(0.13F * float(y) - 0.4F * float(channel));
  const float detail = 0.02F * float((x * 31 + y * 17 + channel * 11) % 13);
  return (smooth + detail) * (1.0F + 3.0F * float(y % 5 == 0));
}

std::vector<std::uint8_t> WriteExrFile(const ExrRecipe& recipe) {
  Imf::StdOSStream stream;
  const Imf::Header header = HeaderOf(recipe);
  if (recipe.tileWidth > 0) {
    // The library fills in the table of chunk offsets when `file` is destroyed, so the stream is
    // read after this block has ended.
    Imf::TiledOutputFile file(stream, header);
    WriteTiles(file, recipe);
  } else {
    Imf::OutputFile file(stream, header);
    const Samples samples(recipe, header.dataWindow());
    file.setFrameBuffer(samples.buffer);
    // The count is in rows of the data window, which need not be the recipe's height.
    file.writePixels(header.dataWindow().max.y - header.dataWindow().min.y + 1);
  }
  return BytesOf(stream);
}

std::vector<std::uint8_t> WriteLuminanceChromaExrFile(int width, int height, bool alpha) {
  Imf::StdOSStream stream;
  // Chroma is stored for every second pixel across and down, and the library refuses a size that
  // is not a multiple of that, so width and height have to be even.
  Imf::RgbaOutputFile file(stream, Imf::Header(width, height),
                           alpha ? Imf::WRITE_YCA : Imf::WRITE_YC);
  std::vector<Imf::Rgba> pixels(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Imf::Rgba& pixel = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      pixel.r = SceneSample(0, x, y);
      pixel.g = SceneSample(1, x, y);
      pixel.b = SceneSample(2, x, y);
      pixel.a = std::clamp(SceneSample(3, x, y), 0.0F, 1.0F);
    }
  file.setFrameBuffer(pixels.data(), 1, std::size_t(width));
  file.writePixels(height);
  return BytesOf(stream);
}

std::vector<std::uint8_t> WriteTwoPartExrFile(const ExrRecipe& first, const ExrRecipe& second) {
  Imf::StdOSStream stream;
  // The parts of a file share one display window, and the library refuses headers that disagree,
  // so both recipes need the same width and height.
  Imf::Header headers[2] = {HeaderOf(first), HeaderOf(second)};
  for (int part = 0; part < 2; ++part) {
    headers[part].setName(part == 0 ? "first" : "second");
    headers[part].setType((part == 0 ? first : second).tileWidth > 0 ? Imf::TILEDIMAGE
                                                                     : Imf::SCANLINEIMAGE);
  }
  Imf::MultiPartOutputFile file(stream, headers, 2);
  for (int part = 0; part < 2; ++part) {
    const ExrRecipe& recipe = part == 0 ? first : second;
    if (recipe.tileWidth > 0) throw std::invalid_argument("two-part fixtures are scan lines");
    Imf::OutputPart output(file, part);
    const Imath::Box2i window = headers[part].dataWindow();
    const Samples samples(recipe, window);
    output.setFrameBuffer(samples.buffer);
    output.writePixels(window.max.y - window.min.y + 1);
  }
  return BytesOf(stream);
}

std::vector<std::uint8_t> WriteDeepFirstExrFile(const ExrRecipe& second) {
  Imf::StdOSStream stream;
  Imf::Header headers[2] = {HeaderOf(second), HeaderOf(second)};
  headers[0].setName("deep");
  headers[0].setType(Imf::DEEPSCANLINE);
  // Of the names in CompressionNames(), the library takes just none, rle and zips for deep scan
  // lines, so the recipe's own compression may not fit here.
  headers[0].compression() = Imf::ZIPS_COMPRESSION;
  headers[0].channels() = Imf::ChannelList();
  for (const Channel& channel : second.channels)
    headers[0].channels().insert(channel.name, Imf::Channel(Imf::FLOAT));
  headers[1].setName("flat");
  headers[1].setType(Imf::SCANLINEIMAGE);
  Imf::MultiPartOutputFile file(stream, headers, 2);
  {
    Imf::DeepScanLineOutputPart deep(file, 0);
    const std::size_t pixels = std::size_t(second.width) * std::size_t(second.height);
    std::vector<unsigned> counts(pixels, 1);
    std::vector<float> values(pixels, 0.5F);
    std::vector<std::vector<float*>> pointers(second.channels.size());
    Imf::DeepFrameBuffer buffer;
    buffer.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                             sizeof(unsigned), sizeof(unsigned) * second.width));
    for (std::size_t c = 0; c < second.channels.size(); ++c) {
      pointers[c].assign(pixels, values.data());
      // A deep slice holds a pointer for each pixel to that pixel's run of samples; with a count
      // of 1 the run is the single float at index p. The channels share these values.
      for (std::size_t p = 0; p < pixels; ++p) pointers[c][p] = values.data() + p;
      buffer.insert(second.channels[c].name,
                    Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(pointers[c].data()),
                                   sizeof(float*), sizeof(float*) * second.width, sizeof(float)));
    }
    deep.setFrameBuffer(buffer);
    deep.writePixels(second.height);
  }
  {
    Imf::OutputPart flat(file, 1);
    const Samples samples(second, headers[1].dataWindow());
    flat.setFrameBuffer(samples.buffer);
    flat.writePixels(second.height);
  }
  return BytesOf(stream);
}

const std::vector<std::string>& CompressionNames() {
  static const std::vector<std::string> names = {"none",  "rle", "zips", "zip",  "piz",
                                                 "pxr24", "b44", "b44a", "dwaa", "dwab"};
  return names;
}

// The attribute's size field is left alone, which is why the lengths must agree. In a file of
// several parts the first match lies in the first part's header.
bool PatchAttribute(std::vector<std::uint8_t>& file, const std::string& name,
                    const std::vector<std::uint8_t>& value) {
  // An attribute is its name, its type name (both ending in 0), its size in 4 bytes and its
  // value.
  const std::string start = name + '\0';
  for (std::size_t at = 8; at + start.size() < file.size(); ++at) {
    if (std::memcmp(file.data() + at, start.data(), start.size()) != 0) continue;
    std::size_t typeEnd = at + start.size();
    while (typeEnd < file.size() && file[typeEnd] != 0) ++typeEnd;
    // For dataWindow the name takes 11 bytes with its 0, box2i takes 6 and the size 4, so the
    // value starts 21 bytes after the name does.
    const std::size_t valueAt = typeEnd + 1 + 4;
    if (valueAt + value.size() > file.size()) return false;
    std::copy(value.begin(), value.end(), file.begin() + std::ptrdiff_t(valueAt));
    return true;
  }
  return false;
}

// Little-endian, in the order x0, y0, x1, y1. The cast to unsigned keeps the bits of a negative
// coordinate: -1 gives four bytes of 0xFF, and 258 gives 2, 1, 0, 0.
std::vector<std::uint8_t> BoxValue(const Box& box) {
  std::vector<std::uint8_t> value;
  for (const int number : {box.x0, box.y0, box.x1, box.y1})
    for (int shift = 0; shift < 32; shift += 8)
      value.push_back(std::uint8_t(std::uint32_t(number) >> shift));
  return value;
}

}  // namespace exr_fixtures
