#pragma once

// The one decoder of PNG files under the 8-bit picture (TPngImage), its row reader and the deep
// format: the chunks read and checked in the order and with the words of libpng, the image data
// inflated by zlib and unfiltered here. Inflating is the slow half and cannot be shared out, so
// it runs on a helper thread a few blocks ahead of the calling thread, which unfilters the rows
// and hands them over as they complete: the stream is read as the decoding goes, in pieces of at
// most kPngReadPiece bytes, up to the end of the IEND chunk and not beyond.
//
// Failures: EReadError "Stream read error" for a file that ends early, EInvalidGraphic
// "PNG error: <what>" for anything else that is wrong with it (the words libpng uses for the
// same fault: "Not a PNG file", "IHDR: CRC error", "Not enough image data", "IDAT: <zlib's
// message>", "bad adaptive filter value"). Ancillary chunks are skipped unread, their checksums
// too; the only ones read are tRNS, which the deep road needs, and IHDR, PLTE, IDAT and IEND.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class TStream;

inline constexpr std::size_t kPngReadPiece = std::size_t{32} << 10;

// The PNG colour types.
enum class TPngColour : std::uint8_t {
  Gray = 0,
  Rgb = 2,
  Palette = 3,
  GrayAlpha = 4,
  Rgba = 6,
};

struct TPngHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 8;  // bits a sample: 1, 2, 4, 8 or 16
  TPngColour colour = TPngColour::Rgb;
  bool interlaced = false;
  // Red, green, blue and alpha of each palette index; those past the file's entries are black,
  // and every alpha is 255 but those that a tRNS chunk gives.
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
  int paletteEntries = 0;
  bool paletteAlpha = false;
  // A gray or RGB picture's tRNS chunk: its one transparent colour (gray alone, or red, green,
  // blue), masked to the bit depth as libpng compares it.
  std::optional<std::array<std::uint16_t, 3>> transparentColour;

  // Samples a pixel in the file: 1 to 4.
  int Channels() const;
  // Whether the picture has alpha of any kind: a channel, palette alphas or a transparent colour.
  bool HasAlpha() const;
  // Bytes of one unfiltered row of `pixels` pixels.
  std::uint64_t RowBytes(std::uint64_t pixels) const;
};

// One unfiltered row of the image data: `pixels` pixels of the file's own samples, packed as the
// file packs them (samples of fewer than 8 bits from each byte's high bits, 16-bit samples
// big-endian), which are the pixels firstColumn, firstColumn + step, ... of picture row y.
// Without interlacing each is a whole picture row; interlaced, a row of one of the seven passes.
struct TPngScanline {
  int y = 0;
  int firstColumn = 0;
  int step = 1;
  int pixels = 0;
  std::span<const std::uint8_t> samples;
};

using TPngScanlineVisitor = std::function<void(const TPngScanline& scanline)>;

// Sample `index` of a row of samples of `depth` bits.
inline unsigned PackedSample(std::span<const std::uint8_t> samples, std::size_t index, int depth) {
  if (depth == 16) return (unsigned{samples[index * 2]} << 8) | samples[index * 2 + 1];
  if (depth == 8) return samples[index];
  const std::size_t bit = index * static_cast<std::size_t>(depth);
  return (samples[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1u << depth) - 1);
}

class TPngDecoder {
 public:
  // Reads the signature and every chunk before the image data from the stream's position,
  // failing as described above. The stream must outlive the decoder.
  explicit TPngDecoder(TStream& stream);
  ~TPngDecoder();
  TPngDecoder(const TPngDecoder&) = delete;
  TPngDecoder& operator=(const TPngDecoder&) = delete;

  const TPngHeader& Header() const;

  // Decodes the image data, handing every row to `visit` in the file's order, on the calling
  // thread, then reads the chunks after it through IEND. The inflating runs on a helper thread
  // where MachineThreads() allows one and it starts. A failure of the file, or of `visit`, is
  // raised once every row before it has been handed over; the rows of the inflated block in which
  // the file fails may be left out. Called once.
  void Decode(const TPngScanlineVisitor& visit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the first bytes of a file (any number) are a PNG file's that begins with a header of
// 16-bit samples or an alpha channel, or with a tRNS chunk before the image data.
bool PngHeadHasDepthOrAlpha(std::span<const std::uint8_t> head);
