// Truevision TGA pictures, read only: an 18-byte header, an image ID (skipped), a colour map,
// then the pixels, flat or in run-length packets, rows from the bottom or from the top, each
// from the left or from the right. True colour of 15, 16, 24 and 32 bits, gray of 8 bits (and
// 16: gray and alpha), colour-mapped with 8- or 16-bit indices into a map of 15- to 32-bit
// entries. Read as they come from the stream into 8-bit samples, sRGB-encoded.
//
// Alpha: many programs write 32-bit TGA files whose fourth byte is 0 throughout, meaning no
// alpha, whatever the header's attribute bits say. So a TGA 2.0 file's extension area decides
// where it says what the alpha is (none, undefined, or alpha, straight or premultiplied);
// elsewhere a picture whose alpha is 0 everywhere is opaque, and any other alpha is kept. The
// attribute bit of 16-bit pixels is alpha only where the header gives the pixels an attribute
// bit: 15-bit colour is often written in 16 bits with that bit 0.
//
// Run-length packets may run on from one row into the next (TGA 1.0 files have them; TGA 2.0
// asks writers not to), but not past the picture.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "deep/DeepFormatEntries.h"
#include "deep/StreamCursor.h"
#include "formats/ByteCursor.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

namespace {

constexpr std::size_t kHeaderBytes = 18;
// The footer of a TGA 2.0 file: the offsets of the extension and developer areas, then the
// signature.
constexpr std::size_t kFooterBytes = 26;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";
// The extension area's size as TGA 2.0 gives it, and where in it the attribute type stands.
constexpr std::uint16_t kExtensionBytes = 495;
constexpr std::size_t kAttributeTypeAt = 494;
// A run-length packet covers at most this many pixels.
constexpr std::uint64_t kMaxPacketPixels = 128;

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic("TGA error: " + reason);
}

enum class TPixelKind { Gray, GrayAlpha, Bits15, Bits24, Bits32, Index };

// What the extension area says of the fourth channel.
enum class TAlphaType { Unsaid, None, Straight, Premultiplied };

struct TTargaHeader {
  int width = 0;
  int height = 0;
  bool runLength = false;
  TPixelKind kind = TPixelKind::Bits24;
  std::size_t pixelBytes = 0;
  bool alphaBit = false;  // 16-bit pixels' attribute bit is alpha
  bool topDown = false;
  bool rightToLeft = false;
  std::size_t idBytes = 0;
  bool hasMap = false;
  std::size_t mapFirst = 0;
  std::size_t mapLength = 0;
  int mapEntryBits = 0;
};

// The bytes of a pixel or a map entry of so many bits.
std::size_t BytesOf(int bits) {
  return std::size_t(bits + 7) / 8;
}

