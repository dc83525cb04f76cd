/*
 * Converts a picture to 24 bits only when needed; the result refers to one of the arguments, which
 * must outlive it.
 */
#include "Picture24Bits.h"

#include "pictures/Bitmap.h"

const TBitmap& In24Bits(const TBitmap& picture, TBitmap& copy) {
  if (picture.PixelFormat() == TPixelFormat::pf24bit) return picture;
  copy.NewStore(picture.Width(), picture.Height(), 24, {}, {});
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) copy.SetPixels(x, y, picture.Pixels(x, y));
  }
  return copy;
}
