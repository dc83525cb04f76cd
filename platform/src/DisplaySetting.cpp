/*
 * Packs depth and resolution into one TDisplayTraits value for SetDisplay.
 */
#include "DisplaySetting.h"

#include "pictures/Display.h"

void SetDisplayForPictures(int bitsPerPixel, int pixelsPerInch) {
  SetDisplay(TDisplayTraits{bitsPerPixel, pixelsPerInch});
}
