/*
 * Writes TIFF pictures with libtiff into a byte vector, reads them back through the same library
 * and alters single tags in the finished bytes. A recipe's samples come from a pure function of
 * sample number and position, so a test can ask for an expected value without the file. Writing
 * sets the tags, then lays those samples out tile by tile or row by row. Both directions go
 * through a set of client callbacks over a memory buffer, so no file on disk is involved. Tag
 * patching works on the raw bytes without the library.
 */
#include "TiffFixtures.h"

#include <Imath/half.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tiff_fixtures {

namespace {

// A file in memory, for the library's client interface.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};

// Past the end nothing is left, so the count returned falls short of the one asked for, which is
// how libtiff sees the end of the file.
tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count) {
  auto& file = *static_cast<MemoryFile*>(handle);
  const std::uint64_t left =
      file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
  const std::size_t read = std::size_t(std::min<std::uint64_t>(left, std::uint64_t(count)));
  if (read > 0) std::memcpy(buffer, file.bytes.data() + file.position, read);
  file.position += read;
  return tmsize_t(read);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t count) {
  auto& file = *static_cast<MemoryFile*>(handle);
  // The position may lie beyond the end after a seek, and the resize then fills the gap with
  // zeros: 10 bytes, position 12 and count 4 give 16 bytes, with bytes 10 and 11 zero.
  if (file.position + std::uint64_t(count) > file.bytes.size())
    file.bytes.resize(std::size_t(file.position) + std::size_t(count));
  std::memcpy(file.bytes.data() + file.position, buffer, std::size_t(count));
  file.position += std::uint64_t(count);
  return count;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(handle);
  const std::uint64_t base = whence == SEEK_CUR   ? file.position
                             : whence == SEEK_END ? file.bytes.size()
                                                  : 0;
  // The offset is unsigned, so a backward step arrives wrapped and the addition wraps it back: 100
  // plus 2^64 - 4 is 96.
  file.position = base + offset;
  return file.position;
}

// The buffer belongs to the MemoryFile, so its bytes stay available after TIFFClose.
int Close(thandle_t) {
  return 0;
}

toff_t Size(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}

// Zero tells libtiff that the file cannot be mapped, so it goes through Read and Seek instead.
int Map(thandle_t, void**, toff_t*) {
  return 0;
}

void Unmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemory(MemoryFile& file, const char* mode) {
  // The handle is the address of `file`, which must therefore stay in place until TIFFClose.
  return TIFFClientOpen("fixture", mode, &file, Read, Write, Seek, Close, Size, Map, Unmap);
}

// Stores one sample in the file's type and byte order of the machine (the library swaps).
void PutSample(const TiffRecipe& recipe, double value, std::uint8_t* to) {
  const int bits = recipe.bitsPerSample;
  if (recipe.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (bits == 16) {
      const std::uint16_t half = Imath::half(float(value)).bits();
      std::memcpy(to, &half, 2);
    } else if (bits == 32) {
      const float single = float(value);
      std::memcpy(to, &single, 4);
    } else {
      std::memcpy(to, &value, 8);
    }
  } else if (bits == 16) {
    const std::uint16_t sample = std::uint16_t(value);
    std::memcpy(to, &sample, 2);
  } else {
    *to = std::uint8_t(value);
  }
}

// Packs samples of fewer than 8 bits into bytes, most significant first.
void PackBits(const TiffRecipe& recipe, int y, int plane, std::vector<std::uint8_t>& row) {
  // The row is reused and the samples are ORed in, so the bits of the row before must go first.
  std::fill(row.begin(), row.end(), 0);
  const int bits = recipe.bitsPerSample;
  for (int x = 0; x < recipe.width; ++x) {
    const auto value = unsigned(RecipeSample(recipe, plane, x, y));
    const int bit = x * bits;
    // With 4 bits, x = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half of the byte.
    row[std::size_t(bit / 8)] |= std::uint8_t(value << (8 - bits - bit % 8));
  }
}

}  // namespace

int SamplesPerPixel(const TiffRecipe& recipe) {
  return recipe.colourSamples + int(recipe.extraSamples.size());
}

