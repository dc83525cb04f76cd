// Writes the seed corpora of the fuzz targets: small valid files of every kind the readers
// know, and the awkward ones that the tests make, one folder per target.
//
//   fuzz_corpus <folder>    writes <folder>/bmp, <folder>/jpg, <folder>/png, <folder>/ico,
//                           <folder>/emf, <folder>/wmf, <folder>/hdr, <folder>/tga, <folder>/exr,
//                           <folder>/tiff, <folder>/deeppng, <folder>/conversion and <folder>/y4m

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BmpFixtures.h"
#include "DeepFiles.h"
#include "ExrFixtures.h"
#include "JpegFixtures.h"
#include "MetafileFixtures.h"
#include "PngFixtures.h"
#include "TgaFixtures.h"
#include "TiffFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PngEncoder.h"
#include "pictures/XmpPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bmp_fixtures::BmpFile;
using bmp_fixtures::WriteBmp;

// One target's folder of seeds, made on construction. The extension serves twice, as the folder's
// name under the root and as the ending of each file in it, so Add("rgba", ...) on "tga" writes
// <root>/tga/rgba.tga.
class CorpusFolder {
 public:
  CorpusFolder(const std::filesystem::path& root, const std::string& extension)
      : folder_(root / extension), extension_(extension) {
    // Missing parent folders are made too, and a folder that is already there is no error, so the
    // program can run again over an earlier corpus.
    std::filesystem::create_directories(folder_);
  }

  // Calls of Add so far. AddExrs reads it before each file to pick that file's channels and sample
  // type.
  std::size_t Count() const { return count_; }

  // Names must differ within a folder: a second file of the same name replaces the first, though
  // both are counted.
  void Add(const std::string& name, const Bytes& bytes) {
    ++count_;
    // Binary mode keeps bytes of value 10 from being widened to line ends on Windows; a longer
    // file left by an earlier run is emptied first.
    std::ofstream file(folder_ / (name + "." + extension_), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened fails here as well, since writing to such a stream leaves it
    // failed. The exception ends the whole run in main.
    if (!file) throw std::runtime_error("cannot write into " + folder_.string());
  }

 private:
  std::filesystem::path folder_;
  std::string extension_;
  std::size_t count_ = 0;
};

// The first bytes of a file, for seeds that break off. A length beyond the end leaves the file
// whole; nothing is padded. The parameter is a copy, so the caller's bytes stay complete.
Bytes Cut(Bytes bytes, std::size_t length) {
  bytes.resize(std::min(length, bytes.size()));
  return bytes;
}

// Pixel bytes that vary, so that every index or channel shows up.
Bytes Pattern(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t index = 0; index < count; ++index) {
    // The cast keeps the value modulo 256: 11, 48, 85 and so on, with index 7 giving 270, kept as
    // 14. As 37 is odd, all 256 values come up before the series repeats.
    bytes[index] = static_cast<std::uint8_t>(index * 37 + 11);
  }
  return bytes;
}

std::vector<TColor> Palette(std::size_t entries) {
  return bmp_fixtures::SteppedPalette(entries, 0x102030, 0x0A0B0C);
}

// A bitmap without compression whose pixel bytes fit its size. A negative height marks rows stored
// from the top down and goes into the header as it is. Callers change single fields of the result
// to make the odd cases.
BmpFile Plain(int bitsPerPixel, int width, int height, std::uint32_t headerSize = 40) {
  BmpFile file;
  file.headerSize = headerSize;
  file.width = width;
  file.height = height;
  file.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
  // Only indexed depths have a colour table, here a full one: 2, 16 or 256 entries for 1, 4 or 8
  // bits.
  if (bitsPerPixel <= 8) file.palette = Palette(std::size_t{1} << bitsPerPixel);
  // The sign of the height is only the row order, so -3 still needs three rows of pixels.
  const int rows = height < 0 ? -height : height;
  file.pixels = Pattern(TBitmap::RowLengthFor(width, bitsPerPixel) * static_cast<unsigned>(rows));
  return file;
}

// A bitmap of run-length codes: compression 1 has 8 bits for each pixel, compression 2 has 4. The
// data is taken as given, so it may run past a row or stop early.
BmpFile RunLength(std::uint32_t compression, int width, int height, Bytes data) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitsPerPixel = compression == 1 ? 8 : 4;
  file.compression = compression;
  // Sixteen entries are fewer than 8 bits can index, so their number must be stated; for 4 bits, 0
  // already means the full sixteen.
  file.coloursUsed = compression == 1 ? 16 : 0;
  file.palette = Palette(16);
  // The size is taken before the next line moves the data away; the other way round it could read
  // as 0.
  file.imageSize = static_cast<std::uint32_t>(data.size());
  file.pixels = std::move(data);
  return file;
}

