/*
 * Checks two ways of decoding a PNG: the whole-picture load through TPngImage and the row-by-row
 * read through TPngRowReader. Pictures written from a recipe are compared with colours computed
 * from the same noise samples, while files put together chunk by chunk are checked for their
 * failure text or, if they load, against libpng's own pixels. LoadFailure and RowReaderFailure
 * turn exceptions into text, so that the outcomes of both ways can be compared as plain values.
 * Where thread counts matter, a TThreadShare is made before the decoding starts and lives until
 * the comparisons are done.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PngFixtures.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/PngReader.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"

namespace {

using namespace png_fixtures;

// A fault in the file leaves as an exception from LoadFromStream, before the bitmap is touched;
// LoadFailure relies on that exception coming through.
void Load(const Bytes& file, TBitmap& bitmap) {
  TMemoryStream stream(file);
  TPngImage picture;
  picture.LoadFromStream(stream);
  bitmap.Assign(&picture);
}

// Packs red into the lowest byte and blue into the third: 0x11, 0x22, 0x33 gives 0x332211. Each
// argument must already be within 0 to 255, or it would spill into its neighbour.
TColor Rgb(unsigned red, unsigned green, unsigned blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

// 16-bit samples rounded to the nearest 8-bit value.
unsigned To8(unsigned sample16) {
  // Adding 32767, half the divisor rounded down, turns the truncating division into rounding: 128
  // gives 65407 / 65535 = 0, while 129 gives 65662 / 65535 = 1. The largest sample, 65535, gives
  // exactly 255, and the product stays well within 32 bits.
  return (sample16 * 255 + 32767) / 65535;
}

// The whole picture's decode on one thread and on several: the image data of the larger
// pictures spans several of the blocks that the inflating thread hands on.
const int kThreadCounts[] = {1, 4};

// The default 13 by 11 is no multiple of 8 either way, so packed rows end inside a byte (13
// one-bit pixels take two bytes, three bits of them unused) and interlaced passes end in
// incomplete 8 by 8 blocks.
PngRecipe Noisy(int colourType, int bitDepth, bool interlaced, int width = 13, int height = 11) {
  return NoisyPng(width, height, colourType, bitDepth, interlaced);
}

// 256 entries, enough for the deepest palette picture; shallower ones take the front part. Red
// rises as green falls, so no two entries are alike and a wrong index shows as a wrong colour. The
// blue value wraps at 256: index 37 gives 259, stored as 3.
std::vector<std::array<std::uint8_t, 3>> NoisyPalette() {
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (int index = 0; index < 256; ++index) {
    palette.push_back({static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(255 - index),
                       static_cast<std::uint8_t>(index * 7)});
  }
  return palette;
}

// Expected colours are computed from NoisySample rather than read back from a decoder, so a
// mistake in the decoding can't hide in the expectation.
TEST(PngReaderTest, EveryKindOfPixelGivesItsColours) {
  struct Case {
    const char* name;
    PngRecipe recipe;
    std::function<TColor(int x, int y)> expected;
  };
  // The colour of a pixel whose first three samples (or first one, for gray) are of `bits`
  // bits, widened as the format says (16 bits rounded to 8, fewer bits scaled to 255).
  const auto widen = [](int bits, unsigned value) {
    // Below 16 bits the division leaves no remainder, as 255 is a multiple of 1, 3, 15 and 255: a
    // 2-bit sample of 2 gives 2 * 255 / 3 = 170, a 4-bit one of 9 gives 153.
    return bits == 16 ? To8(value) : value * 255 / ((1u << bits) - 1);
  };
  // Returns the function that a case keeps. It captures by value, since `bits` is gone by the time
  // the pixels are compared.
  const auto colour = [widen](int bits) {
    return [widen, bits](int x, int y) {
      return Rgb(widen(bits, NoisySample(x, y, 0, bits)), widen(bits, NoisySample(x, y, 1, bits)),
                 widen(bits, NoisySample(x, y, 2, bits)));
    };
  };
  // Reads channel 0 alone and repeats it in all three colours, so the alpha sample of the gray and
  // alpha pictures has no part in the expectation.
  const auto gray = [widen](int bits) {
    return [widen, bits](int x, int y) {
      const unsigned level = widen(bits, NoisySample(x, y, 0, bits));
      return Rgb(level, level, level);
    };
  };
  // The large pictures differ in shape as well as size. The 1-bit one has rows of 376 bytes and a
  // filter byte, so 500 rows make 188500 bytes before compression.
  std::vector<Case> cases = {
      {"rgb 8", Noisy(kRgb, 8, false), colour(8)},
      {"rgb 8 interlaced", Noisy(kRgb, 8, true), colour(8)},
      {"rgb 16", Noisy(kRgb, 16, false), colour(16)},
      {"rgba 8, alpha ignored", Noisy(kRgba, 8, false), colour(8)},
      {"rgba 16 interlaced", Noisy(kRgba, 16, true), colour(16)},
      {"gray 8", Noisy(kGray, 8, false), gray(8)},
      {"gray 16 interlaced", Noisy(kGray, 16, true), gray(16)},
      {"gray 1", Noisy(kGray, 1, false), gray(1)},
      {"gray 2 interlaced", Noisy(kGray, 2, true), gray(2)},
      {"gray 4", Noisy(kGray, 4, false), gray(4)},
      {"gray and alpha 8", Noisy(kGrayAlpha, 8, false), gray(8)},
      {"gray and alpha 16", Noisy(kGrayAlpha, 16, false), gray(16)},
      // Image data of several blocks.
      {"rgb 8, large", Noisy(kRgb, 8, false, 401, 300), colour(8)},
      {"rgba 16 interlaced, large", Noisy(kRgba, 16, true, 203, 190), colour(16)},
      {"gray 1, large", Noisy(kGray, 1, false, 3001, 500), gray(1)},
  };
  const std::vector<std::array<std::uint8_t, 3>> palette = NoisyPalette();
  // The 2-bit picture is the interlaced one of the four, which puts pixels smaller than a byte
  // through the interlaced road with a palette too.
  for (const int bitDepth : {8, 4, 2, 1}) {
    Case palettized{"palette", Noisy(kPalette, bitDepth, bitDepth == 2), nullptr};
    // The palette has exactly as many entries as the depth can index, 16 for 4 bits, so no sample
    // of these pictures points past its end.
    palettized.recipe.palette.assign(palette.begin(), palette.begin() + (1 << bitDepth));
    // Transparent entries keep their colours.
    palettized.recipe.transparency = {0, 128};
    // The palette is captured by reference and must outlive `cases`, which it does as a local of
    // the test; the depth is captured by value because the loop variable changes.
    palettized.expected = [&palette, bitDepth](int x, int y) {
      const auto& entry = palette[NoisySample(x, y, 0, bitDepth)];
      return Rgb(entry[0], entry[1], entry[2]);
    };
    cases.push_back(palettized);
  }
  // An RGB picture's transparent colour is left out as an alpha channel is.
  Case keyed{"rgb 8 with a transparent colour", Noisy(kRgb, 8, false), colour(8)};
  // Chosen by the same noise functions as the pixels. The expectation stays that of the plain RGB
  // picture, so a pixel of this colour must come out unchanged.
  keyed.recipe.transparentColour = NoisyColour(0, 0, 8);
  cases.push_back(keyed);
  for (const Case& row : cases) {
    // Written once for both thread counts, so that any difference between them comes from the
    // decoding and not from the file.
    const Bytes file = WritePng(row.recipe);
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.recipe.bitDepth) + ", " +
                   std::to_string(threads) + " threads");
      const TThreadShare share(threads);
      TBitmap bitmap;
      Load(file, bitmap);
      // The sizes are asserted, not just expected: with a wrong size the pixel loops below would
      // compare the wrong area, and a bitmap of no rows would pass with nothing compared.
      ASSERT_EQ(bitmap.Width(), row.recipe.width);
      ASSERT_EQ(bitmap.Height(), row.recipe.height);
      EXPECT_EQ(bitmap.BitsPerPixel(), 24);
      // Mismatches are counted and reported once per picture; an expectation on each pixel could
      // print a failure for hundreds of thousands of them.
      int wrong = 0;
      for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
          wrong += bitmap.Pixels(x, y) != row.expected(x, y);
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// --- Files made by hand, chunk by chunk.

// Rows of an 8-bit RGB picture as the image data holds them: each row's filter type (all five
// in turn, so that every filter is undone), then bytes of noise.
Bytes FilteredRows(int width, int height) {
  // Each row takes 1 + 3 * width bytes, so 6 by 5 pixels make 5 * 19 = 95 bytes. The noise stands
  // for filtered bytes, not for colours: the pixels are whatever undoing the filters gives, which
  // is why they are compared with libpng's and not with NoisySample.
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(static_cast<std::uint8_t>(y % 5));
    for (int index = 0; index < width * 3; ++index) {
      rows.push_back(static_cast<std::uint8_t>(NoisySample(index, y, 0, 8)));
    }
  }
  return rows;
}

// The zlib stream in IDAT chunks of `piece` bytes.
Bytes InDataChunks(const Bytes& stream, std::size_t piece) {
  // `piece` must be above 0 or the loop would not advance. The last chunk takes what is left:
  // 15000 bytes in pieces of 7000 give chunks of 7000, 7000 and 1000. An empty stream gives no
  // chunk at all.
  Bytes chunks;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t end = std::min(stream.size(), at + piece);
    const Bytes chunk = PngChunk("IDAT", std::span(stream).subspan(at, end - at));
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  return chunks;
}

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The pixels of an 8-bit file as libpng's own simple reading gives them (blue, green, red), or
// none where libpng refuses the file.
std::optional<Bytes> LibraryBgr(const Bytes& file) {
  // The simplified API wants the structure zeroed and its version set before the first call. A
  // return of 0 means that the file was refused.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return std::nullopt;
  // The format has to be set between the two calls: PNG_IMAGE_SIZE works out the buffer from it
  // and the size read from the header. The row stride of 0 below then means rows packed without
  // padding, as BgrOf makes them.
  image.format = PNG_FORMAT_BGR;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) return std::nullopt;
  return pixels;
}

// Takes 3 * width bytes from each scan line, top row first, leaving out any padding at the row's
// end, so that the result can be compared byte for byte with LibraryBgr's. The bitmap must have 24
// bits per pixel.
Bytes BgrOf(const TBitmap& bitmap) {
  Bytes pixels;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    pixels.insert(pixels.end(), row, row + 3 * bitmap.Width());
  }
  return pixels;
}

// The failure of the whole picture's load, or none.
std::optional<std::string> LoadFailure(const Bytes& file) {
  try {
    TBitmap bitmap;
    Load(file, bitmap);
    return std::nullopt;
  } catch (const EReadError& failure) {
    return "read error: " + failure.Message();
  } catch (const EInvalidGraphic& failure) {
    return failure.Message();
  }
}

// The failure of the row reader, from opening it to the last row handed over, or none.
std::optional<std::string> RowReaderFailure(const Bytes& file) {
  try {
    TMemoryStream stream(file);
    TPngRowReader reader(stream);
    if (!reader.Streamable()) return "not streamed";
    // Demands the full width of each row, since a fault in the last row has to be reached for its
    // message to appear.
    TRowDemand demand(static_cast<std::size_t>(reader.Height()), {0, reader.Width()});
    reader.ReadRows(demand, [](int, const TBitmap&, int) {});
    return std::nullopt;
  } catch (const EReadError& failure) {
    return "read error: " + failure.Message();
  } catch (const EInvalidGraphic& failure) {
    return failure.Message();
  }
}

// Broken files fail with libpng's words for their faults, on every road and any number of
// threads; the faults libpng lets pass, pass. Each file is made small (its image data one
// block) and large (several blocks, which the inflating thread hands on ahead of the rows, in
// IDAT chunks of a few kilobytes).
TEST(PngReaderTest, BrokenFilesFailWithLibpngsWords) {
  struct Size {
    const char* name;
    int width;
    int height;
    std::size_t piece;
  };
  // The small picture's piece of 1 MiB exceeds its whole stream, giving one IDAT chunk. The large
  // picture has 250 rows of 901 bytes, 225250 in all, before compression.
  for (const Size size : {Size{"small", 6, 5, 1 << 20}, Size{"large", 300, 250, 7000}}) {
    const int width = size.width;
    const int height = size.height;
    const Bytes raw = FilteredRows(width, height);
    const Bytes stream = Deflated(raw);
    const Bytes signature = PngSignature();
    const Bytes header = PngHeaderChunk(static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height), 8, kRgb);
    const Bytes data = InDataChunks(stream, size.piece);
    const Bytes end = PngChunk("IEND", {});
    const Bytes good = Joined({signature, header, data, end});
    const Bytes text = PngChunk("tEXt", Text("Comment"));
    // Keeps the good image data whatever the header says. That does no harm, because the cases
    // using it are to be refused for the header itself, before the data counts.
    const auto withHeader = [&](std::uint32_t w, std::uint32_t h, int depth, int colour,
                                int interlace) {
      return Joined({signature, PngHeaderChunk(w, h, depth, colour, interlace), data, end});
    };
    const auto withStream = [&](const Bytes& changed) {
      return Joined({signature, header, InDataChunks(changed, size.piece), end});
    };
    // Compresses the changed rows anew, so the zlib checksum fits them and the fault lies in the
    // rows alone. withStream, by contrast, damages the compressed bytes.
    const auto withRaw = [&](const Bytes& changed) { return withStream(Deflated(changed)); };
    Bytes lastFilter = raw;
    // The filter byte of the last row, found by stepping back over that row's pixels: with a width
    // of 6, 95 - 1 - 18 = 76, which is 4 rows of 19 bytes. Filter types run from 0 to 4, so 5 is
    // the first bad one.
    lastFilter[raw.size() - 1 - static_cast<std::size_t>(width) * 3] = 5;
    Bytes firstFilter = raw;
    firstFilter[0] = 9;
    Bytes wrongChecksum = stream;
    // The stream ends in the four bytes of its Adler-32 checksum, so one flipped bit here leaves
    // the pixels intact and spoils just the check on them.
    wrongChecksum.back() ^= 1;
    Bytes noChecksum(stream.begin(), stream.end() - 4);
    Bytes headerCheck = stream;
    // Changing the lowest bit moves the 16-bit header value by one, so it is no longer a multiple
    // of 31.
    headerCheck[1] ^= 1;
    // zlib's header: the method, its window, the check bits making it a multiple of 31.
    const auto zlibHeader = [&](std::uint8_t method, bool dictionary) {
      Bytes changed = stream;
      changed[0] = method;
      const int flags = dictionary ? 0x20 : 0;
      // The check bits must be right, because zlib tests them before the method and the window.
      // For 0x78 without a dictionary, 30720 % 31 is 30, so 1 is added and the header is 78 01.
      // With one, 30752 is already a multiple; the outer remainder turns 31 into 0 and gives 78
      // 20.
      changed[1] = static_cast<std::uint8_t>(flags + (31 - (method * 256 + flags) % 31) % 31);
      return changed;
    };
    Bytes badBlock = stream;
    badBlock[2] = 0xFF;  // the first block: final, of the type that does not exist
    Bytes lateDamage = stream;
    // Spoils 20 bytes of compressed data and leaves the last ten, the checksum among them, as they
    // were. Which fault zlib meets first depends on the data, hence the case that names just the
    // start of the message.
    for (std::size_t index = stream.size() - 30; index < stream.size() - 10; ++index) {
      lateDamage[index] ^= 0xA5;
    }
    std::vector<Chunk> chunks = ChunksOf(good);
    // Works on a copy of the good file's chunks, so changes don't add up from case to case. The
    // checksum stays as it was unless `change` makes it again: a case about the checksum leaves
    // it, a case about the contents calls Checked.
    const auto withChunk = [&](std::size_t index, const std::function<void(Chunk&)>& change) {
      std::vector<Chunk> changed = chunks;
      change(changed[index]);
      return FileOf(changed);
    };
    // The header with one of its bytes changed, its checksum made again.
    const auto withHeaderByte = [&](std::size_t index, std::uint8_t value) {
      return withChunk(0, [&](Chunk& chunk) {
        chunk.data[index] = value;
        chunk = Checked(chunk);
      });
    };
    // The last chunk is IEND, so the one before it is the final IDAT chunk; in the small file that
    // is also the first.
    const std::size_t lastData = chunks.size() - 2;
    Bytes extraData = raw;
    // A valid stream that inflates to 40 bytes more than the rows need.
    extraData.insert(extraData.end(), 40, 0);
    // 15 bytes make five entries, which matches the indices 0 to 4 in the rows below. The case
    // with a PLTE of 6 bytes has two entries, so indices 2 to 4 point past its end.
    const Bytes palette = PngChunk("PLTE", Bytes(15, 7));
    Bytes paletteRows;
    for (int y = 0; y < height; ++y) {
      paletteRows.push_back(0);
      for (int x = 0; x < width; ++x) paletteRows.push_back(static_cast<std::uint8_t>(x % 5));
    }
    const Bytes paletteData = InDataChunks(Deflated(paletteRows), size.piece);
    const Bytes paletteHeader = PngHeaderChunk(static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), 8, kPalette);
    Bytes crlf = good;
    // Takes out the carriage return after "PNG", as a conversion of line ends would. The first
    // four bytes still match, which is how libpng tells this from a file that is no PNG.
    crlf.erase(crlf.begin() + 4);

    struct Case {
      std::string name;
      Bytes file;
      std::optional<std::string> message;  // none: it loads
    };
    // Both sizes share these expectations, so a message may not depend on how many blocks or IDAT
    // chunks the data fills. Order within a file matters: a fault has to be the first one met, or
    // another message would win. Cases that give PngChunk a third argument of 1 are about
    // checksums: a wrong one is fatal in the critical chunks here but passes in the text chunks.
    const std::vector<Case> cases = {
        {"empty", {}, "read error: Stream read error"},
        {"signature only", signature, "read error: Stream read error"},
        {"cut inside the pixels", Bytes(good.begin(), good.begin() + good.size() * 2 / 3),
         "read error: Stream read error"},
        {"no IEND", Joined({signature, header, data}), "read error: Stream read error"},
        {"cut inside IEND's checksum", Bytes(good.begin(), good.end() - 2),
         "read error: Stream read error"},
        {"an ancillary chunk longer than the file",
         Joined({signature, header, Bytes{0, 0x10, 0, 0, 't', 'E', 'X', 't'}, Text("abc")}),
         "read error: Stream read error"},
        {"not a PNG file", Joined({Text("GIF89a.."), header, data, end}),
         "PNG error: Not a PNG file"},
        {"line ends changed", crlf, "PNG error: PNG file corrupted by ASCII conversion"},
        {"header checksum", withChunk(0, [](Chunk& chunk) { chunk.checksum ^= 1; }),
         "PNG error: IHDR: CRC error"},
        {"header too long",
         withChunk(0,
                   [](Chunk& chunk) {
                     chunk.data.push_back(0);
                     // Without a new checksum the file would fail with the CRC error and the
                     // length would not be what is tested.
                     chunk = Checked(chunk);
                   }),
         "PNG error: IHDR: invalid"},
        {"width 0", withHeader(0, 5, 8, kRgb, 0), "PNG error: Invalid IHDR data"},
        {"3 bits", withHeader(6, 5, 3, kRgb, 0), "PNG error: Invalid IHDR data"},
        {"colour type 5", withHeader(6, 5, 8, 5, 0), "PNG error: Invalid IHDR data"},
        {"RGB of 4 bits", withHeader(6, 5, 4, kRgb, 0), "PNG error: Invalid IHDR data"},
        {"palette of 16 bits", withHeader(6, 5, 16, kPalette, 0), "PNG error: Invalid IHDR data"},
        {"interlace method 2", withHeader(6, 5, 8, kRgb, 2), "PNG error: Invalid IHDR data"},
        {"compression method 1", withHeaderByte(10, 1), "PNG error: Invalid IHDR data"},
        {"filter method 1", withHeaderByte(11, 1), "PNG error: Invalid IHDR data"},
        {"width of 32 bits", withHeader(0x80000000u, 5, 8, kRgb, 0),
         "PNG error: PNG unsigned integer out of range"},
        {"chunk length of 32 bits",
         Joined({signature, header, Bytes{0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}, data}),
         "PNG error: PNG unsigned integer out of range"},
        {"two headers", Joined({signature, header, header, data, end}),
         "PNG error: IHDR: out of place"},
        {"a chunk type of no letters", withChunk(1, [](Chunk& chunk) { chunk.type[2] = '@'; }),
         "PNG error: ID[40]T: invalid chunk type"},
        {"no header", Joined({signature, data, end}), "PNG error: IDAT: Missing IHDR before IDAT"},
        {"no image data", Joined({signature, header, end}), "PNG error: IEND: out of place"},
        {"tRNS before the header",
         Joined({signature, PngChunk("tRNS", Bytes(6)), header, data, end}),
         "PNG error: tRNS: missing IHDR"},
        {"PLTE before the header", Joined({signature, palette, header, data, end}),
         "PNG error: PLTE: missing IHDR"},
        {"palette picture without PLTE", Joined({signature, paletteHeader, paletteData, end}),
         "PNG error: IDAT: Missing PLTE before IDAT"},
        {"PLTE of a length not a multiple of 3",
         Joined({signature, paletteHeader, PngChunk("PLTE", Bytes(14)), paletteData, end}),
         "PNG error: PLTE: invalid"},
        {"PLTE of 257 entries",
         Joined({signature, paletteHeader, PngChunk("PLTE", Bytes(771)), paletteData, end}),
         "PNG error: PLTE: invalid"},
        {"empty PLTE", Joined({signature, paletteHeader, PngChunk("PLTE", {}), paletteData, end}),
         "PNG error: Invalid palette"},
        {"two PLTE", Joined({signature, paletteHeader, palette, palette, paletteData, end}),
         "PNG error: PLTE: duplicate"},
        {"PLTE after the image data",
         Joined({signature, paletteHeader, palette, paletteData, palette, end}),
         "PNG error: PLTE: duplicate"},
        {"PLTE checksum of an RGB picture",
         Joined({signature, header, PngChunk("PLTE", Bytes(15), 1), data, end}),
         "PNG error: PLTE: CRC error"},
        {"unknown critical chunk",
         Joined({signature, header, PngChunk("ABCD", Bytes(3)), data, end}),
         "PNG error: ABCD: unhandled critical chunk"},
        {"unknown critical chunk after the image data",
         Joined({signature, header, data, PngChunk("ABCD", Bytes(3)), end}),
         "PNG error: ABCD: unhandled critical chunk"},
        {"image data checksum", withChunk(lastData, [](Chunk& chunk) { chunk.checksum ^= 1; }),
         "PNG error: IDAT: CRC error"},
        {"checksum of image data after the image",
         Joined({signature, header, data, PngChunk("IDAT", Bytes(2), 1), end}),
         "PNG error: IDAT: CRC error"},
        {"IEND checksum", Joined({signature, header, data, PngChunk("IEND", {}, 1)}),
         "PNG error: IEND: CRC error"},
        {"zlib header check", withStream(headerCheck), "PNG error: IDAT: incorrect header check"},
        {"zlib method", withStream(zlibHeader(0x79, false)),
         "PNG error: IDAT: unknown compression method"},
        {"zlib window", withStream(zlibHeader(0x88, false)),
         "PNG error: IDAT: invalid window size"},
        {"zlib dictionary", withStream(zlibHeader(0x78, true)),
         "PNG error: IDAT: missing LZ dictionary"},
        {"a block type that does not exist", withStream(badBlock),
         "PNG error: IDAT: invalid block type"},
        {"damage near the end", withStream(lateDamage), "PNG error: "},
        {"zlib checksum", withStream(wrongChecksum), "PNG error: IDAT: incorrect data check"},
        {"zlib checksum in a chunk of its own",
         Joined({signature, header, InDataChunks(noChecksum, size.piece),
                 PngChunk("IDAT", std::span(wrongChecksum).last(4)), end}),
         "PNG error: IDAT: incorrect data check"},
        {"no zlib checksum", withStream(noChecksum), "PNG error: Not enough image data"},
        {"a row short", withRaw(Bytes(raw.begin(), raw.end() - 1)),
         "PNG error: Not enough image data"},
        {"image data cut by another chunk",
         Joined({signature, header,
                 InDataChunks(Bytes(stream.begin(), stream.end() - 20), size.piece), text,
                 PngChunk("IDAT", std::span(stream).last(20)), end}),
         "PNG error: Not enough image data"},
        {"bad filter in the first row", withRaw(firstFilter),
         "PNG error: bad adaptive filter value"},
        {"bad filter in the last row", withRaw(lastFilter), "PNG error: bad adaptive filter value"},
        // What libpng lets pass.
        {"good", good, std::nullopt},
        {"data beyond the image's", withRaw(extraData), std::nullopt},
        {"image data after the image", Joined({signature, header, data, data, end}), std::nullopt},
        {"empty image data chunks",
         Joined({signature, header, PngChunk("IDAT", {}), data, PngChunk("IDAT", {}), end}),
         std::nullopt},
        {"ancillary chunks everywhere",
         Joined({signature, PngChunk("abCD", Bytes(5)), header, text, data, text, end}),
         std::nullopt},
        {"ancillary checksums",
         Joined({signature, header, PngChunk("tEXt", Text("a"), 1), data,
                 PngChunk("zTXt", Text("b"), 1), end}),
         std::nullopt},
        {"IEND with data", Joined({signature, header, data, PngChunk("IEND", Bytes(3))}),
         std::nullopt},
        {"a bad PLTE in an RGB picture",
         Joined({signature, header, PngChunk("PLTE", Bytes(14)), data, end}), std::nullopt},
        {"a bad tRNS", Joined({signature, header, PngChunk("tRNS", Bytes(5)), data, end}),
         std::nullopt},
        {"palette indices past the palette",
         Joined({signature, paletteHeader, PngChunk("PLTE", Bytes(6, 200)), paletteData, end}),
         std::nullopt},
        {"bytes after IEND", Joined({good, Text("never read")}), std::nullopt},
    };
    for (const Case& row : cases) {
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(row.name + ", " + size.name + ", " + std::to_string(threads) + " threads");
        const TThreadShare share(threads);
        const std::optional<std::string> whole = LoadFailure(row.file);
        // An expectation ending in ": " is a prefix rather than the whole message; "damage near
        // the end" is the one case that has it.
        if (row.message && row.message->ends_with(": ")) {
          // Damaged data fails with one of zlib's messages, whatever it is.
          ASSERT_TRUE(whole.has_value());
          EXPECT_TRUE(whole->starts_with(*row.message)) << *whole;
        } else {
          EXPECT_EQ(whole, row.message);
        }
        // Compared with the whole load's result and not with the table, so for damaged data too
        // the two ways must give the same words, at either thread count.
        EXPECT_EQ(RowReaderFailure(row.file), whole);
        // From here on the file has loaded, so the second Load isn't expected to throw.
        if (whole) continue;
        // What passes gives the pixels that libpng gives.
        TBitmap bitmap;
        Load(row.file, bitmap);
        const std::optional<Bytes> library = LibraryBgr(row.file);
        // Guards the dereference below, and shows that libpng accepts the file as well.
        ASSERT_TRUE(library.has_value());
        EXPECT_TRUE(BgrOf(bitmap) == *library);
      }
    }
  }
}

// A memory stream that remembers how far it was read, and how much.
class WatchedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Position is taken after the read, and the maximum is kept because the stream may be moved
  // back. A jump forward by itself isn't recorded, so data skipped without reading doesn't count.
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t done = TMemoryStream::Read(buffer, count);
    furthest = std::max<std::uint64_t>(furthest, Position());
    // Records the size asked for, not the size delivered: a large request near the end of the
    // stream still counts in full.
    largestRead = std::max(largestRead, count);
    bytesRead += done;
    return done;
  }
  std::uint64_t furthest = 0;
  std::size_t largestRead = 0;
  std::uint64_t bytesRead = 0;
};

// The file is read as the decoding goes, in small pieces, and nothing after the end of the
// image: a small picture followed by megabytes costs the picture, not the file. Ancillary chunks
// are skipped unread.
TEST(PngReaderTest, ReadsTheStreamUpToTheEndOfTheImageOnly) {
  // 3145728 characters, far more than the picture's own data, so that reading the text would show
  // clearly in the byte count.
  const std::string comment(std::size_t{3} << 20, 'c');
  for (const bool interlaced : {false, true}) {
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced" : "not interlaced") + ", " +
                   std::to_string(threads) + " threads");
      const TThreadShare share(threads);
      PngRecipe recipe;
      recipe.width = 300;
      recipe.height = 200;
      recipe.interlaced = interlaced;
      recipe.textKeyword = "Comment";
      recipe.text = comment;
      // The mask keeps samples within 8 bits: x = 40, y = 0, channel 0 gives 280, cut to 24.
      recipe.sample = [](int x, int y, int channel) {
        return static_cast<unsigned>(x * 7 + y * 13 + channel * 101) & 0xFF;
      };
      const Bytes file = WritePng(recipe);
      TBitmap expected;
      Load(file, expected);
      Bytes padded = file;
      // 8 MiB after the end of the image; a reader that took in the whole stream or read ahead in
      // blocks would run into it.
      padded.resize(file.size() + (std::size_t{8} << 20), 0x5A);
      WatchedStream stream(padded);
      TPngImage picture;
      picture.LoadFromStream(stream);
      // Equality checks both directions: the reader gets as far as the last byte of the image's
      // file, its end chunk included, and not one byte further.
      EXPECT_EQ(stream.furthest, file.size());
      EXPECT_LT(stream.largestRead, std::size_t{64} << 10);
      // Holds only if at least as many bytes as the comment has were passed over without being
      // read.
      EXPECT_LT(stream.bytesRead, file.size() - comment.size());
      TBitmap loaded;
      loaded.Assign(&picture);
      ASSERT_EQ(loaded.Width(), recipe.width);
      ASSERT_EQ(loaded.Height(), recipe.height);
      // This form of std::equal takes its length from the first range alone, so the size checks
      // above come before it.
      EXPECT_TRUE(
          std::equal(loaded.Store().begin(), loaded.Store().end(), expected.Store().begin()));
    }
  }
}

// The row reader hands over every wanted row, once, in order, cropped to the columns wanted,
// with the whole picture's pixels; it serves every file but the interlaced ones.
TEST(PngReaderTest, RowReaderGivesTheWholePicturesRows) {
  struct Case {
    const char* name;
    PngRecipe recipe;
  };
  std::vector<Case> cases = {
      {"rgb 8", Noisy(kRgb, 8, false, 37, 21)},
      {"rgb 8, large", Noisy(kRgb, 8, false, 500, 301)},
      {"rgba 16, large", Noisy(kRgba, 16, false, 211, 190)},
      {"gray 2", Noisy(kGray, 2, false, 37, 21)},
      {"gray and alpha 8", Noisy(kGrayAlpha, 8, false, 37, 21)},
      {"palette 4", Noisy(kPalette, 4, false, 37, 21)},
  };
  for (const Case& row : cases) {
    const Bytes file = WritePng(row.recipe);
    TBitmap whole;
    Load(file, whole);
    const int width = row.recipe.width;
    const int height = row.recipe.height;
    // Rows wanted whole, in part, past the edges, and not at all; none past the demand's end.
    TRowDemand demand;
    // Stops two rows short, so the demand has fewer entries than the picture has rows. For a
    // height of 21 that leaves 19 entries, rows 0 to 18, of which 3, 7, 11 and 15 are empty and 15
    // are to be handed over.
    for (int y = 0; y < height - 2; ++y) {
      switch (y % 4) {
        case 0:
          demand.push_back({0, width});
          break;
        case 1:
          // Ranges include their begin and exclude their end: row 5 wants {5, 10}, columns 5 to 9.
          demand.push_back({y % width, std::min(width, y % width + 5)});
          break;
        case 2:
          // Reaches past both edges; the callback expects it cut to the picture, with 0 as its
          // first column.
          demand.push_back({-3, width + 9});
          break;
        default:
          demand.push_back({});
      }
    }
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(threads) + " threads");
      const TThreadShare share(threads);
      TMemoryStream stream(file);
      TPngRowReader reader(stream);
      ASSERT_TRUE(reader.Streamable());
      EXPECT_EQ(reader.Width(), width);
      EXPECT_EQ(reader.Height(), height);
      int nextRow = 0;
      int handedOver = 0;
      int wrong = 0;
      reader.ReadRows(demand, [&](int y, const TBitmap& pixels, int firstColumn) {
        // Passes over the rows nobody wants, so nextRow is the one row that may come now. A row
        // that is repeated, left out or out of order then differs from it.
        while (nextRow < static_cast<int>(demand.size()) &&
               demand[static_cast<std::size_t>(nextRow)].Empty()) {
          ++nextRow;
        }
        // A failed assertion here returns from the callback, not from the test; the reading goes
        // on and the checks after it still run.
        ASSERT_EQ(y, nextRow);
        ++nextRow;
        ++handedOver;
        const TColumnRange wanted = demand[static_cast<std::size_t>(y)];
        const int begin = std::max(wanted.begin, 0);
        EXPECT_EQ(firstColumn, begin);
        for (int x = begin; x < std::min(wanted.end, width); ++x) {
          // The bitmap handed over holds the row as its row 0 and starts at firstColumn, so
          // picture column x is at x - firstColumn.
          wrong += pixels.Pixels(x - firstColumn, 0) != whole.Pixels(x, y);
        }
      });
      // Finds wanted rows missing at the end, which the order check inside the callback can't
      // notice because no call comes for them.
      EXPECT_EQ(handedOver, std::count_if(demand.begin(), demand.end(),
                                          [](TColumnRange range) { return !range.Empty(); }));
      EXPECT_EQ(wrong, 0);
    }
  }
  const Bytes interlacedFile = WritePng(Noisy(kRgb, 8, true));
  TMemoryStream interlaced(interlacedFile);
  // An interlaced file still opens without an exception; the reader just reports that it can't
  // stream it, as full rows come together only over several passes.
  EXPECT_FALSE(TPngRowReader(interlaced).Streamable());
}

// Opening the reader reads the header and fails as the whole load fails before the pixels,
// also for a picture too large for a bitmap store.
TEST(PngReaderTest, RowReaderRefusesWhatTheWholeLoadRefuses) {
  // 60000 by 60000 pixels of 3 bytes are 10.8 billion bytes. The image data holds ten, so a
  // decoder that got as far as the pixels would fail with a different exception, which isn't
  // caught below and would fail the test.
  const Bytes tooLarge = Joined({PngSignature(), PngHeaderChunk(60000, 60000, 8, kRgb),
                                 PngChunk("IDAT", Deflated(Bytes(10))), PngChunk("IEND", {})});
  for (const bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "row reader" : "whole");
    try {
      TMemoryStream stream(tooLarge);
      if (rows) {
        // Making the reader must be enough to throw: no rows are asked for.
        TPngRowReader reader(stream);
      } else {
        TPngImage picture;
        picture.LoadFromStream(stream);
      }
      ADD_FAILURE() << "opened";
    } catch (const EOutOfResources&) {
    }
  }
}

// A failed load leaves the picture as it was.
TEST(PngReaderTest, FailedLoadKeepsThePicture) {
  const Bytes good = WritePng(Noisy(kRgb, 8, false));
  // Cuts off the 12 bytes of the end chunk and 18 before it, so the failure comes late, when much
  // of the picture may already be decoded. That is when a load writing straight into the picture
  // would have changed it.
  const Bytes broken(good.begin(), good.end() - 30);
  TPngImage picture;
  TMemoryStream goodFile(good);
  picture.LoadFromStream(goodFile);
  TMemoryStream brokenFile(broken);
  EXPECT_THROW(picture.LoadFromStream(brokenFile), EReadError);
  TBitmap kept;
  kept.Assign(&picture);
  TBitmap expected;
  // Decoded afresh from the good file, so the comparison doesn't depend on the picture object
  // under test.
  Load(good, expected);
  EXPECT_EQ(kept.Width(), expected.Width());
  EXPECT_TRUE(std::equal(kept.Store().begin(), kept.Store().end(), expected.Store().begin()));
}

}  // namespace
