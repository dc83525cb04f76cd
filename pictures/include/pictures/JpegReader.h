#pragma once

// A JPEG picture: the file's bytes kept whole in memory, decoded by libjpeg into a bitmap the
// first time its pixels are needed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/Graphic.h"
#include "pictures/Stream.h"

// How a JPEG picture is decoded. Every picture copies the defaults when it is made.
struct TJPEGSettings {
  // pf24bit, or pf8bit for colours quantized into a palette. Gray files are always quantized,
  // but with exactGray.
  TPixelFormat pixelFormat = TPixelFormat::pf24bit;
  bool floatingPointDct = true;
  bool smoothing = true;  // block smoothing while a progressive file is incomplete
  bool fancyUpsampling = true;
  bool twoPassQuantizer = true;  // the library uses one pass for gray output regardless
  bool dither = true;            // Floyd-Steinberg
  // 1, 2, 4 or 8: the picture decoded at that fraction of its size, each side rounded up, by
  // the library's scaled decode (for previews; the program's pictures decode at 1).
  int scaleDenominator = 1;
  // Arithmetic-coded files decode, which the library can; the window program refuses them with
  // "JPEG error #1", as the library releases it was made for did.
  bool arithmeticCoding = false;
  // Gray files decode to their own 256 levels, into 24-bit rows, instead of being quantized.
  bool exactGray = false;
};

// The most scans of a file that are decoded; the scans after them are left out, as from a file
// that ends there. Each scan costs a pass over the blocks it holds, so that a few bytes of scan
// headers could otherwise ask for minutes of work. The format allows far more (a scan for each
// coefficient and each bit of its refinement), but the progressive scripts of the common
// encoders use about ten (libjpeg's: ten for colour, six for gray; image editors offer three to
// five), and ten times that leaves room for any script written for a real purpose.
inline constexpr int kMaxJpegScans = 100;
// The work of the scans is bounded by what they cover, not by their number alone: once the
// scans read have covered more blocks than kMaxJpegPasses passes over every block of the
// picture (libjpeg's colour script makes about five and a half, its gray one six), or than
// kJpegFreeScanBlocks where that is more, the scans after them are left out too. The scan that
// goes past the budget is decoded whole.
inline constexpr int kMaxJpegPasses = 12;
inline constexpr std::uint64_t kJpegFreeScanBlocks = std::uint64_t{1} << 20;

// The decoding defaults. Their pixel format is fixed the first time they are used (at start-up,
// by RegisterJpegFormat): 8 bits per pixel on a display of 8 bits per pixel or fewer.
TJPEGSettings& JPEGDefaults();

// Enters "jpeg" and then "jpg" into the table of readable formats, so that jpg is searched
// first. Called once at start-up; further calls change nothing.
void RegisterJpegFormat();

class TJPEGImage : public TGraphic {
 public:
  // Quantized output has at most this many colours.
  static constexpr int kQuantizedColours = 236;

  TJPEGImage();
  ~TJPEGImage() override;

  const char* ClassName() const override { return "TJPEGImage"; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Grayscale() const { return grayscale_; }
  bool ProgressiveEncoding() const { return progressive_; }
  const TJPEGSettings& Settings() const { return settings_; }
  // Sets the scale of the decoded bitmap (TJPEGSettings::scaleDenominator) before the first
  // decode; Width and Height stay the picture's own.
  void SetScaleDenominator(int denominator) { settings_.scaleDenominator = denominator; }
  // Replaces the decoding settings before the first decode.
  void SetSettings(const TJPEGSettings& settings) { settings_ = settings; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // Reads the rest of the stream and the frame header in it. An empty stream gives an empty
  // picture; a header the library rejects fails with EJPEG "JPEG error #<code>" and leaves this
  // picture as it was.
  void LoadFromStream(TStream& stream) override;
  // Decodes first if needed; an empty picture draws nothing.
  void Draw(TCanvas& canvas, int left, int top) override;
  // Decodes first if needed, then gives the destination a share of the decoded bitmap.
  void AssignTo(TBitmap& destination) override;

  // The decoded bitmap, made on the first call. A picture is decoded at most once: after a
  // failure part-way the rows decoded by then stay, and later calls return them without
  // failing again. Data that ends inside the coded data of the scans is no failure (the source
  // supplies an end-of-image marker, and the rest is as the library fills it); data that ends
  // inside the headers of a later scan fails with the code the library reports for the marker
  // it then reads in their place.
  TBitmap& DecodedBitmap();
  // Once decoded: where the data ended before the end-of-image marker, if it did.
  const std::optional<TEarlyEnd>& EarlyEnd() const { return earlyEnd_; }

 private:
  void Decode(TBitmap& decoded);

  std::vector<std::uint8_t> bytes_;
  int width_ = 0;
  int height_ = 0;
  bool grayscale_ = false;
  bool progressive_ = false;
  TJPEGSettings settings_;
  std::unique_ptr<TBitmap> decoded_;
  std::optional<TEarlyEnd> earlyEnd_;
};
