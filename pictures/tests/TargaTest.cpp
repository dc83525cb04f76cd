// The TGA reader against ImageMagick's decode of the same files, made by hand here in every
// variant the reader takes (and stb_image's, or ImageMagick's of the same picture in plain
// true colour, where ImageMagick reads a file otherwise than the format says).

#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeepFiles.h"
#include "ImageMagick.h"
#include "TempFolder.h"
#include "TgaFixtures.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tga_fixtures::TgaFile;
using tga_fixtures::WriteTga;

// Finds the format by its file extension, so the tests go through the lookup and not through a
// reader class named here.
const TDeepFormat& Tga() {
  return *DeepFormatOfExtension("tga");
}

// Reads a picture held whole in memory. The test of the stream's position calls the format's read
// on a stream instead, since it has to start past byte 0.
TDeepPicture Read(const Bytes& bytes) {
  return ReadDeep(Tga(), bytes);
}

// Bytes that vary, with runs in them: each value repeated `repeat` times.
Bytes Varied(std::size_t count, unsigned seed, int repeat = 1, int modulo = 256) {
  Bytes bytes(count);
  std::mt19937 random(seed);
  std::uint8_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // True at i = 0, so the first byte is drawn too and the initial 0 is not used.
    if (i % std::size_t(repeat) == 0)
      value = static_cast<std::uint8_t>(random() % unsigned(modulo));
    bytes[i] = value;
  }
  return bytes;
}

// Pixels of `pixelBytes` each, runs of equal pixels among them.
Bytes Pixels(std::size_t count, std::size_t pixelBytes, unsigned seed, int run = 1) {
  const Bytes distinct = Varied(count * pixelBytes, seed);
  Bytes pixels(count * pixelBytes);
  // Rounds i down to the start of its run and copies that pixel. With a run of 3, pixels 3, 4 and
  // 5 all take pixel 3 of `distinct`; with a run of 35 the whole picture is pixel 0.
  for (std::size_t i = 0; i < count; ++i)
    std::copy_n(&distinct[(i - i % std::size_t(run)) * pixelBytes], pixelBytes,
                &pixels[i * pixelBytes]);
  return pixels;
}

// A picture of 7 by 5 pixels, odd on both sides and not square, so that a mix-up of width and
// height or a wrong row order shows. Bits round up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
// The seed comes from the depth and the descriptor only, so a run-length picture and a plain one
// with the same two draw the same bytes.
TgaFile Picture(std::uint8_t imageType, std::uint8_t pixelBits, std::uint8_t descriptor,
                int run = 1) {
  return tga_fixtures::TgaPicture(
      imageType, pixelBits, descriptor, 7, 5,
      Pixels(35, (pixelBits + 7u) / 8u, pixelBits * 31u + descriptor, run));
}

// Sets the fourth byte of each pixel, so the picture must be a 32-bit one.
TgaFile WithAlpha(TgaFile file, std::uint8_t alpha) {
  for (std::size_t i = 3; i < file.pixels.size(); i += 4) file.pixels[i] = alpha;
  return file;
}

// A colour-mapped picture whose indices all fall within the map. They count from `first`, as in
// the file: 20 entries from 10 give indices 10 to 29. The highest, first + entries - 1, must fit
// the index size, which is 8 or 16 bits here.
TgaFile Mapped(std::uint8_t imageType, std::uint8_t entryBits, std::uint16_t first,
               std::size_t entries, std::uint8_t indexBits = 8) {
  TgaFile file = Picture(imageType, indexBits, 0x20, 3);
  file.mapFirst = first;
  file.mapEntryBits = entryBits;
  file.map = Varied(entries * ((entryBits + 7u) / 8u), entryBits);
  std::mt19937 random(entries);
  const std::size_t indexBytes = indexBits / 8u;
  // The random pixel bytes from Picture are overwritten throughout, since most of them would point
  // outside a small map. A 16-bit index goes low byte first: 499 becomes 0xF3, 0x01.
  for (std::size_t i = 0; i < file.pixels.size(); i += indexBytes) {
    const std::size_t index = first + random() % entries;
    file.pixels[i] = static_cast<std::uint8_t>(index & 0xFF);
    if (indexBytes == 2) file.pixels[i + 1] = static_cast<std::uint8_t>(index >> 8);
  }
  return file;
}

// Puts 4 bytes of ID and 30 bytes of map (10 entries of 3 bytes) into a picture that needs
// neither. A reader that doesn't skip both takes them for pixels.
TgaFile WithIdAndMap(TgaFile file) {
  file.id = {'c', 'u', 'b', 'e'};
  file.mapEntryBits = 24;
  file.map = Varied(30, 5);
  return file;
}

