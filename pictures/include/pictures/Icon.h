#pragma once

// An icon file, kept whole in memory and drawn by the display at the standard icon size.

#include <cstdint>
#include <vector>

#include "pictures/Graphic.h"

class TIcon : public TGraphic {
 public:
  // The system's standard icon size on this platform.
  static constexpr int kStandardSize = 32;

  const char* ClassName() const override { return "TIcon"; }
  int Width() const override { return kStandardSize; }
  int Height() const override { return kStandardSize; }
  bool Empty() const override { return bytes_.empty(); }
  void LoadFromStream(TStream& stream) override;
  void Draw(TCanvas& canvas, int left, int top) override;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};
