/*
 * Tests the PNG reader against files made in memory with libpng's writer. A PngRecipe describes an
 * image through a sample function; WritePng packs those samples into rows and encodes them, and
 * Load decodes the result through TPngImage into a TBitmap. Expected colours are computed from the
 * same sample function, so no stored pictures are needed. Further tests damage or cut a good file
 * to check the error messages, and append bytes after the image to check how far the stream is
 * read.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/PngReader.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A PNG file as libpng's writer makes it: width x height samples per `sample(x, y, channel)`,
// of the colour type, bit depth and interlacing given.
struct PngRecipe {
  int width = 7;
  int height = 5;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  // May be shorter than the palette: PNG treats the entries without an alpha as opaque.
  std::vector<png_byte> transparency;  // palette alphas
  // Must be set before WritePng, which calls it for each channel of each pixel. The value has to
  // fit the bit depth, since lower depths are packed without masking.
  std::function<unsigned(int x, int y, int channel)> sample;
};

// Samples per pixel as stored in the file. A palette pixel counts as one, its index; the default
// case serves RGB with alpha.
int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// The write callback for libpng, which hands over the file in pieces. The io pointer is the Bytes
// object given to png_set_write_fn, so each piece lands at its end.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto& file = *static_cast<Bytes*>(png_get_io_ptr(png));
  file.insert(file.end(), data, data + length);
}

// libpng reports an error by jumping back to the setjmp, which then returns nonzero. The function
// holds no objects with destructors, because such a jump would skip them; the rows, the file and
// the png structs belong to WritePng, which frees them on success and failure alike.
bool WriteWithLibrary(png_structp png, png_infop info, const PngRecipe* recipe, Bytes* file,
                      png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, file, Append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(recipe->width),
               static_cast<png_uint_32>(recipe->height), recipe->bitDepth, recipe->colourType,
               recipe->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alphas have to be set before png_write_info, which writes the chunks that
  // precede the pixels.
  if (!recipe->palette.empty()) {
    png_set_PLTE(png, info, recipe->palette.data(), static_cast<int>(recipe->palette.size()));
  }
  if (!recipe->transparency.empty()) {
    png_set_tRNS(png, info, recipe->transparency.data(),
                 static_cast<int>(recipe->transparency.size()), nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

Bytes WritePng(const PngRecipe& recipe) {
  const int channels = Channels(recipe.colourType);
  const int bitsPerPixel = channels * recipe.bitDepth;
  // Rounded up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes. The rows start as
  // zeros because samples below 16 bits are merged in with OR.
  const std::size_t rowBytes = (static_cast<std::size_t>(recipe.width) * bitsPerPixel + 7) / 8;
  std::vector<Bytes> rows(static_cast<std::size_t>(recipe.height), Bytes(rowBytes, 0));
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      for (int channel = 0; channel < channels; ++channel) {
        const unsigned value = recipe.sample(x, y, channel);
        // Position of the sample in its row, counted in bits. For 4-bit gray at x = 3 it is 12:
        // byte 1, shifted by 8 - 4 - 4 = 0, so the sample fills the low half of that byte.
        const std::size_t bit = (static_cast<std::size_t>(x) * channels + channel) *
                                static_cast<std::size_t>(recipe.bitDepth);
        Bytes& row = rows[static_cast<std::size_t>(y)];
        // PNG stores 16-bit samples with the high byte first.
        if (recipe.bitDepth == 16) {
          row[bit / 8] = static_cast<png_byte>(value >> 8);
          row[bit / 8 + 1] = static_cast<png_byte>(value);
        } else {
          // Samples of fewer bits fill each byte from its most significant bit.
          row[bit / 8] |= static_cast<png_byte>(value << (8 - recipe.bitDepth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool written = WriteWithLibrary(png, info, &recipe, &file, pointers.data());
  png_destroy_write_struct(&png, &info);
  EXPECT_TRUE(written);
  return file;
}

void Load(const Bytes& file, TBitmap& bitmap) {
  TMemoryStream stream(file);
  TPngImage picture;
  picture.LoadFromStream(stream);
  bitmap.Assign(&picture);
}

// Packs a colour in TColor's order, red lowest: Rgb(1, 2, 3) is 0x030201.
TColor Rgb(unsigned red, unsigned green, unsigned blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

// 16-bit samples rounded to the nearest 8-bit value.
unsigned To8(unsigned sample16) {
  // Adding 32767, half the divisor, turns the truncating division into rounding: 128 gives 65407 /
  // 65535 = 0, while 129 gives 65662 / 65535 = 1.
  return (sample16 * 255 + 32767) / 65535;
}

TEST(PngReaderTest, EveryKindOfPixelGivesItsColours) {
  // Repeatable scatter of values: the unsigned multiplication wraps, and callers mask the result
  // to their bit depth. The files and the expected colours both use it, so they agree without
  // storing any samples.
  const auto noise = [](int x, int y, int channel) {
    return static_cast<unsigned>((x * 73 + y * 151 + channel * 89) * 2654435761u >> 7);
  };
  std::vector<png_color> palette;
  for (int index = 0; index < 256; ++index) {
    // Red equals the index, so no two entries are alike and a wrong index shows up as a wrong
    // colour. Blue wraps at 256: index 37 gives 259, stored as 3.
    palette.push_back({static_cast<png_byte>(index), static_cast<png_byte>(255 - index),
                       static_cast<png_byte>(index * 7)});
  }
  struct Case {
    const char* name;
    PngRecipe recipe;
    std::function<TColor(int x, int y)> expected;
  };
  const auto recipe = [&](int colourType, int bitDepth, bool interlaced) {
    PngRecipe made;
    // With an odd width, rows of 1, 2 or 4 bits per pixel end part way through a byte.
    made.width = 13;
    made.height = 11;
    made.colourType = colourType;
    made.bitDepth = bitDepth;
    made.interlaced = interlaced;
    const unsigned mask = bitDepth == 16 ? 0xFFFF : (1u << bitDepth) - 1;
    made.sample = [noise, mask](int x, int y, int channel) { return noise(x, y, channel) & mask; };
    return made;
  };
  const auto sample = [noise](int x, int y, int channel, unsigned mask) {
    return noise(x, y, channel) & mask;
  };
  // The colour of a pixel whose first three samples (or first one, for gray) are of `bits`
  // bits, widened as the format says (16 bits rounded to 8, fewer bits scaled to 255).
  const auto colour = [sample](int bits) {
    return [sample, bits](int x, int y) {
      const unsigned mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
      const auto widen = [bits](unsigned value) {
        return bits == 16 ? To8(value) : value * 255 / ((1u << bits) - 1);
      };
      return Rgb(widen(sample(x, y, 0, mask)), widen(sample(x, y, 1, mask)),
                 widen(sample(x, y, 2, mask)));
    };
  };
  const auto gray = [sample](int bits) {
    return [sample, bits](int x, int y) {
      const unsigned mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
      const unsigned value = sample(x, y, 0, mask);
      // Scales the largest sample to 255: at 4 bits, 5 becomes 5 * 255 / 15 = 85 and 15 becomes
      // 255.
      const unsigned level = bits == 16 ? To8(value) : value * 255 / mask;
      return Rgb(level, level, level);
    };
  };
  std::vector<Case> cases = {
      {"rgb 8", recipe(PNG_COLOR_TYPE_RGB, 8, false), colour(8)},
      {"rgb 8 interlaced", recipe(PNG_COLOR_TYPE_RGB, 8, true), colour(8)},
      {"rgb 16", recipe(PNG_COLOR_TYPE_RGB, 16, false), colour(16)},
      {"rgba 8, alpha ignored", recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, false), colour(8)},
      {"rgba 16 interlaced", recipe(PNG_COLOR_TYPE_RGB_ALPHA, 16, true), colour(16)},
      {"gray 8", recipe(PNG_COLOR_TYPE_GRAY, 8, false), gray(8)},
      {"gray 16 interlaced", recipe(PNG_COLOR_TYPE_GRAY, 16, true), gray(16)},
      {"gray 1", recipe(PNG_COLOR_TYPE_GRAY, 1, false), gray(1)},
      {"gray 4", recipe(PNG_COLOR_TYPE_GRAY, 4, false), gray(4)},
      {"gray and alpha 8", recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false), gray(8)},
  };
  for (const int bitDepth : {8, 4, 2}) {
    Case palettized{"palette", recipe(PNG_COLOR_TYPE_PALETTE, bitDepth, bitDepth == 2), nullptr};
    // Only as many entries as the depth can index, 4 for 2 bits; the mask below keeps every sample
    // within them.
    palettized.recipe.palette.assign(palette.begin(), palette.begin() + (1 << bitDepth));
    // Transparent entries keep their colours.
    palettized.recipe.transparency = {0, 128};
    const unsigned mask = (1u << bitDepth) - 1;
    palettized.expected = [&palette, sample, mask](int x, int y) {
      const png_color& entry = palette[sample(x, y, 0, mask)];
      return Rgb(entry.red, entry.green, entry.blue);
    };
    cases.push_back(palettized);
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.recipe.bitDepth));
    TBitmap bitmap;
    Load(WritePng(row.recipe), bitmap);
    ASSERT_EQ(bitmap.Width(), row.recipe.width);
    ASSERT_EQ(bitmap.Height(), row.recipe.height);
    // Gray and palette files also arrive as 24-bit bitmaps.
    EXPECT_EQ(bitmap.BitsPerPixel(), 24);
    // Wrong pixels are counted, so a broken case reports one number and not a failure for each
    // pixel.
    int wrong = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
      for (int x = 0; x < bitmap.Width(); ++x) wrong += bitmap.Pixels(x, y) != row.expected(x, y);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PngReaderTest, BrokenFilesFailWithAClearMessage) {
  PngRecipe recipe;
  recipe.width = 40;
  recipe.height = 30;
  recipe.sample = [](int x, int y, int channel) {
    return static_cast<unsigned>(x * 31 + y * 17 + channel * 5) & 0xFF;
  };
  const Bytes good = WritePng(recipe);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  Bytes badChecksum = good;
  // The signature takes 8 bytes, then the header chunk has 4 of length, 4 of type and 13 of data;
  // 8 + 4 + 4 + 13 = 29 is the first byte of its checksum.
  badChecksum[29] ^= 0xFF;  // inside the header chunk's checksum
  Bytes notPng = good;
  // Byte 1 is the P of the signature.
  notPng[1] = 'X';
  Bytes badData = good;
  // Deep inside the compressed pixels.
  for (std::size_t index = 60; index < 90; ++index) badData[index] ^= 0x5A;
  const Case cases[] = {
      {"empty", {}, "Stream read error"},
      {"signature only", Bytes(good.begin(), good.begin() + 8), "Stream read error"},
      {"cut inside the pixels", Bytes(good.begin(), good.begin() + good.size() / 2),
       "Stream read error"},
      {"not a PNG file", notPng, "PNG error: Not a PNG file"},
      {"header checksum", badChecksum, "PNG error: IHDR: CRC error"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    try {
      TBitmap bitmap;
      Load(row.bytes, bitmap);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
  }
  // Garbled compressed data fails with one of the library's messages, whatever it is.
  try {
    TBitmap bitmap;
    Load(badData, bitmap);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& failure) {
    EXPECT_TRUE(failure.Message().starts_with("PNG error: ")) << failure.Message();
  }
}

// A memory stream that remembers how far it was read.
class WatchedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t done = TMemoryStream::Read(buffer, count);
    // The maximum is kept, so seeking back would not hide an earlier read further on.
    furthest = std::max<std::uint64_t>(furthest, Position());
    // Records the size asked for, even when fewer bytes were left to deliver.
    largestRead = std::max(largestRead, count);
    return done;
  }
  std::uint64_t furthest = 0;
  std::size_t largestRead = 0;
};

// The file is read as the decoding goes, in small pieces, and nothing after the end of the
// image: a small picture followed by megabytes costs the picture, not the file.
TEST(PngReaderTest, ReadsTheStreamUpToTheEndOfTheImageOnly) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    PngRecipe recipe;
    recipe.width = 300;
    recipe.height = 200;
    recipe.interlaced = interlaced;
    recipe.sample = [](int x, int y, int channel) {
      return static_cast<unsigned>(x * 7 + y * 13 + channel * 101) & 0xFF;
    };
    const Bytes file = WritePng(recipe);
    TBitmap expected;
    Load(file, expected);
    Bytes padded = file;
    // 8 MiB of filler after the image's end; reading ahead into it would move furthest past
    // file.size().
    padded.resize(file.size() + (std::size_t{8} << 20), 0x5A);
    WatchedStream stream(padded);
    TPngImage picture;
    picture.LoadFromStream(stream);
    // Equality also shows that the reader goes on to the last byte of the image and does not stop
    // once it has the pixels.
    EXPECT_EQ(stream.furthest, file.size());
    EXPECT_LT(stream.largestRead, std::size_t{64} << 10);
    TBitmap loaded;
    loaded.Assign(&picture);
    ASSERT_EQ(loaded.Width(), recipe.width);
    ASSERT_EQ(loaded.Height(), recipe.height);
    // std::equal takes its length from the first store alone, so the size checks above come first.
    EXPECT_TRUE(std::equal(loaded.Store().begin(), loaded.Store().end(), expected.Store().begin()));
  }
}

}  // namespace