TTargaHeader ParseHeader(const std::array<std::uint8_t, kHeaderBytes>& bytes) {
  const TByteCursor cursor(bytes);
  TTargaHeader header;
  header.idBytes = bytes[0];
  const int mapType = bytes[1];
  const int imageType = bytes[2];
  header.mapFirst = cursor.u16leAt(3);
  header.mapLength = cursor.u16leAt(5);
  header.mapEntryBits = bytes[7];
  header.width = cursor.u16leAt(12);
  header.height = cursor.u16leAt(14);
  const int pixelBits = bytes[16];
  const int descriptor = bytes[17];

  if (mapType > 1) Fail("unknown colour map type " + std::to_string(mapType));
  header.hasMap = mapType == 1;
  if (imageType == 0) Fail("the file holds no picture");
  if (imageType == 32 || imageType == 33)
    Fail("Huffman- and delta-compressed pictures (image type " + std::to_string(imageType) +
         ") are not read");
  const int baseType = imageType & ~8;
  if (baseType < 1 || baseType > 3) Fail("unknown image type " + std::to_string(imageType));
  header.runLength = (imageType & 8) != 0;
  if ((descriptor & 0xC0) != 0) Fail("interleaved rows (an early TGA layout) are not read");
  header.topDown = (descriptor & 0x20) != 0;
  header.rightToLeft = (descriptor & 0x10) != 0;
  const int attributeBits = descriptor & 0x0F;

  const auto depthFails = [&](const char* what) {
    Fail(std::string(what) + " of " + std::to_string(pixelBits) + " bits a pixel are not read");
  };
  switch (baseType) {
    case 1:
      if (!header.hasMap) Fail("a colour-mapped picture without a colour map");
      if (pixelBits != 8 && pixelBits != 16) depthFails("colour-mapped pictures");
      header.kind = TPixelKind::Index;
      break;
    case 2:
      if (pixelBits == 15 || pixelBits == 16) {
        header.kind = TPixelKind::Bits15;
        header.alphaBit = pixelBits == 16 && attributeBits > 0;
      } else if (pixelBits == 24) {
        header.kind = TPixelKind::Bits24;
      } else if (pixelBits == 32) {
        header.kind = TPixelKind::Bits32;
      } else {
        depthFails("true-colour pictures");
      }
      break;
    default:
      if (pixelBits == 8) {
        header.kind = TPixelKind::Gray;
      } else if (pixelBits == 16) {
        header.kind = TPixelKind::GrayAlpha;
      } else {
        depthFails("gray pictures");
      }
      break;
  }
  header.pixelBytes = BytesOf(pixelBits);
  // Only a map that the pixels index needs to be read; any other is skipped.
  if (header.kind == TPixelKind::Index) {
    const int bits = header.mapEntryBits;
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32)
      Fail("colour map entries of " + std::to_string(bits) + " bits are not read");
    if (header.mapLength == 0) Fail("an empty colour map");
    header.alphaBit = bits == 16 && attributeBits > 0;
  }
  if (header.width == 0 || header.height == 0) Fail("a picture of no pixels");
  return header;
}

// 5 bits to 8, rounded: as 31 is to 255.
std::uint8_t Widened(unsigned fiveBits) {
  return static_cast<std::uint8_t>((fiveBits * 255 + 15) / 31);
}

// A pixel of 15 or 16 bits, little-endian, as red, green, blue and alpha.
void Decode16(const std::uint8_t* bytes, bool alphaBit, std::uint8_t* rgba) {
  const unsigned value = unsigned(bytes[0]) | unsigned(bytes[1]) << 8;
  rgba[0] = Widened((value >> 10) & 31);
  rgba[1] = Widened((value >> 5) & 31);
  rgba[2] = Widened(value & 31);
  rgba[3] = alphaBit ? ((value & 0x8000) != 0 ? 255 : 0) : 255;
}

// A true-colour pixel or map entry of 15 to 32 bits (stored blue, green, red, alpha) as red,
// green, blue and alpha.
void DecodeColour(const std::uint8_t* bytes, int bits, bool alphaBit, std::uint8_t* rgba) {
  if (bits <= 16) {
    Decode16(bytes, alphaBit, rgba);
    return;
  }
  rgba[0] = bytes[2];
  rgba[1] = bytes[1];
  rgba[2] = bytes[0];
  rgba[3] = bits == 32 ? bytes[3] : 255;
}

// Where a file's pixels go and how each becomes samples.
class TPixelWriter {
 public:
  TPixelWriter(const TTargaHeader& header, std::vector<std::uint8_t> map, TDeepPicture& picture)
      : header_(header), map_(std::move(map)), picture_(picture) {}

  // Stores the next pixel of the file, given its bytes.
  void Put(const std::uint8_t* bytes) {
    std::uint8_t* out = picture_.Bytes().data() + Offset();
    const int channels = picture_.Channels();
    switch (header_.kind) {
      case TPixelKind::Gray:
        out[0] = bytes[0];
        break;
      case TPixelKind::GrayAlpha:
        out[0] = bytes[0];
        out[1] = bytes[1];
        break;
      case TPixelKind::Index: {
        std::size_t index = bytes[0];
        if (header_.pixelBytes == 2) index |= std::size_t{bytes[1]} << 8;
        if (index < header_.mapFirst || index - header_.mapFirst >= header_.mapLength)
          Fail("colour index " + std::to_string(index) + " lies outside the colour map");
        std::memcpy(out, map_.data() + 4 * (index - header_.mapFirst), std::size_t(channels));
        break;
      }
      default: {
        std::uint8_t rgba[4];
        DecodeColour(bytes, header_.kind == TPixelKind::Bits15 ? 16 : int(8 * header_.pixelBytes),
                     header_.alphaBit, rgba);
        std::memcpy(out, rgba, std::size_t(channels));
        break;
      }
    }
    Advance();
  }
  bool Done() const { return row_ == header_.height; }
  std::uint64_t PixelsLeft() const {
    return std::uint64_t(header_.height - row_) * std::uint64_t(header_.width) -
           std::uint64_t(column_);
  }