void AddBitmaps(CorpusFolder& corpus) {
  for (const int bits : {1, 4, 8, 16, 24, 32}) {
    corpus.Add("plain" + std::to_string(bits), WriteBmp(Plain(bits, 7, 5)));
    corpus.Add("top-down" + std::to_string(bits), WriteBmp(Plain(bits, 6, -3)));
  }
  // The 12-byte core header is defined for these depths only, so 16 and 32 bits are left out.
  for (const int bits : {1, 4, 8, 24}) {
    corpus.Add("core" + std::to_string(bits), WriteBmp(Plain(bits, 5, 4, 12)));
  }
  // Headers of these sizes have room for the channel masks within them, and compression 3 says
  // that the masks count.
  for (const std::uint32_t headerSize : {56u, 108u, 124u}) {
    BmpFile file = Plain(32, 4, 3, headerSize);
    file.compression = 3;
    file.masks = TBitFields{0x00FF0000, 0x0000FF00, 0x000000FF};
    corpus.Add("fields32-header" + std::to_string(headerSize), WriteBmp(file));
  }
  {
    BmpFile file = Plain(16, 5, 3);
    file.compression = 3;
    file.masks = TBitFields{0xF800, 0x07E0, 0x001F};
    corpus.Add("fields565", WriteBmp(file));
    // The same pixels under other masks: the first channel now lies in the lowest four bits, the
    // reverse of the order in 565, and the top four bits belong to no channel.
    file.masks = TBitFields{0x000F, 0x00F0, 0x0F00};
    corpus.Add("fields444", WriteBmp(file));
  }
  {
    BmpFile file = Plain(8, 4, 4);
    // The pixels still come from the pattern over all byte values, the first being 11, so many of
    // them point past the three entries.
    file.coloursUsed = 3;
    file.palette = Palette(3);
    corpus.Add("palette-used3", WriteBmp(file));
    file.gap = 9;
    corpus.Add("palette-gap", WriteBmp(file));
    BmpFile sized = Plain(24, 3, 3);
    sized.imageSize = static_cast<std::uint32_t>(sized.pixels.size());
    corpus.Add("image-size", WriteBmp(sized));
  }
  // The file header, the 40-byte header and 50 bytes of pixels remain. A row of nine pixels takes
  // 27 bytes before padding, so the data ends within the second row.
  corpus.Add("short-pixels", Cut(WriteBmp(Plain(24, 9, 6)), 14 + 40 + 50));
  // The 14-byte file header is whole, but only 16 of the next header's 40 bytes follow.
  corpus.Add("short-header", Cut(WriteBmp(Plain(24, 9, 6)), 30));
  corpus.Add("empty", {});
  {
    // 60 bytes that claim 30000 by 30000 pixels of one colour-table entry.
    BmpFile file;
    file.width = 30000;
    file.height = 30000;
    file.bitsPerPixel = 8;
    file.coloursUsed = 1;
    file.palette = Palette(1);
    // These two bytes stand against the 900 million that the claimed size needs at 8 bits for each
    // pixel. A reader that trusts the header would reserve them all.
    file.pixels = {1, 2};
    corpus.Add("huge-claim", WriteBmp(file));
  }
  // Runs, an absolute run with its fill byte, a delta, end of row and end of picture.
  corpus.Add("rle8", WriteBmp(RunLength(1, 6, 4, {0x03, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x03,
                                                  0x04, 0x00, 0x00, 0x02, 0x01, 0x01, 0x02, 0x05,
                                                  0x00, 0x00, 0x07, 0x06, 0x00, 0x01})));
  // The first run gives 1 2 1 2 1 and the row ends. The absolute run gives 3 1 2 3 4, its three
  // bytes filled up to four. The delta then moves from column 5 to column 7, the width, so the
  // last run of three starts at the row's right edge.
  corpus.Add("rle4", WriteBmp(RunLength(2, 7, 3,
                                        {0x05, 0x12, 0x00, 0x00, 0x00, 0x05, 0x31, 0x23, 0x40, 0x00,
                                         0x00, 0x02, 0x02, 0x00, 0x03, 0x45, 0x00, 0x01})));
  // The absolute run promises nine indices, more than a row of five holds, and the data ends after
  // three.
  corpus.Add("rle8-cut", WriteBmp(RunLength(1, 5, 5, {0x00, 0x09, 0x01, 0x02, 0x03})));
}

