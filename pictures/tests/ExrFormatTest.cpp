// The OpenEXR entry of the deep formats, checked against the OpenEXR library's own decode of
// files that the library writes in every layout and compression, and of the files that our
// writer writes.

#include <ImfChannelList.h>
#include <ImfFlatImage.h>
#include <ImfFlatImageIO.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfStdIO.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DeepFiles.h"
#include "ExrFixtures.h"
#include "TempFolder.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace exr_fixtures;

// Returns the table's own entry and not a copy, because the signature test compares its address
// with what the lookups return.
const TDeepFormat& Exr() {
  return DeepFormatFor("exr");
}

TDeepPicture ReadOurs(const Bytes& bytes) {
  return ReadDeep(Exr(), bytes);
}

// With the defaults the file is ZIP-compressed and in scan lines; a tileSize above 0 makes square
// tiles of that side.
Bytes WriteOurs(const TDeepPicture& picture, std::string_view compression = {}, int threads = 0,
                int tileSize = 0) {
  TDeepWriteOptions options;
  options.compression = compression;
  options.threads = threads;
  options.tileSize = tileSize;
  return WriteDeep(Exr(), picture, options);
}

// The library's number of the compression named so: its place among the library's names.
Imf::Compression LibraryCompression(const std::string& name) {
  // Relies on the names standing in the order of the library's enum, where ZIP_COMPRESSION is 3. A
  // name that is not in the list gives the number just past the last one.
  return Imf::Compression(std::find(CompressionNames().begin(), CompressionNames().end(), name) -
                          CompressionNames().begin());
}

// For these the tests compare our decode with the library's, not with the picture that was
// written. pxr24 loses bits of 32-bit floats alone, but it is treated as lossy for half samples
// too.
bool IsLossy(const std::string& compression) {
  return compression == "pxr24" || compression == "b44" || compression == "b44a" ||
         compression == "dwaa" || compression == "dwab";
}

// The library's own decode of a file's first part: every channel over the data window, as
// float, through its image reader (which reads a file by name).
struct LibraryDecode {
  // Both windows include their max corner, so a width is max - min + 1.
  Imath::Box2i display;
  Imath::Box2i data;
  Imf::Compression compression = Imf::NO_COMPRESSION;
  // The tiles' description, where the file has tiles.
  std::optional<Imf::TileDescription> tiles;
  std::map<std::string, Imf::PixelType> types;
  std::map<std::string, std::vector<float>> samples;  // the data window's rows

  // The sample at (x, y) of the file, 0 outside the data window or for a channel it lacks.
  float At(const std::string& name, int x, int y) const {
    // A lookup that does not insert, so a missing channel is told apart from a stored one and read
    // as 0.
    const auto found = samples.find(name);
    if (found == samples.end() || x < data.min.x || x > data.max.x || y < data.min.y ||
        y > data.max.y)
      return 0.0F;
    const std::size_t width = std::size_t(data.max.x - data.min.x + 1);
    // The rows lie one after another from the window's top left corner. In a window from (5, 3) to
    // (30, 20), 26 wide, the sample at (6, 4) has the index 1 * 26 + 1 = 27.
    return found->second[std::size_t(y - data.min.y) * width + std::size_t(x - data.min.x)];
  }
};

LibraryDecode DecodeWithLibrary(const Bytes& bytes) {
  // Has to come before the write, since the file is named relatively and would otherwise land
  // outside the temporary folder.
  TempFolder folder;
  WriteFileBytes("file.exr", bytes);
  Imf::Header header;
  Imf::FlatImage image;
  Imf::loadFlatImage("file.exr", header, image);
  LibraryDecode decode;
  decode.display = header.displayWindow();
  decode.data = header.dataWindow();
  decode.compression = header.compression();
  // Scan line files have no description to read, so tiles stays empty for them.
  if (header.hasTileDescription()) decode.tiles = header.tileDescription();
  // Without arguments this is level 0, the full resolution, so the smaller levels of a mipmapped
  // file are not looked at.
  const Imf::FlatImageLevel& level = image.level();
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
    const std::string name = channel.name();
    decode.types[name] = channel.channel().type;
    std::vector<float>& samples = decode.samples[name];
    // Row by row from the window's minimum, the order in which At computes its index.
    for (int y = decode.data.min.y; y <= decode.data.max.y; ++y)
      for (int x = decode.data.min.x; x <= decode.data.max.x; ++x) {
        // The typed access has to name the type the channel really has, so it is chosen from the
        // header.
        switch (channel.channel().type) {
          case Imf::HALF:
            samples.push_back(level.typedChannel<Imath::half>(name)(x, y));
            break;
          case Imf::FLOAT:
            samples.push_back(level.typedChannel<float>(name)(x, y));
            break;
          // Unsigned integers, the library's remaining sample type, become floats, as they do in
          // our picture.
          default:
            samples.push_back(float(level.typedChannel<unsigned>(name)(x, y)));
        }
      }
  }
  return decode;
}

