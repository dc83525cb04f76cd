#pragma once

// A metafile picture: an enhanced metafile, or a placeable Windows metafile converted into one.
// It lives in the library pictures_metafiles, apart from the rest of the pictures, because it
// draws through libemf2svg and libwmf (and through them X11, fontconfig and freetype): the
// window program links it, the converter does not.

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/Graphic.h"

class TMetafile : public TGraphic {
 public:
  const char* ClassName() const override { return "TMetafile"; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // The content decides the kind, whatever the file's extension.
  void LoadFromStream(TStream& stream) override;
  // The drawing is made at the first call and kept; a metafile that cannot be drawn draws
  // nothing and fails nothing.
  void Draw(TCanvas& canvas, int left, int top) override;

  // The size in hundredths of a millimetre.
  int MMWidth() const { return mmWidth_; }
  int MMHeight() const { return mmHeight_; }
  // False for a placeable Windows metafile.
  bool Enhanced() const { return enhanced_; }
  // A Windows metafile's units per inch as its header gives them; 0 for an enhanced one.
  int Inch() const { return inch_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int mmWidth_ = 0;
  int mmHeight_ = 0;
  bool enhanced_ = true;
  int inch_ = 0;
  // The enhanced metafile, or the whole placeable Windows metafile with its header.
  std::vector<std::uint8_t> bytes_;
  bool drawingMade_ = false;
  std::string svgDrawing_;
};

// Enters wmf ("Metafiles") and emf ("Enhanced Metafiles") in the table of formats, behind every
// other entry, so that the table and the open-picture dialog list them last; once per process.
void RegisterMetafileFormats();
