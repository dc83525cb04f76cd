#pragma once

// A metafile picture: an enhanced metafile, or a placeable Windows metafile converted into one.

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/Graphic.h"

class TMetafile : public TGraphic {
 public:
  const char* ClassName() const override { return "TMetafile"; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void LoadFromStream(TStream& stream) override;
  void Draw(TCanvas& canvas, int left, int top) override;

  // The size in hundredths of a millimetre.
  int MMWidth() const { return mmWidth_; }
  int MMHeight() const { return mmHeight_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int mmWidth_ = 0;
  int mmHeight_ = 0;
};