// Equal, NaN to NaN.
bool Same(float a, float b) {
  // Comparing with == also takes 0 and -0 as equal.
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The picture that the channels `names` of the decode make: the display window, zero outside
// the data window.
void ExpectPictureIs(const TDeepPicture& picture, const LibraryDecode& decode,
                     const std::vector<std::string>& names) {
  // A failed ASSERT leaves this helper alone, and the calling test goes on. The sizes are checked
  // first because the loops index rows by them.
  ASSERT_EQ(picture.Width(), decode.display.max.x - decode.display.min.x + 1);
  ASSERT_EQ(picture.Height(), decode.display.max.y - decode.display.min.y + 1);
  ASSERT_EQ(picture.Channels(), int(names.size()));
  EXPECT_EQ(picture.Transfer(), TTransfer::Linear);
  int differences = 0;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::span<const float> row = picture.Row<float>(y);
    for (int x = 0; x < picture.Width(); ++x)
      for (std::size_t c = 0; c < names.size(); ++c) {
        // Pixel (0, 0) of the picture is the display window's minimum corner, which need not be
        // (0, 0) in the file's coordinates.
        const float expected =
            decode.At(names[c], decode.display.min.x + x, decode.display.min.y + y);
        // Samples are interleaved in the order of names, so names must list the channels as the
        // picture holds them, R before G before B.
        const float got = row[std::size_t(x) * names.size() + c];
        // Reports the first five differences and stays silent about the rest, so that a wrong
        // decode does not flood the log. The counter moves only when samples differ.
        if (!Same(got, expected) && differences++ < 5)
          ADD_FAILURE() << names[c] << " at " << x << "," << y << ": " << got << " instead of "
                        << expected;
      }
  }
}

// The channels are in the order our picture interleaves them. The library lists a file's channels
// by name, A before B before G before R, so the two orders differ.
struct ChannelSet {
  const char* name;
  std::vector<std::string> channels;
};

const ChannelSet kChannelSets[] = {
    {"RGB", {"R", "G", "B"}},
    {"RGBA", {"R", "G", "B", "A"}},
    {"Y", {"Y"}},
    {"YA", {"Y", "A"}},
};

std::vector<Channel> ChannelsOf(const std::vector<std::string>& names, SampleType type) {
  std::vector<Channel> channels;
  for (const std::string& name : names) channels.push_back({name, type});
  return channels;
}

// A tile size of 0 stands for a file of scan lines.
struct TileLayout {
  const char* name;
  int tileWidth, tileHeight;
  bool mipmaps;
};

// The data window test takes the first two entries by index, so a new layout belongs at the end.
const TileLayout kTileLayouts[] = {
    {"scan lines", 0, 0, false},
    {"tiles of 16 x 8", 16, 8, false},
    {"mipmapped tiles of 8 x 8", 8, 8, true},
};

