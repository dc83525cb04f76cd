#pragma once

// A PNG picture, decoded into a 24-bit bitmap when it is loaded (by the decoder of
// src/formats/PngDecoder.h, which TPngRowReader shares). Only the converter enters it into the
// table of readable formats.

#include "pictures/Bitmap.h"
#include "pictures/Graphic.h"

// Enters "png" into the table of readable formats. Further calls change nothing.
void RegisterPngFormat();

class TPngImage : public TGraphic {
 public:
  const char* ClassName() const override { return "TPngImage"; }
  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }

  // Reads the stream from its position as the decoding goes, up to the end of the image (what
  // follows it is never read), and decodes it: 8 and 16 bits a sample (16 rounded to 8),
  // gray, palette and RGB, interlaced or not; an alpha channel and a transparent colour are
  // left out, the colour samples used as they are (no gamma applied). Fails with EReadError
  // "Stream read error" for a file that ends early, with EInvalidGraphic "PNG error: <what is
  // wrong>" (in libpng's words) for anything else wrong with the file, with EOutOfResources for
  // a picture too large for a bitmap store; this picture is left as it was then.
  void LoadFromStream(TStream& stream) override;
  void Draw(TCanvas& canvas, int left, int top) override;
  void AssignTo(TBitmap& destination) override;

 private:
  TBitmap bitmap_;
};