 private:
  std::size_t Offset() const {
    const int y = header_.topDown ? row_ : header_.height - 1 - row_;
    const int x = header_.rightToLeft ? header_.width - 1 - column_ : column_;
    return (std::size_t(y) * std::size_t(header_.width) + std::size_t(x)) *
           std::size_t(picture_.Channels());
  }
  void Advance() {
    if (++column_ == header_.width) {
      column_ = 0;
      ++row_;
    }
  }

  const TTargaHeader& header_;
  const std::vector<std::uint8_t> map_;  // four bytes an entry: red, green, blue, alpha
  TDeepPicture& picture_;
  int row_ = 0;  // in the file's order
  int column_ = 0;
};

// What a TGA 2.0 file's extension area says of the alpha, from the footer at the stream's end;
// Unsaid for a file without one.
TAlphaType ExtensionAlphaType(const TStream& file, std::uint64_t start) {
  const std::uint64_t size = file.Size();
  if (size < start + kHeaderBytes + kFooterBytes) return TAlphaType::Unsaid;
  std::array<std::uint8_t, kFooterBytes> footer{};
  if (file.ReadAt(size - kFooterBytes, footer.data(), footer.size()) != footer.size() ||
      std::memcmp(footer.data() + 8, kFooterSignature, sizeof kFooterSignature) != 0)
    return TAlphaType::Unsaid;
  const std::uint32_t offset = TByteCursor(footer).u32leAt(0);
  if (offset == 0 || offset > size - start || size - start - offset < kExtensionBytes)
    return TAlphaType::Unsaid;
  std::array<std::uint8_t, kExtensionBytes> extension{};
  if (file.ReadAt(start + offset, extension.data(), extension.size()) != extension.size() ||
      TByteCursor(extension).u16leAt(0) != kExtensionBytes)
    return TAlphaType::Unsaid;
  switch (extension[kAttributeTypeAt]) {
    case 0:  // no alpha
    case 1:  // undefined data, to be ignored
    case 2:  // undefined data, to be kept
      return TAlphaType::None;
    case 3:
      return TAlphaType::Straight;
    case 4:
      return TAlphaType::Premultiplied;
    default:
      return TAlphaType::Unsaid;
  }
}

// The picture without its last channel.
TDeepPicture WithoutAlpha(const TDeepPicture& picture) {
  const int channels = picture.Channels() - 1;
  TDeepPicture opaque(picture.Width(), picture.Height(), channels, TSampleDepth::Bits8);
  for (int y = 0; y < picture.Height(); ++y) {
    const std::span<const std::uint8_t> in = picture.Row<std::uint8_t>(y);
    const std::span<std::uint8_t> out = opaque.Row<std::uint8_t>(y);
    for (std::size_t x = 0; x < std::size_t(picture.Width()); ++x)
      std::memcpy(&out[x * channels], &in[x * (channels + 1)], std::size_t(channels));
  }
  return opaque;
}

bool AlphaIsZeroThroughout(const TDeepPicture& picture) {
  const std::span<const std::uint8_t> samples = picture.Bytes();
  const std::size_t channels = std::size_t(picture.Channels());
  for (std::size_t at = channels - 1; at < samples.size(); at += channels)
    if (samples[at] != 0) return false;
  return true;
}

// Colour divided by its alpha (rounded, at most full); colour under alpha 0 is black.
void Unpremultiply(TDeepPicture& picture) {
  const std::span<std::uint8_t> samples = picture.Bytes();
  const std::size_t channels = std::size_t(picture.Channels());
  for (std::size_t at = 0; at < samples.size(); at += channels) {
    const unsigned alpha = samples[at + channels - 1];
    for (std::size_t c = 0; c + 1 < channels; ++c) {
      const unsigned colour = samples[at + c];
      samples[at + c] =
          alpha == 0
              ? 0
              : static_cast<std::uint8_t>(std::min(255u, (colour * 255 + alpha / 2) / alpha));
    }
  }
}