// Writes 3 layouts * 2 sample types * 4 channel sets = 24 files for each compression, and compares
// our reader with the library on every one of them.
TEST(ExrFormat, ReadsEveryLayoutAndCompressionAsTheLibraryDecodesIt) {
  for (const std::string& compression : CompressionNames())
    for (const TileLayout& layout : kTileLayouts)
      for (const SampleType type : {SampleType::Half, SampleType::Float})
        for (const ChannelSet& set : kChannelSets) {
          SCOPED_TRACE(compression + ", " + layout.name + ", " +
                       (type == SampleType::Half ? "half " : "float ") + set.name);
          ExrRecipe recipe;
          recipe.compression = compression;
          recipe.tileWidth = layout.tileWidth;
          recipe.tileHeight = layout.tileHeight;
          recipe.mipmaps = layout.mipmaps;
          recipe.channels = ChannelsOf(set.channels, type);
          const Bytes file = WriteExrFile(recipe);
          const TDeepPicture picture = ReadOurs(file);
          EXPECT_EQ(picture.Depth(),
                    type == SampleType::Half ? TSampleDepth::Half : TSampleDepth::Float);
          ExpectPictureIs(picture, DecodeWithLibrary(file), set.channels);
          // The sun keeps its light where the compression keeps every sample.
          if (!IsLossy(compression)) {
            // Pixel 7 of row 5, first channel; with RGBA that is index 28. Half floats of this
            // size lie 32 apart and 33664 = 1052 * 32, so both sample types hold it exactly.
            EXPECT_EQ(picture.Row<float>(5)[7 * set.channels.size()], 33664.0F);
          }
        }
}

TEST(ExrFormat, ReadsRowsInDecreasingOrderAndUnsignedChannels) {
  ExrRecipe recipe;
  recipe.decreasingY = true;
  recipe.channels = {{"R", SampleType::Uint}, {"G", SampleType::Half}, {"B", SampleType::Float}};
  const Bytes file = WriteExrFile(recipe);
  const TDeepPicture picture = ReadOurs(file);
  // A picture has a single depth, and half could not hold the float and unsigned channels, so the
  // mixture is read as Float.
  EXPECT_EQ(picture.Depth(), TSampleDepth::Float);
  ExpectPictureIs(picture, DecodeWithLibrary(file), {"R", "G", "B"});
}

// Outside the data window the picture is zero: black, and transparent where there is alpha.
TEST(ExrFormat, PlacesTheDataWindowInTheDisplayWindow) {
  struct Case {
    const char* name;
    Box window;
  };
  // The corners are inclusive and the picture is 37 x 29, so (36, 28) is its bottom right pixel. A
  // window starting at column 40 lies wholly to the right of it, which leaves the picture entirely
  // zero.
  const Case cases[] = {
      {"inside", {5, 3, 30, 20}},
      {"overhanging every side", {-4, -3, 44, 35}},
      {"overhanging the left and the top", {-9, -2, 12, 10}},
      {"one pixel", {36, 28, 36, 28}},
      {"beside the picture", {40, 0, 50, 10}},
      {"far off", {-100000, -100000, -99990, -99990}},
  };
  for (const Case& c : cases)
    for (const TileLayout& layout : {kTileLayouts[0], kTileLayouts[1]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + layout.name);
      ExrRecipe recipe;
      recipe.ownDataWindow = true;
      recipe.dataWindow = c.window;
      recipe.tileWidth = layout.tileWidth;
      recipe.tileHeight = layout.tileHeight;
      recipe.channels = ChannelsOf({"R", "G", "B", "A"}, SampleType::Half);
      const Bytes file = WriteExrFile(recipe);
      const TDeepPicture picture = ReadOurs(file);
      // The width follows the display window whatever the data window is; the one named inside is
      // 26 columns wide.
      EXPECT_EQ(picture.Width(), 37);
      ExpectPictureIs(picture, DecodeWithLibrary(file), {"R", "G", "B", "A"});
    }
}

TEST(ExrFormat, ReadsTheFirstPartOfSeveral) {
  ExrRecipe first;
  first.channels = ChannelsOf({"R", "G", "B", "A"}, SampleType::Half);
  // Differs from the first part in channels, sample type and compression, so that anything taken
  // from the wrong part would show.
  ExrRecipe second;
  second.channels = ChannelsOf({"Y"}, SampleType::Float);
  second.compression = "piz";
  const Bytes file = WriteTwoPartExrFile(first, second);
  const TDeepPicture picture = ReadOurs(file);
  EXPECT_EQ(picture.Depth(), TSampleDepth::Half);
  // The expected samples come from a file holding the first part alone.
  ExpectPictureIs(picture, DecodeWithLibrary(WriteExrFile(first)), {"R", "G", "B", "A"});

  try {
    // A deep part has a varying number of samples per pixel, which a picture with a fixed number
    // of channels cannot hold, so it is refused with a message.
    ReadOurs(WriteDeepFirstExrFile(second));
    ADD_FAILURE() << "a deep first part was read";
  } catch (const EInvalidGraphic& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "EXR error: the first part holds deep data (several samples a pixel)");
  }
}

