#pragma once

// The entries of the table of deep formats: each format's file (src/deep/) defines the function
// that gives its entry, declared here and listed once in DeepFormats.cpp.

#include "pictures/DeepFormats.h"

// Radiance pictures, RGBE (RadianceHdr.cpp).
TDeepFormat RadianceHdrFormat();
// Truevision TGA pictures, read only (Targa.cpp).
TDeepFormat TargaFormat();
// PNG of 16 bits a sample or with alpha (PngDeep.cpp).
TDeepFormat PngDeepFormat();
// OpenEXR (ExrFormat.cpp).
TDeepFormat ExrFormat();
// TIFF (TiffFormat.cpp).
TDeepFormat TiffFormat();