double RecipeSample(const TiffRecipe& recipe, int sample, int x, int y) {
  const bool floating = recipe.sampleFormat == SAMPLEFORMAT_IEEEFP;
  // The largest integer sample, 255 for 8 bits; floats need no such scale.
  const double full = floating ? 1.0 : std::ldexp(1.0, recipe.bitsPerSample) - 1;
  const auto raw = [&](int s) {
    if (floating) {
      // One very bright pixel, whose value a 16-bit half still holds exactly (1052 steps of 32).
      if (x == 7 && y == 5 && s < 3) return 33664.0;
      const double smooth = 0.5 + 0.45 * std::sin(0.21 * x + 1.7 * s) * std::cos(0.13 * y);
      // The smooth part stays within 0.05 and 0.95. Every fifth row is four times as bright, which
      // takes samples above 1, and the samples where x + y + s divides by 23 are negative.
      return (x + y + s) % 23 == 0 ? -0.125 : smooth * (1 + 3 * (y % 5 == 0));
    }
    const std::uint64_t hash =
        std::uint64_t(x) * 2654435761u + std::uint64_t(y) * 40503u + std::uint64_t(s) * 9973u;
    // Sample 1 of pixel (0, 0) at 8 bits: the hash is 9973, the XOR with 9973 >> 13 = 1 gives
    // 9972, and modulo 256 that is 244.
    return double((hash ^ (hash >> 13)) % std::uint64_t(full + 1));
  };
  const auto alphaAt = std::find(recipe.extraSamples.begin(), recipe.extraSamples.end(),
                                 std::uint16_t(EXTRASAMPLE_ASSOCALPHA));
  // Only colour samples are premultiplied; the alpha itself and the other extra samples stay raw.
  if (alphaAt == recipe.extraSamples.end() || sample >= recipe.colourSamples) return raw(sample);
  // Premultiplied: the colour is at most the alpha.
  const int alphaSample = recipe.colourSamples + int(alphaAt - recipe.extraSamples.begin());
  const double alpha = raw(alphaSample);
  // For 8-bit integers, a raw 200 under an alpha of 128 gives floor(25600 / 255) = 100. Rounding
  // down keeps the colour from passing the alpha.
  return floating ? raw(sample) * alpha : std::floor(raw(sample) * alpha / full);
}

std::vector<std::uint8_t> WriteTiffFile(const TiffRecipe& recipe) {
  MemoryFile file;
  std::string mode = "w";
  // In libtiff's modes "b" means big-endian, not binary, and "8" asks for a BigTIFF file.
  mode += recipe.bigEndian ? "b" : "l";
  if (recipe.bigTiff) mode += "8";
  TIFF* tiff = OpenMemory(file, mode.c_str());
  if (tiff == nullptr) throw std::runtime_error("libtiff opens no file to write");
  const int samples = SamplesPerPixel(recipe);
  int photometric = recipe.photometric;
  // The palette is tested ahead of the sample count, as a palette picture also has one colour
  // sample and would otherwise be marked as gray.
  if (photometric < 0)
    photometric = recipe.palette              ? PHOTOMETRIC_PALETTE
                  : recipe.jpegYCbCr          ? PHOTOMETRIC_YCBCR
                  : recipe.colourSamples == 1 ? PHOTOMETRIC_MINISBLACK
                                              : PHOTOMETRIC_RGB;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(recipe.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(recipe.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(recipe.bitsPerSample));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, std::uint16_t(recipe.sampleFormat));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, std::uint16_t(photometric));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               recipe.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // The compression comes before the predictor and JPEG fields, since libtiff knows those tags
  // only once the codec that owns them is set.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, std::uint16_t(recipe.compression));
  if (recipe.predictor != PREDICTOR_NONE)
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, std::uint16_t(recipe.predictor));
  if (recipe.orientation != 0)
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, std::uint16_t(recipe.orientation));
  if (!recipe.extraSamples.empty())
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(recipe.extraSamples.size()),
                 recipe.extraSamples.data());
  if (recipe.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, recipe.jpegQuality);
    // libtiff then takes RGB samples and converts them itself. This also changes the tile and
    // scanline sizes it reports, so it must precede the buffers below.
    if (recipe.jpegYCbCr) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  std::vector<std::uint16_t> map[3];
  if (recipe.palette) {
    // The factor 40503 is odd, so no two entries share a value within a channel. Entry 1 is 40503,
    // 62348 and 18657.
    const std::size_t entries = std::size_t(1) << recipe.bitsPerSample;
    for (int c = 0; c < 3; ++c) {
      map[c].resize(entries);
      for (std::size_t entry = 0; entry < entries; ++entry)
        map[c][entry] = std::uint16_t((entry * 40503u + std::size_t(c) * 21845u) % 65536u);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // An RGBA picture is four planes of one sample each when separate, otherwise one plane of four.
  const int planes = recipe.separatePlanes ? samples : 1;
  const int samplesInPlane = recipe.separatePlanes ? 1 : samples;
  const bool packed = recipe.bitsPerSample < 8;
  const std::size_t sampleBytes = std::size_t(std::max(recipe.bitsPerSample / 8, 1));
  bool written = true;
  if (recipe.tileWidth > 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(recipe.tileWidth));
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(recipe.tileHeight));
    // The tile size depends on the tile fields, so they are set first.
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize64(tiff)));
    for (int plane = 0; plane < planes; ++plane)
      for (int y0 = 0; y0 < recipe.height; y0 += recipe.tileHeight)
        for (int x0 = 0; x0 < recipe.width; x0 += recipe.tileWidth) {
          // Tiles at the right and bottom edges reach beyond the picture but are written whole.
          // Clearing keeps the last tile's samples out of that padding: a width of 37 in tiles of
          // 16 leaves 5 real columns in the third.
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = 0; y < recipe.tileHeight; ++y)
            for (int x = 0; x < recipe.tileWidth; ++x)
              for (int s = 0; s < samplesInPlane; ++s) {
                if (x0 + x >= recipe.width || y0 + y >= recipe.height) continue;
                const int sample = recipe.separatePlanes ? plane : s;
                PutSample(recipe, RecipeSample(recipe, sample, x0 + x, y0 + y),
                          tile.data() +
                              ((std::size_t(y) * std::size_t(recipe.tileWidth) + std::size_t(x)) *
                                   std::size_t(samplesInPlane) +
                               std::size_t(s)) *
                                  sampleBytes);
              }
          // With separate planes the index also counts the tiles of the planes before this one.
          const std::uint32_t index =
              TIFFComputeTile(tiff, std::uint32_t(x0), std::uint32_t(y0), 0, std::uint16_t(plane));
          written =
              written && TIFFWriteEncodedTile(tiff, index, tile.data(), tmsize_t(tile.size())) >= 0;
        }
  } else {
    // Rows go in from the top, plane by plane, as libtiff cannot write compressed scanlines out of
    // order. It starts the strips itself: 29 rows by 5 make six, the last of 4 rows.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(recipe.rowsPerStrip));
    std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize64(tiff)));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < recipe.height; ++y) {
        if (packed) {
          PackBits(recipe, y, plane, row);
        } else {
          for (int x = 0; x < recipe.width; ++x)
            for (int s = 0; s < samplesInPlane; ++s)
              PutSample(
                  recipe, RecipeSample(recipe, recipe.separatePlanes ? plane : s, x, y),
                  row.data() + (std::size_t(x) * std::size_t(samplesInPlane) + std::size_t(s)) *
                                   sampleBytes);
        }
        written = written &&
                  TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)) == 1;
      }
  }
  written = written && TIFFWriteDirectory(tiff) == 1;
  // Closing comes before the check, so the handle is released on failure too.
  TIFFClose(tiff);
  if (!written) throw std::runtime_error("libtiff did not write the fixture");
  return file.bytes;
}