TEST(ExrFormat, ReadsLuminanceAndChromaAsTheLibraryTurnsThemIntoRgb) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    const Bytes file = WriteLuminanceChromaExrFile(40, 26, alpha);
    const TDeepPicture picture = ReadOurs(file);
    ASSERT_EQ(picture.Channels(), alpha ? 4 : 3);
    EXPECT_EQ(picture.Depth(), TSampleDepth::Half);
    Imf::StdISStream stream;
    stream.str(std::string(file.begin(), file.end()));
    // The library's RGBA reader does the conversion from luminance and chroma itself, so its
    // pixels are the reference here and not DecodeWithLibrary, which would return the raw
    // channels.
    Imf::RgbaInputFile library(stream);
    std::vector<Imf::Rgba> pixels(40 * 26);
    // The strides count pixels: 1 to the next column and 40 to the next row.
    library.setFrameBuffer(pixels.data(), 1, 40);
    // The last row is included, so 0 to 25 covers the 26 rows.
    library.readPixels(0, 25);
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 40; ++x) {
        const Imf::Rgba& expected = pixels[std::size_t(y * 40 + x)];
        const float* got = picture.Row<float>(y).data() + x * picture.Channels();
        // Compared for exact equality, so our conversion has to round as the library's does.
        ASSERT_EQ(got[0], float(expected.r)) << x << "," << y;
        ASSERT_EQ(got[1], float(expected.g)) << x << "," << y;
        ASSERT_EQ(got[2], float(expected.b)) << x << "," << y;
        if (alpha) {
          ASSERT_EQ(got[3], float(expected.a)) << x << "," << y;
        }
      }
  }
}

TEST(ExrFormat, ReadsTheFirstLayerWithColourWhereTheTopHasNone) {
  ExrRecipe recipe;
  // By name depth comes first, but it has no colour, so diffuse is the first layer that can be
  // shown, ahead of specular.
  recipe.channels = {{"diffuse.B", SampleType::Half},
                     {"diffuse.G", SampleType::Half},
                     {"diffuse.R", SampleType::Half},
                     {"depth.Z", SampleType::Float},
                     {"specular.R", SampleType::Float}};
  const Bytes file = WriteExrFile(recipe);
  const TDeepPicture picture = ReadOurs(file);
  // Half, although the file also has float channels: the depth follows the chosen layer's channels
  // alone.
  EXPECT_EQ(picture.Depth(), TSampleDepth::Half);
  ExpectPictureIs(picture, DecodeWithLibrary(file), {"diffuse.R", "diffuse.G", "diffuse.B"});

  // Neither Z nor normal.X is a colour, so there is no layer to fall back on and the read has to
  // fail.
  recipe.channels = {{"Z", SampleType::Float}, {"normal.X", SampleType::Half}};
  try {
    ReadOurs(WriteExrFile(recipe));
    ADD_FAILURE() << "a file without colour was read";
  } catch (const EInvalidGraphic& failure) {
    EXPECT_EQ(std::string(failure.what()), "EXR error: the file has no R, G, B or Y channel");
  }
}

// A colour channel that the file lacks reads as 0.
TEST(ExrFormat, ReadsAMissingColourChannelAsZero) {
  ExrRecipe recipe;
  recipe.channels = {{"R", SampleType::Half}, {"B", SampleType::Half}};
  const Bytes file = WriteExrFile(recipe);
  // Naming G makes the check expect three channels, and LibraryDecode::At supplies 0 for the one
  // that is missing.
  ExpectPictureIs(ReadOurs(file), DecodeWithLibrary(file), {"R", "G", "B"});
}

TEST(ExrFormat, ReadsFromTheStreamsPosition) {
  const Bytes file = WriteExrFile(ExrRecipe{});
  // The chunk offsets in an EXR file count from the file's own start, so a reader that took them
  // from the stream's start would be 13 bytes off.
  Bytes prefixed(13, 0xEE);
  prefixed.insert(prefixed.end(), file.begin(), file.end());
  TMemoryStream stream(prefixed);
  stream.Seek(13);
  const TDeepPicture picture = Exr().read(stream);
  ExpectPictureIs(picture, DecodeWithLibrary(file), {"R", "G", "B"});
  // The stream is left at the end of the file just read.
  EXPECT_EQ(stream.Position(), prefixed.size());
}

