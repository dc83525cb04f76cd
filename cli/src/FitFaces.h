#pragma once

// Face files not all square or not all of one size, made one size for --fit.

#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"

// Makes `fitted` the 24-bit picture `face` (24-bit, any size) resampled to size x size by the
// area filter: each pixel the mean of the picture over its footprint, the pixels that the
// footprint's edges cut weighted by the part they cover.
void ResampleByArea(const TBitmap& face, int size, TBitmap& fitted);

// The same of a deep picture, in its own depth and channels, colour weighted by alpha.
TDeepPicture ResampleByArea(const TDeepPicture& face, int size);
