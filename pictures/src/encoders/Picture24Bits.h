#pragma once

class TBitmap;

// The picture in 24 bits (blue, green, red; rows as ScanLine gives them): itself, or `copy`
// made from it pixel by pixel.
const TBitmap& In24Bits(const TBitmap& picture, TBitmap& copy);