// The types used below are 0 for no alpha, 1 for alpha to ignore, 3 for real alpha and 4 for
// premultiplied colour.
TgaFile WithAlphaType(TgaFile file, std::uint8_t type) {
  file.alphaType = type;
  return file;
}

// Makes the writer end packets at the end of a row. In rows of 7 with runs of 3, the run of pixels
// 6 to 8 is then split after pixel 6.
TgaFile RowsApart(TgaFile file) {
  file.packetsCrossRows = false;
  return file;
}

// What ImageMagick's colour should become in ours.
enum class TAlphaCheck {
  Same,           // ours is ImageMagick's, alpha too
  ColourOnly,     // ours is opaque where ImageMagick takes the alpha
  Premultiplied,  // ours is ImageMagick's colour divided by its alpha
};

// Whose decode ours is checked against.
enum class TReference {
  ImageMagick,
  Stb,         // for 16-bit gray and alpha, which convert takes for 16-bit colour
  TrueColour,  // convert's of the picture as 24-bit true colour: for what convert misreads
};

// One row of the comparison table. A row that leaves out the last two fields asks for all four
// samples to equal ImageMagick's.
struct Case {
  const char* name;
  TgaFile file;
  int channels;  // that ours has
  TAlphaCheck alpha = TAlphaCheck::Same;
  TReference reference = TReference::ImageMagick;
};

// The picture of a 24-bit colour map's indices or of a true-colour picture with an image ID
// and a map, as plain 24-bit true colour.
TgaFile AsTrueColour(const TgaFile& file) {
  TgaFile plain = file;
  plain.imageType = 2;
  plain.pixelBits = 24;
  plain.id.clear();
  plain.mapEntryBits = 0;
  plain.map.clear();
  // The low three bits give the kind of picture without the run-length bit, so types 1 and 9 both
  // count as colour-mapped.
  if ((file.imageType & 7) != 1) return plain;
  const std::size_t indexBytes = (file.pixelBits + 7u) / 8u;
  plain.pixels.clear();
  for (std::size_t i = 0; i < file.pixels.size(); i += indexBytes) {
    std::size_t index = file.pixels[i];
    if (indexBytes == 2) index |= std::size_t{file.pixels[i + 1]} << 8;
    // The map holds no bytes for the indices below mapFirst, so that is subtracted first. With a
    // map from 200, index 200 reads from byte 0 and index 499 from byte 897.
    const std::size_t entry = 3 * (index - file.mapFirst);
    plain.pixels.insert(plain.pixels.end(), file.map.begin() + std::ptrdiff_t(entry),
                        file.map.begin() + std::ptrdiff_t(entry + 3));
  }
  return plain;
}

// stb_image's decode as red, green, blue and alpha.
Bytes DecodedByStb(const Bytes& file) {
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* samples =
      stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
  if (samples == nullptr) throw std::runtime_error(std::string("stb: ") + stbi_failure_reason());
  Bytes decoded(samples, samples + 4 * std::size_t(width) * std::size_t(height));
  stbi_image_free(samples);
  return decoded;
}

// The reference's decode as 8-bit red, green, blue and alpha.
Bytes Reference(const Case& c) {
  if (c.reference == TReference::Stb) return DecodedByStb(WriteTga(c.file));
  WriteFileBytes("reference.tga",
                 WriteTga(c.reference == TReference::TrueColour ? AsTrueColour(c.file) : c.file));
  // 16 bits, each sample rounded to 8 here: convert rounds 5-bit samples to 16 bits, then
  // truncates them to 8.
  const Bytes theirs16 = DecodedByImageMagick("reference.tga", "rgba", 16);
  // The 16-bit samples are read low byte first. Dividing by 257 maps 65535 to 255, and the 128
  // added first rounds to the nearest. A 5-bit sample of 3 is 6342 in 16 bits: (6342 + 128) / 257
  // gives 25, where dropping the low byte would give 24.
  Bytes theirs(theirs16.size() / 2);
  for (std::size_t i = 0; i < theirs.size(); ++i)
    theirs[i] =
        static_cast<std::uint8_t>((theirs16[2 * i] + 256 * theirs16[2 * i + 1] + 128) / 257);
  return theirs;
}