// A picture of the scene in the depth, each sample as the depth holds it.
TDeepPicture ScenePicture(int width, int height, int channels, TSampleDepth depth) {
  TDeepPicture picture(width, height, channels, depth, TTransfer::Linear);
  for (int y = 0; y < height; ++y) {
    const std::span<float> row = picture.Row<float>(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const float value = SceneSample(c, x, y);
        // Rounded to what a half can store, so that a lossless file gives back the same bytes. A
        // sample of 0.1 would be held as 0.09997559 in half and as the nearest float otherwise.
        row[std::size_t(x * channels + c)] =
            depth == TSampleDepth::Half ? float(Imath::half(value)) : value;
      }
  }
  return picture;
}

// The channel names in the picture's own order, as ExpectPictureIs needs them; anything other than
// 1, 2 or 3 channels is taken as RGBA.
std::vector<std::string> NamesOf(int channels) {
  switch (channels) {
    case 1:
      return {"Y"};
    case 2:
      return {"Y", "A"};
    case 3:
      return {"R", "G", "B"};
    default:
      return {"R", "G", "B", "A"};
  }
}

TEST(ExrFormat, WritesEveryCompressionAsTheLibraryReadsIt) {
  for (const std::string& compression : CompressionNames())
    for (const TSampleDepth depth : {TSampleDepth::Half, TSampleDepth::Float})
      for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(compression + ", " + std::string(DepthName(depth)) + ", " +
                     std::to_string(channels) + " channels");
        // 38 rows are no multiple of ZIP's 16, so the last chunk is a partial one.
        const TDeepPicture picture = ScenePicture(45, 38, channels, depth);
        const Bytes file = WriteOurs(picture, compression);
        const LibraryDecode decode = DecodeWithLibrary(file);
        EXPECT_EQ(decode.compression, LibraryCompression(compression));
        const std::vector<std::string> names = NamesOf(channels);
        // Rules out extra channels, and stops the test before the loop below looks up names in a
        // map of the wrong size.
        ASSERT_EQ(decode.types.size(), names.size());
        for (const std::string& name : names)
          EXPECT_EQ(decode.types.at(name), depth == TSampleDepth::Half ? Imf::HALF : Imf::FLOAT)
              << name;
        // Ours reads what the library reads; where nothing is lost, that is the picture.
        const TDeepPicture back = ReadOurs(file);
        EXPECT_EQ(back.Depth(), depth);
        ExpectPictureIs(back, decode, names);
        if (!IsLossy(compression)) {
          // Compares bytes over both full lengths, which is stricter than the float comparison
          // above: -0 and 0 would differ here.
          EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), picture.Bytes().begin(),
                                 picture.Bytes().end()));
        }
      }
}

// The lossy compressions stay near the scene where it is smooth (every 5th row of the scene is
// four times as bright, and the sun stands out alone: the blocks holding those are left out).
TEST(ExrFormat, LossyCompressionsStayNearSmoothSamples) {
  for (const std::string compression : {"pxr24", "b44", "b44a", "dwaa", "dwab"}) {
    SCOPED_TRACE(compression);
    // A slope that brightens evenly to the right and downwards, from 0.2 to 0.2 + 0.6 * 122 / 140
    // = 0.72. It stays well above 0, which the relative error below divides by.
    TDeepPicture picture(64, 40, 3, TSampleDepth::Half, TTransfer::Linear);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          picture.Row<float>(y)[std::size_t(x * 3 + c)] =
              float(Imath::half(0.2F + 0.6F * float(x + y + 10 * c) / 140.0F));
    const TDeepPicture back = ReadOurs(WriteOurs(picture, compression));
    // The largest relative error over the whole picture, so one bad sample is enough to fail.
    double worst = 0;
    for (int y = 0; y < 40; ++y)
      for (std::size_t s = 0; s < picture.RowSamples(); ++s)
        worst = std::max(
            worst, std::fabs(double(back.Row<float>(y)[s]) - double(picture.Row<float>(y)[s])) /
                       double(picture.Row<float>(y)[s]));
    // Within 2 percent: a sample of 0.5 may be off by less than 0.01.
    EXPECT_LT(worst, 0.02);
  }
}

