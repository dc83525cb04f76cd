/*
 * Makes PNG files in memory, either whole through libpng from a recipe or chunk by chunk with
 * zlib, and decodes files through libpng for comparison. A recipe's samples are packed into rows,
 * and the library's output is gathered in a byte vector; decoding goes the other way and ends in
 * one number for each sample. libpng reports failure by a jump, so the calls that read or write
 * sit in functions that set the jump's target and return false. A file can also be split into
 * chunks, changed and put together again, with its checksums kept or computed anew.
 */
#include "PngFixtures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>
#include <string>

namespace png_fixtures {

namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto& file = *static_cast<Bytes*>(png_get_io_ptr(png));
  file.insert(file.end(), data, data + length);
}

bool WriteWithLibrary(png_structp png, png_infop info, const PngRecipe* recipe, Bytes* file,
                      png_bytepp rows) {
  // libpng jumps back here on an error, so a recipe that it refuses gives false and WritePng
  // throws.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, file, Append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(recipe->width),
               static_cast<png_uint_32>(recipe->height), recipe->bitDepth, recipe->colourType,
               recipe->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& entry : recipe->palette) palette.push_back({entry[0], entry[1], entry[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 colour{};
  if (recipe->transparentColour) {
    colour.gray = (*recipe->transparentColour)[0];
    colour.red = (*recipe->transparentColour)[0];
    colour.green = (*recipe->transparentColour)[1];
    colour.blue = (*recipe->transparentColour)[2];
  }
  if (!recipe->transparency.empty() || recipe->transparentColour) {
    // With a palette, the alphas belong to its first entries, and entries past the end of the list
    // stay opaque. With a transparent colour the list may be empty, and the colour alone counts.
    png_set_tRNS(png, info, recipe->transparency.empty() ? nullptr : recipe->transparency.data(),
                 static_cast<int>(recipe->transparency.size()),
                 recipe->transparentColour ? &colour : nullptr);
  }
  std::string keyword(recipe->textKeyword);
  std::string text(recipe->text);
  png_text entry{};
  if (!keyword.empty()) {
    entry.compression = PNG_ITXT_COMPRESSION_NONE;
    entry.key = keyword.data();
    entry.text = text.data();
    entry.itxt_length = text.size();
    png_set_text(png, info, &entry, 1);
  }
  png_write_info(png, info);
  // For an interlaced picture libpng makes the seven passes itself from the same full rows.
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

void PutBigEndian32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The checksum covers the type and the data, not the length field. Four bytes of `type` are read
// whatever its length, so it must have that many.
std::uint32_t ChecksumOf(std::string_view type, std::span<const std::uint8_t> data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib takes a null buffer for a request of the initial value.
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
  return static_cast<std::uint32_t>(crc);
}

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto& file = *static_cast<MemoryFile*>(png_get_io_ptr(png));
  // `at` never passes the size, so the subtraction cannot wrap. png_error does not return: it ends
  // in KeepMessage.
  if (file.bytes.size() - file.at < length) png_error(png, "file ends early");
  std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(file.at), length, data);
  file.at += length;
}

// An error handler of libpng must not return, so once the message is in the string given at
// creation this jumps to the latest setjmp.
void KeepMessage(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// The header, with every sample to be kept: nothing with a destructor lives between the setjmp
// and the library's longjmp.
bool ReadLibraryHeader(png_structp png, png_infop info, MemoryFile* file, LibraryDecoded* decoded,
                       std::size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, file, ReadFromMemory);
  png_read_info(png, info);
  // Palette entries become RGB, gray below 8 bits becomes 8, and transparency becomes alpha, while
  // 16-bit samples stay so. The fields are read after png_read_update_info and describe this form:
  // a 4-bit palette picture with transparency reports 4 channels of 8 bits.
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  decoded->width = static_cast<int>(png_get_image_width(png, info));
  decoded->height = static_cast<int>(png_get_image_height(png, info));
  decoded->channels = png_get_channels(png, info);
  decoded->bitDepth = png_get_bit_depth(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadLibraryRows(png_structp png, png_bytepp rows) {
  // The target set in ReadLibraryHeader ended with that function's return, so reading the rows
  // needs its own.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  // Reads on to the end chunk, so a file that stops right after its image data fails too.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

LibraryDecoded DecodeWithLibpng(std::span<const std::uint8_t> file) {
  LibraryDecoded decoded;
  MemoryFile memory{file};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoded.failure, KeepMessage, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  std::size_t rowBytes = 0;
  // The rows live here, outside the functions that a jump leaves, so they are freed after a
  // failure as well.
  std::vector<Bytes> rows;
  std::vector<png_bytep> pointers;
  bool read = ReadLibraryHeader(png, info, &memory, &decoded, &rowBytes);
  if (read) {
    rows.assign(static_cast<std::size_t>(decoded.height), Bytes(rowBytes));
    for (Bytes& row : rows) pointers.push_back(row.data());
    read = ReadLibraryRows(png, pointers.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) {
    if (decoded.failure.empty()) decoded.failure = "refused";
    return decoded;
  }
  // The expansion leaves 8 or 16 bits, so this is 1 or 2; as the step of the inner loop it must
  // not be 0.
  const std::size_t sampleBytes = static_cast<std::size_t>(decoded.bitDepth) / 8;
  for (const Bytes& row : rows) {
    for (std::size_t at = 0; at < rowBytes; at += sampleBytes) {
      decoded.samples.push_back(
          sampleBytes == 2 ? static_cast<std::uint16_t>((row[at] << 8) | row[at + 1]) : row[at]);
    }
  }
  return decoded;
}

int ChannelsOf(int colourType) {
  switch (colourType) {
    case kGray:
    case kPalette:
      return 1;
    case kGrayAlpha:
      return 2;
    case kRgb:
      return 3;
    default:
      return 4;
  }
}

// The unsigned product wraps at 2^32. At (1, 0) in channel 0 it is 500282233, which shifted by 7
// is 3908454; its low 8 bits give 102, its low 4 bits 6.
unsigned NoisySample(int x, int y, int channel, int bitDepth) {
  const unsigned noise =
      static_cast<unsigned>((x * 73 + y * 151 + channel * 89) * 2654435761u >> 7);
  return noise & (bitDepth == 16 ? 0xFFFFu : (1u << bitDepth) - 1);
}

std::array<std::uint16_t, 3> NoisyColour(int x, int y, int bitDepth) {
  return {static_cast<std::uint16_t>(NoisySample(x, y, 0, bitDepth)),
          static_cast<std::uint16_t>(NoisySample(x, y, 1, bitDepth)),
          static_cast<std::uint16_t>(NoisySample(x, y, 2, bitDepth))};
}

PngRecipe NoisyPng(int width, int height, int colourType, int bitDepth, bool interlaced) {
  PngRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colourType = colourType;
  recipe.bitDepth = bitDepth;
  recipe.interlaced = interlaced;
  recipe.sample = [bitDepth](int x, int y, int channel) {
    return NoisySample(x, y, channel, bitDepth);
  };
  if (colourType == kPalette) {
    // There is an entry for each index that the samples can take. The casts wrap: index 60 gives
    // 300, kept as 44, then 195 and 181.
    for (int index = 0; index < (1 << bitDepth); ++index) {
      recipe.palette.push_back({static_cast<std::uint8_t>(index * 5),
                                static_cast<std::uint8_t>(255 - index),
                                static_cast<std::uint8_t>(index * 3 + 1)});
    }
  }
  return recipe;
}

Bytes WritePng(const PngRecipe& recipe) {
  const int channels = ChannelsOf(recipe.colourType);
  const int bitsPerPixel = channels * recipe.bitDepth;
  const std::size_t rowBytes = (static_cast<std::size_t>(recipe.width) * bitsPerPixel + 7) / 8;
  std::vector<Bytes> rows(static_cast<std::size_t>(recipe.height), Bytes(rowBytes, 0));
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      for (int channel = 0; channel < channels; ++channel) {
        // Below 16 bits a value wider than the bit depth would spill into neighbouring samples, so
        // `sample` has to stay under 2 to the power of the depth.
        const unsigned value = recipe.sample(x, y, channel);
        // A 2-bit gray sample at x = 3 starts at bit 6, so it goes into byte 0 shifted by 8 - 2 -
        // 6 = 0. Small samples are or-ed in, which needs rows that start as zeros.
        const std::size_t bit = (static_cast<std::size_t>(x) * channels + channel) *
                                static_cast<std::size_t>(recipe.bitDepth);
        Bytes& row = rows[static_cast<std::size_t>(y)];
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
  // Destroyed before the check, so that the library's structures are freed on the way to the throw
  // too.
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("libpng could not write the recipe");
  return file;
}

// Width and height stand at 16 and 20, after the 8-byte signature and the first chunk's length and
// type, none of which is checked. The product of two 32-bit numbers fits in 64 bits, so it cannot
// wrap.
std::optional<std::uint64_t> DeclaredPngPixels(std::span<const std::uint8_t> file) {
  if (file.size() < 24) return std::nullopt;
  const auto bigEndian = [&](std::size_t at) {
    return (std::uint64_t{file[at]} << 24) | (std::uint64_t{file[at + 1]} << 16) |
           (std::uint64_t{file[at + 2]} << 8) | std::uint64_t{file[at + 3]};
  };
  return bigEndian(16) * bigEndian(20);
}

Bytes PngSignature() {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

// A given checksum is written as it is, right or wrong; without one it is computed. The 12 bytes
// beyond the data are length, type and checksum, and the length field counts the data alone.
Bytes PngChunk(std::string_view type, std::span<const std::uint8_t> data,
               std::optional<std::uint32_t> checksum) {
  Bytes chunk;
  chunk.reserve(data.size() + 12);
  PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  PutBigEndian32(chunk, checksum.value_or(ChecksumOf(type, data)));
  return chunk;
}

Bytes PngHeaderChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                     int interlace) {
  Bytes data;
  PutBigEndian32(data, width);
  PutBigEndian32(data, height);
  data.push_back(static_cast<std::uint8_t>(bitDepth));
  data.push_back(static_cast<std::uint8_t>(colourType));
  data.push_back(0);
  data.push_back(0);
  data.push_back(static_cast<std::uint8_t>(interlace));
  return PngChunk("IHDR", data);
}

Bytes Deflated(std::span<const std::uint8_t> raw) {
  // compressBound gives room for the worst case; compress2 then replaces the size by the one it
  // used.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib could not deflate");
  }
  deflated.resize(size);
  return deflated;
}

Bytes Joined(std::initializer_list<Bytes> pieces) {
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

// Steps over the signature and then from chunk to chunk, stopping at the first that does not fit
// in what is left, so a cut file gives its whole chunks. Checksums are kept as stored, not
// verified.
std::vector<Chunk> ChunksOf(std::span<const std::uint8_t> file) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  const auto bigEndian = [&](std::size_t offset) {
    return (std::uint32_t{file[offset]} << 24) | (std::uint32_t{file[offset + 1]} << 16) |
           (std::uint32_t{file[offset + 2]} << 8) | std::uint32_t{file[offset + 3]};
  };
  while (at + 12 <= file.size()) {
    const std::uint32_t length = bigEndian(at);
    if (at + 12 + length > file.size()) break;
    Chunk chunk;
    chunk.type.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunk.checksum = bigEndian(at + 8 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Each checksum is written as the chunk holds it, so a chunk whose data was changed needs Checked
// first to get a matching one.
Bytes FileOf(const std::vector<Chunk>& chunks) {
  Bytes file = PngSignature();
  for (const Chunk& chunk : chunks) {
    const Bytes bytes = PngChunk(chunk.type, chunk.data, chunk.checksum);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

Chunk Checked(Chunk chunk) {
  chunk.checksum = ChecksumOf(chunk.type, chunk.data);
  return chunk;
}

}  // namespace png_fixtures