void AddJpegs(CorpusFolder& corpus) {
  struct Seed {
    const char* name;
    JpegRecipe recipe;
  };
  JpegRecipe small;
  small.width = 19;
  small.height = 13;
  small.quality = 60;
  // Applies one change to a copy of the small recipe, so each seed differs from the baseline only
  // in the fields its lambda sets, and the small recipe itself stays as it was for the cut files
  // below.
  const auto with = [&small](auto change) {
    JpegRecipe recipe = small;
    change(recipe);
    return recipe;
  };
  const Seed seeds[] = {
      {"baseline420", small},
      {"baseline444", with([](JpegRecipe& r) { r.subsampled = false; })},
      {"gray", with([](JpegRecipe& r) { r.components = 1; })},
      {"progressive", with([](JpegRecipe& r) { r.progressive = true; })},
      {"progressive-gray", with([](JpegRecipe& r) {
         r.progressive = true;
         r.components = 1;
       })},
      {"cmyk-adobe", with([](JpegRecipe& r) { r.components = 4; })},
      {"cmyk-plain", with([](JpegRecipe& r) {
         r.components = 4;
         r.adobeMarker = false;
       })},
      {"ycck", with([](JpegRecipe& r) {
         r.components = 4;
         r.ycck = true;
       })},
      {"arithmetic", with([](JpegRecipe& r) { r.arithmetic = true; })},
      {"arithmetic-progressive", with([](JpegRecipe& r) {
         r.arithmetic = true;
         r.progressive = true;
       })},
      {"restarts", with([](JpegRecipe& r) { r.restartInterval = 1; })},
      {"tables-only", with([](JpegRecipe& r) { r.tablesOnly = true; })},
      {"one-pixel", with([](JpegRecipe& r) {
         r.width = 1;
         r.height = 1;
       })},
  };
  for (const Seed& seed : seeds) corpus.Add(seed.name, CompressJpeg(seed.recipe));

  const Bytes baseline = CompressJpeg(small);
  // 0xDA is the start-of-scan marker. The tables and the frame header come before it and the coded
  // pixels after it, so cuts measured from here fall where they are meant to even if the encoder's
  // output changes length.
  const std::size_t scan = FindMarker(baseline, 0xDA);
  // Halfway between the marker and the end of the file: with the marker at 600 of 1000 bytes, 800
  // would be kept.
  corpus.Add("cut-in-scan", Cut(baseline, scan + (baseline.size() - scan) / 2));
  corpus.Add("cut-before-scan", Cut(baseline, scan));
  corpus.Add("extra-scan", WithExtraScanHeader(baseline));
  corpus.Add("large-frame", WithFrameSize(baseline, 2000, 1500));
  corpus.Add("bmp-inside", SmallBmpFile());
  corpus.Add("empty", {});
  // A panorama of part of the sphere, its area in the XMP packet of an APP1 segment.
  TBitmap panorama;
  // Only the size matters here, as no pixels are set. It must agree with the area below, whose
  // first two numbers are this picture's 8 by 4, against 32 by 16 for the whole sphere.
  panorama.NewStore(8, 4, 24, {}, {});
  corpus.Add("with-partial-xmp",
             EncodeJpeg(panorama, 90, PanoramaXmp(TGPanoArea{8, 4, 2, 1, 32, 16})));
}

void AddIcons(CorpusFolder& corpus) {
  using metafile_fixtures::IconFile;
  corpus.Add("icon", IconFile(1));
  // In an icon file's header, type 1 is an icon and 2 a cursor; 0 is neither.
  corpus.Add("type0", IconFile(0));
  corpus.Add("cursor", IconFile(2));
  // The directory header that opens an icon file is six bytes long, so this one ends a byte too
  // early.
  corpus.Add("five-bytes", Cut(IconFile(1), 5));
}

void AddMetafiles(CorpusFolder& corpus) {
  using namespace metafile_fixtures;
  corpus.Add("enhanced", EnhancedMetafile());
  EnhancedFields away;
  // Left, top, right and bottom in hundredths of a millimetre: the frame is 10 mm wide and 20 mm
  // high, and starts away from the origin, left of it and below it.
  away.frame[0] = -500;
  away.frame[1] = 1000;
  away.frame[2] = 500;
  away.frame[3] = 3000;
  corpus.Add("enhanced-offset", EnhancedMetafile(away));
  Bytes truncated = EnhancedMetafile();
  truncated.resize(truncated.size() - 4);
  corpus.Add("enhanced-short", truncated);
  corpus.Add("placeable", PlaceableMetafile());
  PlaceableFields defaultInch;
  // The picture's size in inches is its extent divided by this number, so a reader has to treat 0
  // apart.
  defaultInch.unitsPerInch = 0;
  corpus.Add("placeable-inch0", PlaceableMetafile(defaultInch));
  corpus.Add("placeable-header", PlaceableMetafile({}, {}));
  corpus.Add("standard", StandardMetafile());
}

