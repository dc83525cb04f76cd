#include "pictures/Icon.h"

#include "pictures/Errors.h"
#include "pictures/Stream.h"

// Reading and drawing icons comes with the icon reader.
void TIcon::LoadFromStream(TStream& /*stream*/) {
  throw EInvalidGraphic("Icon image is not valid");
}
void TIcon::Draw(TCanvas& /*canvas*/, int /*left*/, int /*top*/) {}
