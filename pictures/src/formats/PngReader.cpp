/*
 * Turns PNG data into 24-bit blue, green, red pixels along two roads that share TPngDecoder and
 * ToBgr. The picture class decodes into a bitmap of its own and hands it to bitmap_ once decoding
 * has finished; the row reader holds a single row and passes it to a visitor while the file is
 * being read. On both roads constructing the decoder reads the header, the size is then checked
 * against what a 24-bit store can hold, and Decode comes last.
 */
#include "pictures/PngReader.h"

#include <algorithm>
#include <span>
#include <vector>

#include "formats/PngDecoder.h"
#include "pictures/Errors.h"
#include "pictures/PictureFormats.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"

namespace {

// A 16-bit sample rounded to the nearest 8-bit one.
std::uint8_t To8(unsigned sample) {
  // Half the divisor is added before dividing: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
  // 65535 = 1 and 65535 gives 255.
  return static_cast<std::uint8_t>((sample * 255 + 32767) / 65535);
}

// Pixels [first, first + count) of a row of the file as 8-bit blue, green, red: 16-bit samples
// rounded to 8 bits, samples of fewer bits scaled to 255, gray made three equal samples, palette
// indices their entries (black past the palette's end), alpha left out.
void ToBgr(const TPngHeader& header, std::span<const std::uint8_t> samples, int first, int count,
           std::uint8_t* bgr) {
  const std::size_t channels = static_cast<std::size_t>(header.Channels());
  const std::size_t begin = static_cast<std::size_t>(first);
  const std::size_t end = begin + static_cast<std::size_t>(count);
  const int depth = header.bitDepth;
  switch (header.colour) {
    case TPngColour::Rgb:
    case TPngColour::Rgba:
      if (depth == 8) {
        const std::uint8_t* in = samples.data() + begin * channels;
        for (std::size_t pixel = begin; pixel < end; ++pixel, in += channels, bgr += 3) {
          bgr[0] = in[2];
          bgr[1] = in[1];
          bgr[2] = in[0];
        }
      } else {
        // PNG colour samples have 8 or 16 bits, so what is not 8 is read as 16. Stepping by
        // `channels` passes over an Rgba pixel's fourth sample.
        for (std::size_t pixel = begin; pixel < end; ++pixel, bgr += 3) {
          for (std::size_t channel = 0; channel < 3; ++channel) {
            bgr[2 - channel] = To8(PackedSample(samples, pixel * channels + channel, 16));
          }
        }
      }
      return;
    case TPngColour::Palette:
      for (std::size_t pixel = begin; pixel < end; ++pixel, bgr += 3) {
        const auto& entry = header.palette[PackedSample(samples, pixel, depth)];
        bgr[0] = entry[2];
        bgr[1] = entry[1];
        bgr[2] = entry[0];
      }
      return;
    case TPngColour::Gray:
    case TPngColour::GrayAlpha: {
      // The largest sample of 1, 2, 4 or 8 bits divides 255 exactly, so no rounding is needed: at
      // 2 bits, 2 becomes 2 * 255 / 3 = 170.
      const unsigned most = depth == 16 ? 0xFFFF : (1u << depth) - 1;
      for (std::size_t pixel = begin; pixel < end; ++pixel, bgr += 3) {
        const unsigned sample = PackedSample(samples, pixel * channels, depth);
        const std::uint8_t level =
            depth == 16 ? To8(sample) : static_cast<std::uint8_t>(sample * 255 / most);
        bgr[0] = bgr[1] = bgr[2] = level;
      }
      return;
    }
  }
}

}  // namespace

void RegisterPngFormat() {
  // The initialiser of a local static runs once, so repeated calls register the format a single
  // time.
  static const bool registered = [] {
    RegisterFileFormat("png", "Portable Network Graphics",
                       [] { return std::make_unique<TPngImage>(); });
    return true;
  }();
  static_cast<void>(registered);
}