// PNG files of each pixel kind the encoder writes, at sizes around a row filter's reach.
// Every colour type and depth that libpng writes, interlaced or not, with transparency.
void AddPngKinds(CorpusFolder& corpus) {
  struct Kind {
    const char* name;
    int colourType;
    int bitDepth;
  };
  constexpr Kind kKinds[] = {
      {"gray-1", png_fixtures::kGray, 1},
      {"gray-4", png_fixtures::kGray, 4},
      {"gray-16", png_fixtures::kGray, 16},
      {"gray-alpha-8", png_fixtures::kGrayAlpha, 8},
      {"gray-alpha-16", png_fixtures::kGrayAlpha, 16},
      {"rgb-16", png_fixtures::kRgb, 16},
      {"rgba-8", png_fixtures::kRgba, 8},
      {"rgba-16", png_fixtures::kRgba, 16},
      {"palette-2", png_fixtures::kPalette, 2},
      {"palette-8", png_fixtures::kPalette, 8},
  };
  // Ten kinds, plain and interlaced, make twenty files. This function fills both PNG folders, so
  // one set of seeds serves two readers.
  for (const Kind& kind : kKinds) {
    for (const bool interlaced : {false, true}) {
      png_fixtures::PngRecipe recipe =
          png_fixtures::NoisyPng(9, 6, kind.colourType, kind.bitDepth, interlaced);
      // PNG has a form of transparency for each kind: a palette gets an alpha for its first
      // entries, here 0 and 90, with the later ones opaque; gray and RGB name one colour as
      // transparent. Kinds with an alpha channel may have neither, so they are left alone.
      if (kind.colourType == png_fixtures::kPalette) {
        recipe.transparency = {0, 90};
      } else if (kind.colourType == png_fixtures::kGray || kind.colourType == png_fixtures::kRgb) {
        recipe.transparentColour = {{1, 2, 3}};
      }
      corpus.Add(std::string(kind.name) + (interlaced ? "-interlaced" : ""),
                 png_fixtures::WritePng(recipe));
    }
  }
}

void AddPngs(CorpusFolder& corpus) {
  for (const auto& [width, height] : {std::pair{1, 1}, {5, 3}, {17, 9}}) {
    TBitmap picture;
    picture.NewStore(width, height, 24, {}, {});
    for (int y = 0; y < height; ++y) {
      // The mask keeps the colour to 24 bits. It matters in the widest picture: at x = 16, y = 0
      // the product is 0x1F3A5B0, of which 0xF3A5B0 is kept.
      for (int x = 0; x < width; ++x)
        picture.SetPixels(x, y, (x * 0x1F3A5B + y * 0x050709) & 0xFFFFFF);
    }
    corpus.Add("rgb-" + std::to_string(width) + "x" + std::to_string(height), EncodePng(picture));
  }
  TBitmap panorama;
  panorama.NewStore(8, 4, 24, {}, {});
  corpus.Add("with-xmp", EncodePng(panorama, PanoramaXmp(8, 4)));
  corpus.Add("with-partial-xmp", EncodePng(panorama, PanoramaXmp(TGPanoArea{8, 4, 2, 1, 32, 16})));
  AddPngKinds(corpus);
}

