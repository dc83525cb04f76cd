#include "pictures/Metafile.h"

#include "pictures/Errors.h"
#include "pictures/Stream.h"

// Reading and drawing metafiles comes with the metafile reader.
void TMetafile::LoadFromStream(TStream& /*stream*/) {
  throw EInvalidGraphic("Metafile is not valid");
}
void TMetafile::Draw(TCanvas& /*canvas*/, int /*left*/, int /*top*/) {}
