// PNG files of 16 bits a sample or with alpha, both ways. They are read by the decoder that the
// 8-bit picture uses (formats/PngDecoder.h), keeping every sample as the file has it: 16-bit
// samples stay 16-bit, alpha is kept, a palette's tRNS alphas and a transparent colour become an
// alpha channel. They are written by the encoder of the 8-bit panoramas, in pieces on many
// threads (PngEncoder.h).

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "deep/DeepFormatEntries.h"
#include "formats/PngDecoder.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/PngEncoder.h"

namespace {

// The channels of the deep picture: the file's, with alpha added for a tRNS chunk.
int DeepChannels(const TPngHeader& header) {
  switch (header.colour) {
    case TPngColour::Gray:
      return header.transparentColour ? 2 : 1;
    case TPngColour::GrayAlpha:
      return 2;
    case TPngColour::Rgb:
      return header.transparentColour ? 4 : 3;
    case TPngColour::Rgba:
      return 4;
    case TPngColour::Palette:
      return header.paletteAlpha ? 4 : 3;
  }
  return 3;
}

// Pixel `pixel` of a row of the file into `out` (DeepChannels samples of the picture's depth):
// samples of fewer than 8 bits scaled to 255, palette indices their entries (black and opaque
// past the palette's end), the transparent colour's pixels of alpha 0 and the others opaque.
template <class T>
void PutPixel(const TPngHeader& header, std::span<const std::uint8_t> samples, std::size_t pixel,
              T* out) {
  const int depth = header.bitDepth;
  const unsigned full = depth == 16 ? 0xFFFF : 0xFF;
  if (header.colour == TPngColour::Palette) {
    const auto& entry = header.palette[PackedSample(samples, pixel, depth)];
    for (std::size_t channel = 0; channel < (header.paletteAlpha ? 4u : 3u); ++channel) {
      out[channel] = entry[channel];
    }
    return;
  }
  const std::size_t channels = static_cast<std::size_t>(header.Channels());
  bool keyed = header.transparentColour.has_value();
  for (std::size_t channel = 0; channel < channels; ++channel) {
    const unsigned sample = PackedSample(samples, pixel * channels + channel, depth);
    if (keyed) keyed = sample == (*header.transparentColour)[channel];
    out[channel] = static_cast<T>(depth >= 8 ? sample : sample * 255 / ((1u << depth) - 1));
  }
  if (header.transparentColour) out[channels] = static_cast<T>(keyed ? 0 : full);
}

TDeepPicture ReadPng(TStream& file) {
  TPngDecoder decoder(file);
  const TPngHeader& header = decoder.Header();
  const int channels = DeepChannels(header);
  const TSampleDepth depth = header.bitDepth == 16 ? TSampleDepth::Bits16 : TSampleDepth::Bits8;
  if (!DeepPictureFits(header.width, header.height, channels, depth)) throw EOutOfResources();
  TDeepPicture picture(header.width, header.height, channels, depth, TTransfer::Srgb);
  // Samples of 8 and 16 bits that the picture keeps as they are, whole rows of them.
  const bool asTheyAre =
      header.bitDepth >= 8 && header.colour != TPngColour::Palette && !header.transparentColour;
  const auto put = [&]<class T>(const TPngScanline& scanline) {
    const std::span<T> row = picture.Row<T>(scanline.y);
    if (asTheyAre && scanline.step == 1) {
      const std::span<const std::uint8_t> samples = scanline.samples;
      if constexpr (sizeof(T) == 2) {
        for (std::size_t index = 0; index < row.size(); ++index) {
          row[index] = static_cast<T>((samples[2 * index] << 8) | samples[2 * index + 1]);
        }
      } else {
        std::copy_n(samples.begin(), row.size(), row.begin());
      }
      return;
    }
    for (int pixel = 0; pixel < scanline.pixels; ++pixel) {
      const std::size_t x = static_cast<std::size_t>(scanline.firstColumn + pixel * scanline.step);
      PutPixel(header, scanline.samples, static_cast<std::size_t>(pixel),
               &row[x * static_cast<std::size_t>(channels)]);
    }
  };
  decoder.Decode([&](const TPngScanline& scanline) {
    if (depth == TSampleDepth::Bits16) {
      put.operator()<std::uint16_t>(scanline);
    } else {
      put.operator()<std::uint8_t>(scanline);
    }
  });
  return picture;
}

void WritePng(const TDeepPicture& picture, const TDeepWriteOptions& options,
              const TByteSink& sink) {
  const TSampleDepth depth = picture.Depth();
  if (depth != TSampleDepth::Bits8 && depth != TSampleDepth::Bits16) {
    throw std::invalid_argument("PNG holds samples of 8 and 16 bits, not " +
                                std::string(DepthName(depth)));
  }
  TPngRows rows;
  rows.width = picture.Width();
  rows.height = picture.Height();
  rows.channels = picture.Channels();
  rows.bitDepth = depth == TSampleDepth::Bits16 ? 16 : 8;
  rows.row = [&picture, depth](int y, std::uint8_t* bytes) {
    if (depth == TSampleDepth::Bits8) {
      const std::span<const std::uint8_t> samples = picture.Row<std::uint8_t>(y);
      std::copy(samples.begin(), samples.end(), bytes);
      return;
    }
    for (const std::uint16_t sample : picture.Row<std::uint16_t>(y)) {
      *bytes++ = static_cast<std::uint8_t>(sample >> 8);
      *bytes++ = static_cast<std::uint8_t>(sample);
    }
  };
  std::vector<TPngChunk> chunks;
  if (!options.xmp.empty()) chunks.push_back(XmpPngChunk(options.xmp));
  EncodePngRowsInPieces(rows, options.threads > 0 ? options.threads : MachineThreads(), chunks,
                        sink, kPngPieceBytes, options.memoryAllowance, options.rowsRead,
                        options.pngLevel > 0 ? options.pngLevel : kPngDefaultLevel);
}

}  // namespace

TDeepFormat PngDeepFormat() {
  TDeepFormat format;
  format.name = "png";
  format.extensions = {"png"};
  format.matches = PngHeadHasDepthOrAlpha;
  format.read = ReadPng;
  format.write = WritePng;
  format.depths = {TSampleDepth::Bits8, TSampleDepth::Bits16};
  format.holdsAlpha = true;
  format.holdsGray = true;
  return format;
}