// OpenEXR files of every compression, scan lines and tiles, half and float, each channel set;
// luminance and chroma; data windows apart from the display window; several parts.
void AddExrs(CorpusFolder& corpus) {
  using namespace exr_fixtures;
  const std::vector<std::pair<std::string, std::vector<std::string>>> sets = {
      {"rgb", {"R", "G", "B"}}, {"rgba", {"R", "G", "B", "A"}}, {"y", {"Y"}}, {"ya", {"Y", "A"}}};
  for (const std::string& compression : CompressionNames())
    for (const bool tiled : {false, true}) {
      ExrRecipe recipe;
      recipe.width = 11;
      recipe.height = 7;
      recipe.compression = compression;
      if (tiled) recipe.tileWidth = recipe.tileHeight = 4;
      // One channel set and sample type for each file, taken in turn.
      const std::size_t turn = corpus.Count();
      // Four channel sets and a period of three for the sample type repeat together only after
      // twelve files. Turn 0 is rgb in float, turn 1 rgba in half. Tiled files have the odd turns,
      // so they get rgba or ya, and scan-line files rgb or y.
      const auto& [setName, names] = sets[turn % sets.size()];
      const SampleType type = turn % 3 == 0 ? SampleType::Float : SampleType::Half;
      // The names are appended below, so channels the recipe starts with would otherwise stay in
      // the file beside them.
      recipe.channels.clear();
      for (const std::string& name : names) recipe.channels.push_back({name, type});
      corpus.Add(compression + (tiled ? "-tiled-" : "-") + setName, WriteExrFile(recipe));
    }
  ExrRecipe offset;
  offset.width = 9;
  offset.height = 6;
  offset.ownDataWindow = true;
  // The window takes in -2 and 9, coordinates that a picture of 9 by 6 counted from 0 does not
  // have.
  offset.dataWindow = {-2, 2, 5, 9};
  corpus.Add("data-window", WriteExrFile(offset));
  offset.mipmaps = true;
  // OpenEXR keeps smaller levels only in tiled files, so mipmaps need a tile size. The recipe
  // still has the data window from above, so this file joins both oddities.
  offset.tileWidth = offset.tileHeight = 2;
  corpus.Add("mipmaps", WriteExrFile(offset));
  corpus.Add("luminance-chroma", WriteLuminanceChromaExrFile(8, 6, true));
  ExrRecipe small;
  small.width = 5;
  small.height = 3;
  corpus.Add("two-parts", WriteTwoPartExrFile(small, small));
  corpus.Add("deep-first", WriteDeepFirstExrFile(small));
  corpus.Add("cut", Cut(WriteExrFile(small), 100));
}

// TIFF files of every sample type, pixel kind, compression, layout and orientation the reader
// knows, and those that the library's RGBA reader takes.
void AddTiffs(CorpusFolder& corpus) {
  using namespace tiff_fixtures;
  struct Kind {
    const char* name;
    // Format as TIFF numbers it: 1 for unsigned integers, 3 for floating point.
    int bits, format;
  };
  const Kind kinds[] = {
      {"8", 8, 1}, {"16", 16, 1}, {"half", 16, 3}, {"float", 32, 3}, {"double", 64, 3}};
  const int compressions[] = {1, 5, 8, 32773};  // none, LZW, Deflate, PackBits
  // Twenty files cannot hold every combination, so each property follows this number with a period
  // of its own. Turn 5 is 16 bits with LZW: one colour sample, straight alpha, separate planes,
  // strips, orientation 6. Turn 17 has separate planes, tiles and big-endian order all at once.
  int turn = 0;
  for (const Kind& kind : kinds)
    for (const int compression : compressions) {
      TiffRecipe recipe;
      recipe.width = 9;
      recipe.height = 6;
      recipe.rowsPerStrip = 2;
      recipe.bitsPerSample = kind.bits;
      recipe.sampleFormat = kind.format;
      recipe.compression = compression;
      // A predictor goes with LZW and Deflate only. 2 stores differences between neighbouring
      // samples; 3 is the variant for floating point.
      if (compression == 5 || compression == 8) recipe.predictor = kind.format == 3 ? 3 : 2;
      recipe.colourSamples = turn % 2 == 0 ? 3 : 1;
      if (turn % 3 != 0) recipe.extraSamples = {std::uint16_t(turn % 3)};  // associated, straight
      recipe.separatePlanes = turn % 4 == 1;
      // TIFF wants tile sides in multiples of 16, so the whole 9 by 6 picture lies in the corner
      // of one tile.
      if (turn % 5 == 2) recipe.tileWidth = recipe.tileHeight = 16;
      recipe.bigEndian = turn % 7 == 3;
      recipe.orientation = 1 + turn % 8;  // each of the eight turns and mirrors
      // Raised before the name is made, so names count from 1: turn 5 is written as "16-5-6".
      ++turn;
      corpus.Add(
          std::string(kind.name) + "-" + std::to_string(compression) + "-" + std::to_string(turn),
          WriteTiffFile(recipe));
    }
  TiffRecipe jpeg;
  jpeg.width = jpeg.height = 16;
  // As many rows as the picture has, so the JPEG data is a single strip.
  jpeg.rowsPerStrip = 16;
  jpeg.compression = 7;
  jpeg.jpegYCbCr = true;
  corpus.Add("jpeg-ycbcr", WriteTiffFile(jpeg));
  // Kinds that the library's RGBA reader takes, and BigTIFF.
  struct Other {
    const char* name;
    // Photometric 0 and 5 are TIFF's own numbers, for white at zero and for separated inks.
    int colourSamples, bitsPerSample, photometric, width, height;
    bool palette, bigTiff;
  };
  constexpr Other kOthers[] = {
      {"palette", 1, 4, -1, 7, 3, true, false},
      {"bilevel", 1, 1, 0, 13, 3, false, false},  // white counts from 0
      {"cmyk", 4, 8, 5, 5, 3, false, false},
      {"bigtiff", 3, 8, -1, 5, 3, false, true},
  };
  for (const Other& other : kOthers) {
    TiffRecipe recipe;
    recipe.colourSamples = other.colourSamples;
    recipe.bitsPerSample = other.bitsPerSample;
    recipe.photometric = other.photometric;
    recipe.width = other.width;
    recipe.height = other.height;
    recipe.palette = other.palette;
    recipe.bigTiff = other.bigTiff;
    // The loop variable is a reference into the array, so the pointer difference is the entry's
    // index: the four files get orientations 2, 4, 6 and 8. With a copy the subtraction would mean
    // nothing.
    recipe.orientation = 2 * int(&other - kOthers) + 2;
    corpus.Add(other.name, WriteTiffFile(recipe));
  }
  TiffRecipe big;
  big.width = 5;
  big.height = 3;
  big.bigTiff = true;
  // BigTIFF's header is 16 bytes, so a reader gets past it before the file runs out.
  corpus.Add("cut", Cut(WriteTiffFile(big), 60));
}