TDeepPicture ReadTga(TStream& file) {
  const std::uint64_t start = file.Position();
  TStreamCursor in(file);
  std::array<std::uint8_t, kHeaderBytes> headerBytes{};
  in.Read(headerBytes);
  const TTargaHeader header = ParseHeader(headerBytes);
  in.Skip(header.idBytes);

  // The map as red, green, blue and alpha, whether the pixels index it or not (a true-colour
  // picture's map is skipped).
  std::vector<std::uint8_t> map;
  bool mapHasAlpha = false;
  if (header.hasMap) {
    const std::size_t entryBytes = BytesOf(header.mapEntryBits);
    if (header.kind != TPixelKind::Index) {
      in.Skip(std::uint64_t(header.mapLength) * entryBytes);
    } else {
      std::vector<std::uint8_t> entries(header.mapLength * entryBytes);
      in.Read(entries);
      map.resize(4 * header.mapLength);
      for (std::size_t entry = 0; entry < header.mapLength; ++entry)
        DecodeColour(entries.data() + entry * entryBytes, header.mapEntryBits, header.alphaBit,
                     map.data() + 4 * entry);
      mapHasAlpha = header.mapEntryBits == 32 || header.alphaBit;
    }
  }

  const bool alpha = header.kind == TPixelKind::GrayAlpha || header.kind == TPixelKind::Bits32 ||
                     (header.kind == TPixelKind::Bits15 && header.alphaBit) || mapHasAlpha;
  const bool gray = header.kind == TPixelKind::Gray || header.kind == TPixelKind::GrayAlpha;
  const int channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
  if (!DeepPictureFits(header.width, header.height, channels, TSampleDepth::Bits8))
    throw EOutOfResources();
  // A file too short for its pixels is cut: flat pixels take their bytes, and run-length ones
  // a packet of a header byte and a pixel for every 128 at the most.
  const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  const std::uint64_t leastBytes = header.runLength ? (pixels + kMaxPacketPixels - 1) /
                                                          kMaxPacketPixels * (1 + header.pixelBytes)
                                                    : pixels * header.pixelBytes;
  if (in.Remaining() < leastBytes) throw EReadError(kStreamReadError);

  TDeepPicture picture(header.width, header.height, channels, TSampleDepth::Bits8);
  TPixelWriter writer(header, std::move(map), picture);
  std::uint8_t pixel[4] = {};
  const std::span<std::uint8_t> pixelBytes(pixel, header.pixelBytes);
  if (!header.runLength) {
    // A row at a time from the stream.
    std::vector<std::uint8_t> row(std::size_t(header.width) * header.pixelBytes);
    for (int y = 0; y < header.height; ++y) {
      in.Read(row);
      for (std::size_t at = 0; at < row.size(); at += header.pixelBytes) writer.Put(&row[at]);
    }
  } else {
    while (!writer.Done()) {
      const std::uint8_t packet = in.u8();
      const std::uint64_t count = (packet & 0x7F) + 1;
      if (count > writer.PixelsLeft()) Fail("run-length data runs past the end of the picture");
      if ((packet & 0x80) != 0) {
        in.Read(pixelBytes);
        for (std::uint64_t copy = 0; copy < count; ++copy) writer.Put(pixel);
      } else {
        for (std::uint64_t copy = 0; copy < count; ++copy) {
          in.Read(pixelBytes);
          writer.Put(pixel);
        }
      }
    }
  }

  if (!alpha) return picture;
  switch (ExtensionAlphaType(file, start)) {
    case TAlphaType::None:
      return WithoutAlpha(picture);
    case TAlphaType::Premultiplied:
      Unpremultiply(picture);
      return picture;
    case TAlphaType::Straight:
      return picture;
    case TAlphaType::Unsaid:
      break;
  }
  if (AlphaIsZeroThroughout(picture)) return WithoutAlpha(picture);
  return picture;
}

}  // namespace

TDeepFormat TargaFormat() {
  TDeepFormat format;
  format.name = "tga";
  format.extensions = {"tga"};
  format.read = ReadTga;
  format.depths = {TSampleDepth::Bits8};
  format.holdsAlpha = true;
  format.holdsGray = true;
  return format;
}