TEST(Targa, ReadsAsImageMagickDoes) {
  TempFolder folder;
  // In the descriptor, 0x20 means rows from the top, 0x10 columns from the right, and the low four
  // bits count the attribute bits. Adding 8 to an image type makes it run-length. The channel
  // counts fix how alpha is judged: 32-bit alpha that is 0 throughout is dropped, unless the TGA
  // 2.0 type calls it real, and alpha that varies is kept even with 0 attribute bits, unless that
  // type says otherwise.
  const Case cases[] = {
      {"24-bit, from the bottom left", Picture(2, 24, 0), 3},
      {"24-bit, from the top left", Picture(2, 24, 0x20), 3},
      {"24-bit, from the top right", Picture(2, 24, 0x30), 3},
      {"24-bit, from the bottom right", Picture(2, 24, 0x10), 3},
      {"24-bit run-length, packets across rows", Picture(10, 24, 0, 4), 3},
      {"24-bit run-length, packets within rows", RowsApart(Picture(10, 24, 0x20, 3)), 3},
      {"24-bit run-length, no runs", Picture(10, 24, 0x20), 3},
      {"32-bit, 8 attribute bits", Picture(2, 32, 0x28), 4},
      {"32-bit run-length, 8 attribute bits", Picture(10, 32, 0x08, 5), 4},
      {"32-bit, 0 attribute bits, alpha 0 throughout", WithAlpha(Picture(2, 32, 0x20), 0), 3,
       TAlphaCheck::ColourOnly},
      {"32-bit, 8 attribute bits, alpha 0 throughout", WithAlpha(Picture(2, 32, 0x28), 0), 3,
       TAlphaCheck::ColourOnly},
      {"32-bit, 0 attribute bits, alpha that varies", Picture(2, 32, 0x20), 4,
       TAlphaCheck::ColourOnly},
      {"8-bit gray", Picture(3, 8, 0), 1},
      {"8-bit gray run-length", Picture(11, 8, 0x20, 6), 1},
      {"16-bit gray and alpha", Picture(3, 16, 0x28), 2, TAlphaCheck::Same, TReference::Stb},
      {"15-bit", Picture(2, 15, 0), 3},
      {"16-bit, no attribute bit", Picture(2, 16, 0x20), 3},
      {"16-bit with an alpha bit", Picture(2, 16, 0x21), 4},
      {"16-bit run-length with an alpha bit", Picture(10, 16, 0x01, 3), 4},
      {"8-bit indices into 24-bit entries from 10", Mapped(1, 24, 10, 20), 3},
      {"8-bit indices into 32-bit entries", Mapped(1, 32, 0, 256), 4},
      {"8-bit indices into 16-bit entries", Mapped(1, 16, 3, 40), 3},
      {"8-bit indices into 15-bit entries", Mapped(1, 15, 0, 40), 3},
      {"8-bit indices run-length", Mapped(9, 24, 1, 30), 3},
      {"16-bit indices", Mapped(1, 24, 200, 300, 16), 3, TAlphaCheck::Same, TReference::TrueColour},
      {"an image ID and a map of a true-colour picture", WithIdAndMap(Picture(2, 24, 0x20)), 3,
       TAlphaCheck::Same, TReference::TrueColour},
      {"TGA 2.0: no alpha, though alpha varies", WithAlphaType(Picture(2, 32, 0x28), 0), 3,
       TAlphaCheck::ColourOnly},
      {"TGA 2.0: alpha to ignore", WithAlphaType(Picture(2, 32, 0x28), 1), 3,
       TAlphaCheck::ColourOnly},
      {"TGA 2.0: alpha, 0 throughout", WithAlphaType(WithAlpha(Picture(2, 32, 0x28), 0), 3), 4},
      {"TGA 2.0: premultiplied alpha", WithAlphaType(Picture(2, 32, 0x28), 4), 4,
       TAlphaCheck::Premultiplied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes theirs = Reference(c);
    const TDeepPicture ours = Read(WriteTga(c.file));
    // The loop below indexes by these sizes, so they are asserted. A failed ASSERT leaves the
    // whole test, and the cases after it don't run.
    ASSERT_EQ(ours.Width(), c.file.width);
    ASSERT_EQ(ours.Height(), c.file.height);
    ASSERT_EQ(ours.Channels(), c.channels);
    EXPECT_EQ(ours.Depth(), TSampleDepth::Bits8);
    EXPECT_EQ(ours.Transfer(), TTransfer::Srgb);
    ASSERT_EQ(theirs.size(), std::size_t(ours.Width()) * std::size_t(ours.Height()) * 4);
    // Counts the differing pixels of this case; only the first three are reported, so that a wrong
    // row order doesn't print nearly all 35.
    int differing = 0;
    for (int y = 0; y < ours.Height(); ++y) {
      for (int x = 0; x < ours.Width(); ++x) {
        const std::uint8_t* sample = &ours.Row<std::uint8_t>(y)[std::size_t(x) * c.channels];
        // Widens ours to four samples: gray is repeated for green and blue, alpha is the last
        // channel (1 for gray, 3 for colour), and a picture without alpha counts as 255.
        const std::uint8_t ourRgba[4] = {
            sample[0], sample[ours.IsGray() ? 0 : 1], sample[ours.IsGray() ? 0 : 2],
            static_cast<std::uint8_t>(ours.HasAlpha() ? sample[c.channels - 1] : 255)};
        const std::uint8_t* their = &theirs[4 * (std::size_t(y) * ours.Width() + x)];
        std::uint8_t expected[4] = {their[0], their[1], their[2], their[3]};
        // Copying our own alpha takes it out of the comparison; for these cases only the channel
        // count checked above says whether alpha was kept.
        if (c.alpha == TAlphaCheck::ColourOnly) expected[3] = ourRgba[3];
        // Divides by alpha, rounding to the nearest: colour 20 at alpha 51 gives (5100 + 25) / 51
        // = 100. The random pixels may have colour above alpha, which no true premultiplied
        // picture has, so the result is capped: 100 at alpha 51 would be 500 and becomes 255.
        // Alpha 0 gives black.
        if (c.alpha == TAlphaCheck::Premultiplied)
          for (int i = 0; i < 3; ++i)
            expected[i] = their[3] == 0 ? 0
                                        : static_cast<std::uint8_t>(std::min(
                                              255, (their[i] * 255 + their[3] / 2) / their[3]));
        if (!std::equal(ourRgba, ourRgba + 4, expected) && differing++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << int(ourRgba[0]) << " "
                        << int(ourRgba[1]) << " " << int(ourRgba[2]) << " " << int(ourRgba[3])
                        << ", expected " << int(expected[0]) << " " << int(expected[1]) << " "
                        << int(expected[2]) << " " << int(expected[3]);
        }
      }
    }
  }
}

// Covers files laid out by another writer, where the fixtures above share one writer of their own.
TEST(Targa, ReadsWhatImageMagickWrites) {
  TempFolder folder;
  struct Made {
    const char* name;
    std::vector<std::string> options;
    int channels;
  };
  // The alpha expression i/w rises from 0 in the first column to 22/23 in the last, so alpha is
  // not 0 throughout and the reader has to keep it.
  const Made cases[] = {
      {"true colour", {}, 3},
      {"true colour, run-length", {"-compress", "RLE"}, 3},
      {"gray, run-length", {"-type", "Grayscale", "-compress", "RLE"}, 1},
      {"colour-mapped", {"-type", "Palette"}, 3},
      {"colour-mapped, run-length", {"-type", "Palette", "-compress", "RLE"}, 3},
      {"with alpha", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, 4},
  };
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed seed makes the plasma the same on each run. The options follow it because convert
    // applies them in order to the picture already made.
    std::vector<std::string> arguments = {"-size", "23x9", "-seed", "3", "plasma:fractal"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("made.tga");
    RunConvert(arguments);
    const TDeepPicture ours = Read(ReadFileBytes("made.tga"));
    ASSERT_EQ(ours.Channels(), c.channels);
    // Asks for just the channels ours has, so the two byte arrays can be compared whole without
    // widening.
    const Bytes theirs = DecodedByImageMagick("made.tga",
                                              c.channels == 1   ? "gray"
                                              : c.channels == 3 ? "rgb"
                                                                : "rgba",
                                              8);
    ASSERT_EQ(theirs.size(), ours.Bytes().size());
    EXPECT_TRUE(std::ranges::equal(theirs, ours.Bytes()));
  }
}

TEST(Targa, ReadsFromTheStreamsPosition) {
  // The footer's offsets count from the picture's first byte, which is the stream's position.
  const Bytes picture = WriteTga(WithAlphaType(Picture(2, 32, 0x28), 0));
  Bytes file(100, 0xEE);
  file.insert(file.end(), picture.begin(), picture.end());
  TMemoryStream stream(file);
  stream.Seek(100);
  const TDeepPicture read = Tga().read(stream);
  EXPECT_EQ(read.Channels(), 3);
  EXPECT_TRUE(std::ranges::equal(read.Bytes(), Read(picture).Bytes()));
}

TEST(Targa, RefusesWhatItCannotRead) {
  // Changes the description before it is written, for faults the writer has to lay out in the
  // file.
  const auto with = [](TgaFile file, auto change) {
    change(file);
    return WriteTga(file);
  };
  // Changes one byte of a finished file, for faults in the header alone. The bytes come in by
  // value, so `plain` stays whole for the next case. The offsets used are 1 for the map type, 2
  // for the image type, 12 to 15 for width and height (low byte first), 16 for the pixel depth and
  // 17 for the descriptor.
  const auto header = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const Bytes plain = WriteTga(Picture(2, 24, 0));
  struct Refusal {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  Bytes overrun = WriteTga(Picture(10, 24, 0, 35));  // one packet of 35 pixels
  // With no ID and no map, the first packet follows the 18-byte header. The top bit marks a run
  // and the low seven bits hold its length less one, so 35 stands for 36 pixels, one more than 7
  // by 5.
  overrun[18] = 0x80 | 35;                           // of 36
  // The messages are compared whole, so rewording one in the reader means changing it here. The
  // two index cases use a map of entries 5 to 8 and try 4 and 9, the nearest values outside on
  // each side.
  const Refusal cases[] = {
      {"no image", header(plain, 2, 0), "TGA error: the file holds no picture"},
      {"Huffman-compressed", header(plain, 2, 32),
       "TGA error: Huffman- and delta-compressed pictures (image type 32) are not read"},
      {"an unknown image type", header(plain, 2, 4), "TGA error: unknown image type 4"},
      {"an unknown colour map type", header(plain, 1, 2), "TGA error: unknown colour map type 2"},
      {"true colour of 8 bits", header(plain, 16, 8),
       "TGA error: true-colour pictures of 8 bits a pixel are not read"},
      {"gray of 24 bits", header(plain, 2, 3),
       "TGA error: gray pictures of 24 bits a pixel are not read"},
      {"indices of 24 bits", with(Mapped(1, 24, 0, 4), [](TgaFile& f) { f.pixelBits = 24; }),
       "TGA error: colour-mapped pictures of 24 bits a pixel are not read"},
      {"indices without a map",
       with(Mapped(1, 24, 0, 4),
            [](TgaFile& f) {
              // Clearing the entry size as well makes this a picture without a map. The case of an
              // empty map clears the bytes alone and keeps the entry size, and it expects another
              // message.
              f.mapEntryBits = 0;
              f.map.clear();
            }),
       "TGA error: a colour-mapped picture without a colour map"},
      {"map entries of 8 bits", with(Mapped(1, 8, 0, 4), [](TgaFile&) {}),
       "TGA error: colour map entries of 8 bits are not read"},
      {"an empty map", with(Mapped(1, 24, 0, 4), [](TgaFile& f) { f.map.clear(); }),
       "TGA error: an empty colour map"},
      {"an index below the map", with(Mapped(1, 24, 5, 4), [](TgaFile& f) { f.pixels[9] = 4; }),
       "TGA error: colour index 4 lies outside the colour map"},
      {"an index past the map", with(Mapped(1, 24, 5, 4), [](TgaFile& f) { f.pixels[0] = 9; }),
       "TGA error: colour index 9 lies outside the colour map"},
      {"interleaved rows", header(plain, 17, 0x40),
       "TGA error: interleaved rows (an early TGA layout) are not read"},
      {"no width", header(header(plain, 12, 0), 13, 0), "TGA error: a picture of no pixels"},
      {"a run-length packet past the picture", overrun,
       "TGA error: run-length data runs past the end of the picture"},
      // 4 GB by the header in a file of 123 bytes: refused as cut before the store is made.
      {"more pixels than the file has bytes",
       header(header(header(header(plain, 12, 0xFF), 13, 0xFF), 14, 0xFF), 15, 0xFF),
       "Stream read error"},
      {"more run-length pixels than the file has packets",
       header(
           header(header(header(WriteTga(Picture(10, 24, 0, 35)), 12, 0xFF), 13, 0xFF), 14, 0xFF),
           15, 0xFF),
       "Stream read error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeepReadFailure(Tga(), c.bytes), c.message);
  }
}

TEST(Targa, EveryCutOfAFileIsAReadError) {
  // Between them the files have run-length colour, run-length indices with a map, and plain 16-bit
  // pixels, so the cuts fall in the header, the map, the packets and the raw pixels.
  for (const TgaFile& file : {Picture(10, 32, 0x28, 3), Mapped(9, 24, 1, 30), Picture(2, 16, 1)}) {
    const Bytes bytes = WriteTga(file);
    // Shows first that the whole file reads, so that each failure below comes from the cut and not
    // from the file.
    ASSERT_NO_THROW(Read(bytes));
    // Starts from an empty file and stops one byte short of the whole. The exception type matters:
    // a cut must be reported as EReadError, not as a fault in the format.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE("cut at " + std::to_string(length));
      EXPECT_THROW(Read(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(length))), EReadError);
    }
  }
}

}  // namespace