// The characters alone, with no zero at the end, so pixel data can follow a header directly.
Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Radiance pictures of our writer (flat and run-length scanlines) and made by hand: another
// scan order, old-style runs, other header lines.
void AddHdrs(CorpusFolder& corpus) {
  const TDeepFormat& hdr = *DeepFormatNamed("hdr");
  // Radiance's run-length scanlines start at a width of 8, so the picture of width 3 is written
  // flat and the other two with runs.
  for (const auto& [width, height] : {std::pair{3, 2}, {9, 2}, {40, 3}}) {
    TDeepPicture picture(width, height, 3, TSampleDepth::Float, TTransfer::Linear);
    for (int y = 0; y < height; ++y) {
      const std::span<float> row = picture.Row<float>(y);
      // Six samples are two pixels, so neighbours come in equal pairs and give the encoder runs.
      // In row 0 the first pair is black and the second is 1000, 0.3, 0.3, which spreads one
      // pixel's channels far apart under their shared exponent.
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = float((i / 6 + std::size_t(y)) % 4) * (i % 3 == 0 ? 1000.0F : 0.3F);
    }
    corpus.Add("rgbe-" + std::to_string(width) + "x" + std::to_string(height),
               WriteDeep(hdr, picture));
  }
  // Four bytes for each of the 4 by 3 pixels, stored flat.
  const Bytes pixels = Pattern(4 * 12);
  corpus.Add("columns-from-the-right", Joined(Text("#?RGBE\nEXPOSURE=2\n\n-X 4 +Y 3\n"), pixels));
  // A pixel of 1, 1, 1 repeats the one before it by its fourth byte, and a repeat right after
  // another counts 256 times as much. The row adds up to its width: 1 + 10, 1 + 1 + 256, then 1 +
  // 30 make 300.
  corpus.Add("old-style-runs",
             Joined(Text("#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 1 +X 300\n"),
                    {200, 100, 50, 130, 1, 1, 1,  10, 10, 250, 30, 120, 1, 1,
                     1,   1,   1,  1,   1, 1, 40, 50, 60, 140, 1,  1,   1, 30}));
}