TEST(ExrFormat, WritesZipUnlessToldAndRefusesUnknownCompressions) {
  const TDeepPicture picture = ScenePicture(9, 4, 3, TSampleDepth::Float);
  EXPECT_EQ(DecodeWithLibrary(WriteOurs(picture)).compression, Imf::ZIP_COMPRESSION);
  // The first name in the format's list is the compression used when none is given, so the order
  // of that list matters.
  EXPECT_EQ(Exr().compressions.front(), "zip");
  EXPECT_EQ(Exr().compressions.size(), CompressionNames().size());
  try {
    WriteOurs(picture, "lzw");
    ADD_FAILURE() << "written";
  } catch (const EConvertError& failure) {
    // The message lists the accepted names, so adding or reordering compressions changes this text
    // too.
    EXPECT_EQ(std::string(failure.what()),
              "EXR error: no compression is named \"lzw\" (the library's are none, rle, zips, "
              "zip, piz, pxr24, b44, b44a, dwaa, dwab)");
  }
  // The writer does not convert integer samples itself; the caller has to bring the picture to
  // half or float first.
  EXPECT_THROW(WriteOurs(TDeepPicture(2, 2, 3, TSampleDepth::Bits16)), std::invalid_argument);
}

TEST(ExrFormat, WritesTheSameFileOnAnyNumberOfThreads) {
  // Neither side is a multiple of 64, so the tiled files have partial tiles: 301 = 4 * 64 + 45 and
  // 517 = 8 * 64 + 5. The last dwab chunk holds only 517 - 2 * 256 = 5 rows.
  const TDeepPicture picture = ScenePicture(301, 517, 4, TSampleDepth::Half);
  for (const char* compression : {"zip", "piz", "dwab"})
    for (const int tileSize : {0, 64}) {
      SCOPED_TRACE(std::string(compression) + ", tiles of " + std::to_string(tileSize));
      // Compares whole files, so the chunks have to be stored in the same order however the
      // threads finish.
      EXPECT_EQ(WriteOurs(picture, compression, 1, tileSize),
                WriteOurs(picture, compression, 8, tileSize));
    }
}

// Tiles of one level, partial ones at the right and the bottom: the library reads the samples
// written, and so does ours. The wide picture's half samples are written on one thread in two
// bands of rows (of 192 and 108), whole rows of tiles each.
TEST(ExrFormat, WritesTilesThatTheLibraryReads) {
  struct Case {
    const char* name;
    int width, height, channels, tileSize;
    std::vector<TSampleDepth> depths;
    std::vector<std::string> compressions;
  };
  const std::vector<TSampleDepth> both = {TSampleDepth::Half, TSampleDepth::Float};
  // These compressions are lossless, which the byte comparison at the end of the loop depends on.
  const std::vector<std::string> some = {"zip", "piz", "none"};
  // 45 x 38 in tiles of 16 gives columns of 16, 16 and 13 pixels and rows of 16, 16 and 6. In the
  // wide picture 192 rows are 4 rows of tiles of 48, and the other 108 are two rows of tiles and
  // 12 pixel rows.
  const Case cases[] = {
      {"tiles of 16", 45, 38, 3, 16, both, some},
      {"tiles of one pixel", 7, 5, 1, 1, both, some},
      {"one tile larger than the picture", 45, 38, 2, 300, both, some},
      {"tiles of 48 in two bands", 8192, 300, 4, 48, {TSampleDepth::Half}, {"zip"}},
  };
  for (const Case& c : cases)
    for (const TSampleDepth depth : c.depths)
      for (const std::string& compression : c.compressions) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::string(DepthName(depth)) + ", " +
                     compression);
        const TDeepPicture picture = ScenePicture(c.width, c.height, c.channels, depth);
        const Bytes file = WriteOurs(picture, compression, 1, c.tileSize);
        const LibraryDecode decode = DecodeWithLibrary(file);
        // Stops the test before the empty optional would be dereferenced.
        ASSERT_TRUE(decode.tiles.has_value());
        EXPECT_EQ(decode.tiles->xSize, unsigned(c.tileSize));
        EXPECT_EQ(decode.tiles->ySize, unsigned(c.tileSize));
        EXPECT_EQ(decode.tiles->mode, Imf::ONE_LEVEL);
        EXPECT_EQ(decode.compression, LibraryCompression(compression));
        const TDeepPicture back = ReadOurs(file);
        ExpectPictureIs(back, decode, NamesOf(c.channels));
        EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), picture.Bytes().begin(),
                               picture.Bytes().end()));
      }
  // Without a tile size the file has to stay in scan lines.
  EXPECT_FALSE(DecodeWithLibrary(WriteOurs(ScenePicture(9, 4, 3, TSampleDepth::Half))).tiles);
}