std::vector<std::uint32_t> LibraryRgba(const std::vector<std::uint8_t>& bytes) {
  MemoryFile file{bytes, 0};
  TIFF* tiff = OpenMemory(file, "r");
  if (tiff == nullptr) return {};
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  // The last argument, 0, asks libtiff not to stop at the first error in the image data.
  const bool read =
      TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tiff);
  if (!read) raster.clear();
  return raster;
}

std::uint64_t DeclaredPixels(const std::vector<std::uint8_t>& bytes) {
  // The handlers are global to the library and are not restored, so its messages stay off for
  // later calls too.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  MemoryFile file{bytes, 0};
  TIFF* tiff = OpenMemory(file, "r");
  if (tiff == nullptr) return 0;
  // A file in strips has no tile tags, so these zeros stand and the picture's size wins below.
  std::uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  TIFFClose(tiff);
  // Widening before the multiplication keeps large sizes from wrapping at 32 bits.
  return std::max(std::uint64_t(width) * height, std::uint64_t(tileWidth) * tileHeight);
}

bool PatchTag(std::vector<std::uint8_t>& file, std::uint16_t tag, std::uint32_t value) {
  // Values are put together byte by byte, so the result does not depend on the machine's byte
  // order.
  const auto u16 = [&](std::size_t at) { return std::uint16_t(file[at] | (file[at + 1] << 8)); };
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16);
  };
  if (file.size() < 8 || file[0] != 'I') return false;
  const std::size_t directory = u32(4);
  const std::size_t entries = u16(directory);
  for (std::size_t entry = 0; entry < entries; ++entry) {
    // The directory is a 2-byte count, then 12-byte entries: tag at 0, type at 2, count at 4,
    // value at 8.
    const std::size_t at = directory + 2 + entry * 12;
    if (u16(at) != tag) continue;
    // With any other count the field may hold an offset to the values, which must not be
    // overwritten.
    if (u32(at + 4) != 1) return false;
    // A value beyond a SHORT's makes the entry a LONG.
    if (value > 0xFFFF) {
      // Type 4 is LONG and type 3, tested below, is SHORT.
      file[at + 2] = 4;
      file[at + 3] = 0;
    }
    const int bytes = u16(at + 2) == 3 ? 2 : 4;
    // A SHORT fills the first two bytes and the rest become zero: 300 is stored as 2C 01 00 00.
    for (int b = 0; b < 4; ++b)
      file[at + 8 + std::size_t(b)] = b < bytes ? std::uint8_t(value >> (8 * b)) : 0;
    return true;
  }
  return false;
}

std::uint16_t LibraryCompressionNamed(std::string_view name) {
  const auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  // libtiff's own "Deflate" codec carries the older number, so the plain name is redirected.
  const std::string_view wanted = same(name, "deflate") ? "AdobeDeflate" : name;
  TIFFCodec* codecs = TIFFGetConfiguredCODECs();
  std::uint16_t found = 0;
  // An entry without a name ends the list.
  for (const TIFFCodec* codec = codecs; codec != nullptr && codec->name != nullptr; ++codec)
    if (same(codec->name, wanted)) {
      found = codec->scheme;
      break;
    }
  // The caller owns the list, and the number is copied out before it is freed.
  _TIFFfree(codecs);
  return found;
}

}  // namespace tiff_fixtures