// TGA files in every depth, origin and colour map that the reader takes.
void AddTgas(CorpusFolder& corpus) {
  using tga_fixtures::TgaFile;
  // A picture of 5 by 3. The bits are rounded up to whole bytes, so 15 bits take two. In the
  // descriptor the low four bits count the alpha bits, 0x10 starts rows at the right and 0x20
  // starts at the top.
  const auto picture = [](std::uint8_t imageType, std::uint8_t pixelBits, std::uint8_t descriptor) {
    TgaFile file = tga_fixtures::TgaPicture(imageType, pixelBits, descriptor, 5, 3,
                                            Pattern(15 * ((pixelBits + 7u) / 8u)));
    // Runs for the run-length packets.
    std::copy_n(file.pixels.begin(), file.pixels.size() / 3, file.pixels.begin() + 4);
    return file;
  };
  const auto mapped = [&](std::uint8_t imageType, std::uint8_t entryBits) {
    TgaFile file = picture(imageType, 8, 0x20);
    // The map's six entries are numbered from 2, so valid indices are 2 to 7. The loop below
    // overwrites the pattern with just those, as most of its bytes would point outside the map.
    file.mapFirst = 2;
    file.mapEntryBits = entryBits;
    file.map = Pattern(6 * ((entryBits + 7u) / 8u));
    for (std::size_t i = 0; i < file.pixels.size(); ++i)
      file.pixels[i] = static_cast<std::uint8_t>(2 + i % 6);
    return file;
  };
  corpus.Add("rgb-bottom-left", tga_fixtures::WriteTga(picture(2, 24, 0)));
  corpus.Add("rgb-run-length-top-right", tga_fixtures::WriteTga(picture(10, 24, 0x30)));
  corpus.Add("rgba", tga_fixtures::WriteTga(picture(2, 32, 0x28)));
  corpus.Add("rgba-run-length", tga_fixtures::WriteTga(picture(10, 32, 0x08)));
  corpus.Add("gray", tga_fixtures::WriteTga(picture(3, 8, 0)));
  corpus.Add("gray-alpha-run-length", tga_fixtures::WriteTga(picture(11, 16, 0x28)));
  corpus.Add("rgb-15", tga_fixtures::WriteTga(picture(2, 15, 0)));
  corpus.Add("rgb-16-alpha-bit", tga_fixtures::WriteTga(picture(10, 16, 0x21)));
  corpus.Add("mapped-24", tga_fixtures::WriteTga(mapped(1, 24)));
  corpus.Add("mapped-32-run-length", tga_fixtures::WriteTga(mapped(9, 32)));
  corpus.Add("mapped-16", tga_fixtures::WriteTga(mapped(1, 16)));
  TgaFile footer = picture(2, 32, 0x28);
  // The identification text lies between the header and the pixels, so a reader that does not skip
  // it starts two bytes early.
  footer.id = {'i', 'd'};
  // In the extension area of TGA 2, type 4 marks colours already multiplied by their alpha.
  footer.alphaType = 4;
  corpus.Add("tga2-premultiplied", tga_fixtures::WriteTga(footer));
}

// Conversions of FuzzConversion: the byte that chooses the conversion, then the files, "<|>"
// between them.
Bytes Conversion(std::uint8_t choice, const std::vector<Bytes>& files) {
  // The separator stands between files and not after the last: two files give the choice, the
  // first, "<|>", the second. A single file follows the choice with no separator at all.
  Bytes bytes = {choice};
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (index > 0) bytes.insert(bytes.end(), {'<', '|', '>'});
    bytes.insert(bytes.end(), files[index].begin(), files[index].end());
  }
  return bytes;
}

Bytes Jpeg(int width, int height, bool progressive, int components = 3) {
  JpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = components;
  recipe.progressive = progressive;
  return CompressJpeg(recipe);
}

void AddConversions(CorpusFolder& corpus) {
  // The three shapes belong together: a face is 8 by 8, the cube map holds five by two of them in
  // 40 by 16, and the panorama is twice as wide as high.
  const Bytes face = WriteBmp(Plain(24, 8, 8));
  const Bytes cube = WriteBmp(Plain(24, 40, 16));
  const Bytes panorama = WriteBmp(Plain(24, 32, 16));
  TBitmap picture;
  picture.NewStore(40, 16, 24, {}, {});
  // In these seeds the low two bits of the choice go with the name: 0 for faces, 1 for to-cube, 2
  // for cube and 3 for cube-window. The higher bits vary the rest.
  corpus.Add("faces-bmp", Conversion(0x00, {face}));
  corpus.Add("faces-mixed", Conversion(0x04, {face, Jpeg(8, 8, false), EncodePng(picture), face,
                                              Jpeg(8, 8, true, 1), face}));
  corpus.Add("faces-area-ordinary", Conversion(0x88, {face}));
  corpus.Add("to-cube", Conversion(0x01, {panorama}));
  corpus.Add("to-cube-faces", Conversion(0x15, {Jpeg(32, 16, false)}));
  corpus.Add("to-cube-hcross", Conversion(0x29, {Jpeg(32, 16, true)}));
  corpus.Add("cube-5x2", Conversion(0x02, {cube}));
  corpus.Add("cube-bilinear-jpeg", Conversion(0x06, {Jpeg(40, 16, false)}));
  corpus.Add("cube-area-progressive", Conversion(0x0A, {Jpeg(40, 16, true)}));
  corpus.Add("cube-hcross-png", Conversion(0x16, {EncodePng(picture)}));
  corpus.Add("cube-window", Conversion(0x03, {cube}));
  corpus.Add("cube-window-gray", Conversion(0x83, {Jpeg(40, 16, false, 1)}));
  // After 54 bytes of headers, 546 bytes of pixels remain. A row takes 120, so four rows are whole
  // and the fifth breaks off.
  corpus.Add("cube-cut", Conversion(0x02, {Cut(cube, 600)}));
  corpus.Add("cube-jpeg-cut", Conversion(0x82, {Cut(Jpeg(40, 16, true), 300)}));
}

}  // namespace

