#pragma once

// Samples of one kind made another's: depth, curve and channels, as a deep picture is written in
// a depth its output holds, or read in the depth a conversion works in.
//
// Values are taken as fractions of the depth's full value (integers) or as they are (half and
// float, which may lie far above 1). Where the curves differ, sRGB-encoded colour is decoded to
// linear light by the sRGB curve, and linear light clamped to [0, 1] and sRGB-encoded; alpha is
// never curved. Integers are rounded to the nearest and clamped to [0, full value]; floats are
// kept. Gray becomes equal colour channels, colour becomes gray by its Rec. 709 luma; a picture
// without alpha is opaque, and alpha that the other kind has no place for is dropped.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/DeepPicture.h"

struct TSampleKind {
  TSampleDepth depth = TSampleDepth::Bits8;
  TTransfer transfer = TTransfer::Srgb;
  // 1 to 4, as TDeepPicture's.
  int channels = 3;

  bool operator==(const TSampleKind&) const = default;
};

TSampleKind KindOf(const TDeepPicture& picture);

class TSampleConverter {
 public:
  TSampleConverter(const TSampleKind& from, const TSampleKind& to);

  // Converts `width` pixels from `from`, stored as `from`'s kind stores them, into `to`. Safe
  // from several threads at once.
  void ConvertRow(const void* from, void* to, int width) const;

  // Whether the conversion changes nothing but may copy the bytes.
  bool Copies() const { return from_ == to_; }

 private:
  TSampleKind from_;
  TSampleKind to_;
  // For integer samples read: each stored value's colour as the other kind's value before its
  // rounding (curve applied), and alpha as a fraction.
  std::vector<float> colourOf_;
  std::vector<float> alphaOf_;
};

// The picture as `kind` holds it, converted row by row on `threads` threads (0: the machine's).
TDeepPicture ConvertedPicture(const TDeepPicture& from, const TSampleKind& kind, int threads = 0);
// The same, letting go of the rows of `from` as they are converted, so that the two pictures
// together hold little more than the new one; `from` is left empty.
TDeepPicture ConvertedPicture(TDeepPicture&& from, const TSampleKind& kind, int threads = 0);