void TPngImage::LoadFromStream(TStream& stream) {
  TPngDecoder decoder(stream);
  const TPngHeader& header = decoder.Header();
  if (!TBitmap::StoreFits(header.width, header.height, 24)) throw EOutOfResources();
  // Decoding goes into a local bitmap, so an exception on the way leaves bitmap_ as it was.
  TBitmap decoded;
  decoded.NewStore(header.width, header.height, 24, {}, {});
  std::vector<std::uint8_t> passPixels;
  decoder.Decode([&](const TPngScanline& scanline) {
    std::uint8_t* row = decoded.MutableScanLine(scanline.y);
    // Step 1 means adjacent pixels: a row of a plain file or of the seventh pass, written straight
    // into place.
    if (scanline.step == 1) {
      ToBgr(header, scanline.samples, 0, scanline.pixels, row + 3 * scanline.firstColumn);
      return;
    }
    // A row of an interlaced pass: its pixels lie `step` apart.
    passPixels.resize(3 * static_cast<std::size_t>(scanline.pixels));
    ToBgr(header, scanline.samples, 0, scanline.pixels, passPixels.data());
    for (int pixel = 0; pixel < scanline.pixels; ++pixel) {
      // With a step of 8 from column 0, pixel 2 of the pass lands in column 16, at byte 48 of the
      // row.
      std::copy_n(passPixels.begin() + 3 * pixel, 3,
                  row + 3 * (scanline.firstColumn + pixel * scanline.step));
    }
  });
  decoded.AssignTo(bitmap_);
  Changed();
}

void TPngImage::Draw(TCanvas& canvas, int left, int top) {
  if (!bitmap_.Empty()) canvas.DrawBitmap(left, top, bitmap_);
}

void TPngImage::AssignTo(TBitmap& destination) {
  bitmap_.AssignTo(destination);
}

TPngRowReader::TPngRowReader(TStream& stream) : decoder_(std::make_unique<TPngDecoder>(stream)) {
  const TPngHeader& header = decoder_->Header();
  // The whole picture's store would fail here; so does this reader, which never makes it.
  if (!TBitmap::StoreFits(header.width, header.height, 24)) throw EOutOfResources();
}

TPngRowReader::~TPngRowReader() = default;

bool TPngRowReader::Streamable() const {
  // Interlaced passes come back to the same picture rows, so a row handed over as it arrives would
  // not be whole.
  return !decoder_->Header().interlaced;
}

int TPngRowReader::Width() const {
  return decoder_->Header().width;
}

int TPngRowReader::Height() const {
  return decoder_->Header().height;
}

// Uses up the decoder's single Decode, so it can run once for each reader.
void TPngRowReader::ReadRows(const TRowDemand& demand, const TRowVisitor& visit) {
  const TPngHeader& header = decoder_->Header();
  const auto wanted = [&](int y) {
    TColumnRange range =
        y < static_cast<int>(demand.size()) ? demand[static_cast<std::size_t>(y)] : TColumnRange{};
    // The clamping keeps ToBgr from reading outside the row's samples, whatever the demand asks
    // for.
    range.begin = std::max(range.begin, 0);
    range.end = std::min(range.end, header.width);
    return range;
  };
  int widest = 0;
  for (int y = 0; y < header.height; ++y) {
    const TColumnRange range = wanted(y);
    if (!range.Empty()) widest = std::max(widest, range.end - range.begin);
  }
  TBitmap row;
  // With nothing wanted there is no store, and none is touched, but the file is still decoded and
  // its faults still raised.
  if (widest > 0) row.NewStore(widest, 1, 24, {}, {});
  // Every row is decoded, each one's filter reading the one above; only the wanted columns are
  // made pixels.
  decoder_->Decode([&](const TPngScanline& scanline) {
    const TColumnRange range = wanted(scanline.y);
    if (range.Empty()) return;
    ToBgr(header, scanline.samples, range.begin, range.end - range.begin, row.MutableScanLine(0));
    // The same bitmap serves each visit, with its column 0 standing for picture column
    // range.begin. After a range of 10 columns, one of 3 leaves 7 old pixels to its right, so a
    // visitor must use the pixels before it returns and stay within its range.
    visit(scanline.y, row, range.begin);
  });
}