// YUV4MPEG2 streams of every sampling, small, with a FRAME parameter, a cut frame and an
// unknown field; the first byte is the fuzz target's read size.
void AddStreams(CorpusFolder& folder) {
  struct Seed {
    const char* name;
    const char* header;
    // The bytes of all planes of one frame. The header line does not state this number, so it must
    // follow from the size and sampling: for 11 by 9 in 4:2:0 each chroma plane is rounded up to 6
    // by 5. A wrong sum would put the next FRAME line where a reader does not expect it.
    std::size_t frameBytes;
  };
  const Seed seeds[] = {
      {"420jpeg", "YUV4MPEG2 W12 H10 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 12 * 10 + 2 * 6 * 5},
      {"420mpeg2", "YUV4MPEG2 W11 H9 C420mpeg2 XCOLORRANGE=FULL", 11 * 9 + 2 * 6 * 5},
      {"420paldv", "YUV4MPEG2 W12 H10 C420paldv", 12 * 10 + 2 * 6 * 5},
      {"422", "YUV4MPEG2 W12 H10 C422", 12 * 10 * 2},
      {"411", "YUV4MPEG2 W12 H10 C411", 12 * 10 + 2 * 3 * 10},
      {"444alpha", "YUV4MPEG2 W15 H10 C444alpha", 15 * 10 * 4},
      {"mono", "YUV4MPEG2 W15 H10 Cmono", 15 * 10},
      {"420p10", "YUV4MPEG2 W30 H20 C420p10 XYSCSS=420P10", (30 * 20 + 2 * 15 * 10) * 2},
      {"444p16", "YUV4MPEG2 W15 H10 C444p16 Xfuture=1", 15 * 10 * 3 * 2},
      {"mono16", "YUV4MPEG2 W15 H10 Cmono16", 15 * 10 * 2},
  };
  for (const Seed& seed : seeds) {
    // FuzzY4m takes the byte modulo 16 plus 1 as its read size, so 7 hands over eight bytes at a
    // time and lines and frames arrive in pieces. The same byte divided by 16 picks the filter,
    // here 0.
    std::string text = std::string(1, '\x07') + seed.header + "\n";
    Bytes stream(text.begin(), text.end());
    for (int frame = 0; frame < 2; ++frame) {
      // Only the second frame has a parameter, so a reader meets both forms of the line in one
      // stream.
      const std::string line = frame == 1 ? "FRAME Ixyz\n" : "FRAME\n";
      stream.insert(stream.end(), line.begin(), line.end());
      const Bytes samples = Pattern(seed.frameBytes);
      stream.insert(stream.end(), samples.begin(), samples.end());
    }
    folder.Add(seed.name, stream);
    // Three bytes less leave the first frame whole and the second one short.
    folder.Add(std::string(seed.name) + "-cut", Cut(stream, stream.size() - 3));
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    // 2 tells wrong usage from 1, a failure while writing.
    return 2;
  }
  // Errors in making a folder and in writing a file both arrive as std::exception. The first one
  // ends the run, and seeds already written stay.
  try {
    const std::filesystem::path root = argv[1];
    CorpusFolder bitmaps(root, "bmp");
    AddBitmaps(bitmaps);
    CorpusFolder jpegs(root, "jpg");
    AddJpegs(jpegs);
    CorpusFolder pngs(root, "png");
    AddPngs(pngs);
    CorpusFolder deepPngs(root, "deeppng");
    // The same files as in the png folder, for the reader that keeps the full sample depth.
    AddPngKinds(deepPngs);
    CorpusFolder icons(root, "ico");
    AddIcons(icons);
    // Either metafile target reads both kinds: the content decides.
    for (const char* extension : {"emf", "wmf"}) {
      CorpusFolder metafiles(root, extension);
      AddMetafiles(metafiles);
    }
    CorpusFolder exrs(root, "exr");
    AddExrs(exrs);
    CorpusFolder tiffs(root, "tiff");
    AddTiffs(tiffs);
    CorpusFolder hdrs(root, "hdr");
    AddHdrs(hdrs);
    CorpusFolder tgas(root, "tga");
    AddTgas(tgas);
    CorpusFolder conversions(root, "conversion");
    AddConversions(conversions);
    CorpusFolder streams(root, "y4m");
    AddStreams(streams);
    std::printf("seeds written into %s\n", root.c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
