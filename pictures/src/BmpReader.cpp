#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

// The BMP file reader comes next.
void TBitmap::LoadFromStream(TStream& /*stream*/) {
  throw EInvalidGraphic(kBitmapNotValid);
}