// Real HDRIs ship as DWAB: chunks of 256 rows, lossy. Ours decodes what the library decodes,
// sample for sample, over several chunks and a partial one.
TEST(ExrFormat, ReadsDwabAsTheLibraryDoes) {
  // 600 rows make chunks of 256, 256 and 88.
  ExrRecipe recipe;
  recipe.width = 300;
  recipe.height = 600;
  recipe.compression = "dwab";
  recipe.channels = ChannelsOf({"R", "G", "B"}, SampleType::Half);
  const Bytes file = WriteExrFile(recipe);
  ExpectPictureIs(ReadOurs(file), DecodeWithLibrary(file), {"R", "G", "B"});
}

// The failure's message begins so, and its kind is the message's (DeepFiles.h).
void ExpectRefused(const Bytes& file, const std::string& message) {
  // The message is compared by its beginning, so it may go on with further detail.
  const std::string failure = DeepReadFailure(Exr(), file);
  EXPECT_TRUE(failure.starts_with(message)) << failure;
}

// Takes the file by value, so one intact file can serve several cases.
Bytes Patched(Bytes file, const std::string& attribute, const std::vector<std::uint8_t>& value) {
  // Without this a misspelt attribute would leave the file intact, and the case would test
  // nothing.
  if (!PatchAttribute(file, attribute, value)) throw std::logic_error("no " + attribute);
  return file;
}

// Nine bytes: width and height as little-endian 32-bit numbers, then the level mode. 16384 is
// 0x4000 and becomes 00 40 00 00.
std::vector<std::uint8_t> TilesValue(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> value;
  for (const std::uint32_t number : {width, height})
    for (int shift = 0; shift < 32; shift += 8) value.push_back(std::uint8_t(number >> shift));
  value.push_back(0);  // one level
  return value;
}

// The size of the attribute `name`, which the library takes as the bytes to make for it.
Bytes WithAttributeSize(Bytes file, const std::string& name, std::uint32_t size) {
  // The closing zero byte belongs to the search, so that a longer name with the same beginning
  // does not match.
  const std::string start = name + '\0';
  const auto at = std::search(file.begin(), file.end(), start.begin(), start.end());
  if (at == file.end()) throw std::logic_error("no " + name);
  // In the header an attribute is its name, a zero, its type, a zero, four size bytes and the
  // value. The next zero after the name ends the type, and the size starts right behind it.
  auto sizeAt = std::find(at + std::ptrdiff_t(start.size()), file.end(), 0) + 1;
  // Overwrites the size in place, low byte first, and leaves the value as it was: 0x7FFFFFF0
  // becomes F0 FF FF 7F.
  for (int shift = 0; shift < 32; shift += 8) *sizeAt++ = std::uint8_t(size >> shift);
  return file;
}

