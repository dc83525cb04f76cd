#pragma once

// A white 24-bit bitmap, made as the program makes its own: format, then height, then width.

#include <memory>

#include "pictures/Bitmap.h"

inline std::unique_ptr<TBitmap> MakeWhiteBitmap(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetHeight(height);
  bitmap->SetWidth(width);
  return bitmap;
}