// Patches single header fields of small valid files, or cuts the files short, and checks which
// message the reader gives for the impossible size or the missing bytes.
TEST(ExrFormat, RefusesHostileHeadersAndCutFiles) {
  const Bytes file = WriteExrFile(ExrRecipe{});
  ExrRecipe withPreview;
  withPreview.preview = true;
  const Bytes previewFile = WriteExrFile(withPreview);
  ExrRecipe tiled;
  tiled.tileWidth = 16;
  tiled.tileHeight = 16;
  const Bytes tiledFile = WriteExrFile(tiled);
  ExrRecipe manyChannels;
  // A hundred floats a pixel make 400 bytes, so the row of a million pixels patched in below would
  // take 400 MB.
  for (int c = 0; c < 100; ++c)
    manyChannels.channels.push_back({std::to_string(c), SampleType::Float});
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // The corners are inclusive, so 0 to 999999 is a million pixels a side. A display window 2^21 +
  // 1 wide breaks the width limit though it is a single row high. A trillion tiles would need an
  // offset table of 8 bytes each, far beyond the end of the file, hence the read error. The
  // preview's bytes FF FF 00 00 are 65535, which at 4 bytes a pixel claims about 17 GB.
  const Case cases[] = {
      {"a display window of a million pixels a side",
       Patched(file, "displayWindow", BoxValue({0, 0, 999999, 999999})), "Out of system resources"},
      {"a display window wider than a deep picture may be",
       Patched(file, "displayWindow", BoxValue({0, 0, 1 << 21, 0})), "Out of system resources"},
      {"a data window of two billion columns",
       Patched(file, "dataWindow", BoxValue({-1000000000, 0, 1000000000, 28})),
       "EXR error: The width of the data window exceeds the maximum width"},
      {"an empty display window", Patched(file, "displayWindow", BoxValue({5, 5, 4, 4})),
       "EXR error: Invalid display window in image header."},
      {"tiles of 16384 x 16384 in a small picture",
       Patched(tiledFile, "tiles", TilesValue(16384, 16384)), "Out of system resources"},
      {"a trillion tiles of 1 x 1",
       Patched(Patched(tiledFile, "tiles", TilesValue(1, 1)), "dataWindow",
               BoxValue({0, 0, 999999, 999999})),
       "Stream read error"},
      {"tiles of 2^31 x 2^31", Patched(tiledFile, "tiles", TilesValue(1u << 31, 1u << 31)),
       "EXR error: Invalid tile size in image header."},
      {"a hundred float channels a million wide",
       Patched(WriteExrFile(manyChannels), "dataWindow", BoxValue({0, 0, 999999, 28})),
       "Out of system resources"},
      {"an attribute of 2 GB", WithAttributeSize(file, "screenWindowWidth", 0x7FFFFFF0),
       "Stream read error"},
      {"a preview of 65535 x 65535 in 48 bytes",
       Patched(previewFile, "preview", {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}),
       "EXR error: the preview preview is not as large as it says"},
      {"cut in the header", Bytes(file.begin(), file.begin() + 60), "Stream read error"},
      {"cut in the pixels", Bytes(file.begin(), file.end() - 40), "Stream read error"},
      {"cut in the tiles", Bytes(tiledFile.begin(), tiledFile.end() - 40), "Stream read error"},
      {"the signature alone", Bytes(file.begin(), file.begin() + 4), "Stream read error"},
      {"empty", Bytes(), "Stream read error"},
      {"no signature", Bytes(40, 'x'), "EXR error: File is not an image file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.file, c.message);
  }
}

// The chunk offsets spoilt: the library finds the chunks again by their rows.
TEST(ExrFormat, ReadsAFileWhoseChunkTableIsSpoilt) {
  // The file is kept intact beside the spoilt copy, because the expected samples are decoded from
  // it.
  const Bytes file = WriteExrFile(ExrRecipe{});
  Bytes spoilt = file;
  // The table of the picture's 2 chunks (29 rows of ZIP's 16) follows the header: its first
  // entry is where the table ends.
  std::size_t table = 8;
  // Reads an 8-byte little-endian number by starting at its highest byte.
  const auto entry = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b) value = (value << 8) | spoilt[at + std::size_t(b)];
    return value;
  };
  while (entry(table) != table + 16) ++table;
  // Both entries become 0, where the file's signature stands, so neither can be the place of a
  // chunk.
  std::fill(spoilt.begin() + std::ptrdiff_t(table), spoilt.begin() + std::ptrdiff_t(table + 16), 0);
  ExpectPictureIs(ReadOurs(spoilt), DecodeWithLibrary(file), {"R", "G", "B"});
}

TEST(ExrFormat, KnowsItsSignature) {
  const Bytes file = WriteExrFile(ExrRecipe{});
  // Compared by address: the lookup has to return the very entry of the format table.
  EXPECT_EQ(DeepFormatOfContent(std::span(file).first(kDeepSignatureBytes)), &Exr());
  // The start of a little-endian TIFF file. The check asks only that it is not taken for EXR.
  const std::uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  EXPECT_NE(DeepFormatOfContent(tiff), &Exr());
  EXPECT_EQ(DeepFormatOfExtension("EXR"), &Exr());
}

}  // namespace
