/*
 * Converts deep pictures between sample kinds: depth, transfer curve and channel count.
 * ConvertedPicture makes the target, and ConvertRows shares its rows among threads, which read one
 * TSampleConverter and write separate rows. ConvertRow either copies a row or picks the source's
 * type, ConvertFrom picks the target's, and ConvertPixels then works through floats in which an
 * integer's full value is 1. For integer sources the converter's constructor works out the curve
 * beforehand, in tables that must exist before the first row.
 */
#include "pictures/DeepConvert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

#include "pictures/Parallel.h"

namespace {

// The colour channels of a pixel of `channels` and whether it has alpha.
int ColourChannels(int channels) {
  return channels <= 2 ? 1 : 3;
}
bool HasAlpha(int channels) {
  // Two channels are gray and alpha, four are colour and alpha; alpha is the last sample of its
  // pixel.
  return channels == 2 || channels == 4;
}

// A sample's value as the other kind takes it, before rounding: a fraction of the full value
// for integers, light as it is for floats, with the curve changed where the kinds differ.
float CurvedColour(float value, TTransfer from, TTransfer to) {
  // With equal curves a float such as 2.5 passes untouched; a change of curve clamps it to 0..1
  // first, so light above 1 becomes 1.
  if (from == to) return value;
  return from == TTransfer::Srgb ? SrgbToLinear(value) : LinearToSrgb(value);
}

template <class T>
T Stored(float value, float full) {
  if constexpr (std::is_same_v<T, float>) {
    return value;
  } else {
    // Adding 0.5 makes the cast, which cuts off the fraction, round to nearest: 0.5 in 8 bits is
    // 127.5 + 0.5 = 128. The clamp keeps 1.0, which comes to 255.5, at 255, and values beyond the
    // range from wrapping.
    return static_cast<T>(std::clamp(value * full + 0.5f, 0.0f, full));
  }
}

template <class From, class To>
void ConvertPixels(const From* from, To* to, int width, const TSampleKind& fromKind,
                   const TSampleKind& toKind, const std::vector<float>& colourOf,
                   const std::vector<float>& alphaOf) {
  const int fromChannels = fromKind.channels;
  const int toChannels = toKind.channels;
  const int fromColour = ColourChannels(fromChannels);
  const int toColour = ColourChannels(toChannels);
  const bool fromAlpha = HasAlpha(fromChannels);
  const bool toAlpha = HasAlpha(toChannels);
  const float fromFull = FullValue(fromKind.depth);
  const float toFull = FullValue(toKind.depth);
  for (int x = 0; x < width; ++x, from += fromChannels, to += toChannels) {
    std::array<float, 3> colour{};
    for (int channel = 0; channel < fromColour; ++channel) {
      // A float cannot index a table, so its curve is worked out sample by sample.
      if constexpr (std::is_same_v<From, float>) {
        colour[static_cast<std::size_t>(channel)] =
            CurvedColour(from[channel], fromKind.transfer, toKind.transfer);
      } else {
        colour[static_cast<std::size_t>(channel)] = colourOf[from[channel]];
      }
    }
    if (toColour == 1) {
      if (fromColour == 3) {
        // The weights add up to 1, so white stays white. They apply after the change of curve, to
        // values in the target's transfer: full red in 8 bits with equal curves gives 0.2126 * 255
        // + 0.5 = 54.7, stored as 54.
        colour[0] = 0.2126f * colour[0] + 0.7152f * colour[1] + 0.0722f * colour[2];
      }
      to[0] = Stored<To>(colour[0], toFull);
    } else {
      // A gray source repeats its one value in all three channels.
      for (int channel = 0; channel < 3; ++channel) {
        to[channel] =
            Stored<To>(colour[static_cast<std::size_t>(fromColour == 1 ? 0 : channel)], toFull);
      }
    }
    // Alpha that the target lacks is dropped; the colours are not multiplied by it.
    if (!toAlpha) continue;
    // A source without alpha counts as opaque: 255 in 8 bits, 1.0 in floats.
    float alpha = 1;
    if (fromAlpha) {
      if constexpr (std::is_same_v<From, float>) {
        alpha = from[fromChannels - 1];
      } else {
        alpha = alphaOf[from[fromChannels - 1]];
      }
    }
    to[toChannels - 1] = Stored<To>(alpha, toFull);
  }
  (void)fromFull;
}

// Settles the target's type once a row, outside the pixel loop. `from` must hold samples of type
// From; half and float share one case because both are stored as float.
template <class From>
void ConvertFrom(const void* from, void* to, int width, const TSampleKind& fromKind,
                 const TSampleKind& toKind, const std::vector<float>& colourOf,
                 const std::vector<float>& alphaOf) {
  const auto* samples = static_cast<const From*>(from);
  switch (toKind.depth) {
    case TSampleDepth::Bits8:
      return ConvertPixels(samples, static_cast<std::uint8_t*>(to), width, fromKind, toKind,
                           colourOf, alphaOf);
    case TSampleDepth::Bits16:
      return ConvertPixels(samples, static_cast<std::uint16_t*>(to), width, fromKind, toKind,
                           colourOf, alphaOf);
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      return ConvertPixels(samples, static_cast<float*>(to), width, fromKind, toKind, colourOf,
                           alphaOf);
  }
}

}  // namespace

TSampleKind KindOf(const TDeepPicture& picture) {
  return {picture.Depth(), picture.Transfer(), picture.Channels()};
}

TSampleConverter::TSampleConverter(const TSampleKind& from, const TSampleKind& to)
    : from_(from), to_(to) {
  // Half and float store alike: between them only the curve and the channels count.
  if (IsFloatDepth(from_.depth) && IsFloatDepth(to_.depth)) from_.depth = to_.depth;
  // Float sources leave both tables empty, as ConvertPixels does not look into them.
  if (IsFloatDepth(from_.depth)) return;
  // One entry for every value the sample type can hold, so that a sample is its own index and
  // needs no range check.
  const std::size_t values = from_.depth == TSampleDepth::Bits8 ? 256 : 65536;
  const float full = FullValue(from_.depth);
  colourOf_.resize(values);
  alphaOf_.resize(values);
  for (std::size_t value = 0; value < values; ++value) {
    const float fraction = static_cast<float>(value) / full;
    colourOf_[value] = CurvedColour(fraction, from_.transfer, to_.transfer);
    // Alpha never takes the curve: 128 of 255 stays 0.502 here, while as an sRGB colour turned
    // linear it becomes about 0.216.
    alphaOf_[value] = fraction;
  }
}

void TSampleConverter::ConvertRow(const void* from, void* to, int width) const {
  if (Copies()) {
    // The length is reckoned from the target's kind alone, so a copied row must take as many bytes
    // in both: 100 pixels of 4 channels in 16 bits are 800.
    std::memcpy(to, from,
                static_cast<std::size_t>(width) * static_cast<std::size_t>(to_.channels) *
                    StoredSampleBytes(to_.depth));
    return;
  }
  switch (from_.depth) {
    case TSampleDepth::Bits8:
      return ConvertFrom<std::uint8_t>(from, to, width, from_, to_, colourOf_, alphaOf_);
    case TSampleDepth::Bits16:
      return ConvertFrom<std::uint16_t>(from, to, width, from_, to_, colourOf_, alphaOf_);
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      return ConvertFrom<float>(from, to, width, from_, to_, colourOf_, alphaOf_);
  }
}

namespace {

// Converts every row of `from` into `to`, each piece of rows handed to `converted` once done.
template <class Converted>
void ConvertRows(const TDeepPicture& from, TDeepPicture& to, int threads,
                 const Converted& converted) {
  if (to.Empty()) return;
  // Shared by all the threads: its tables are complete before the first piece starts, and
  // ConvertRow is const.
  const TSampleConverter converter(KindOf(from), KindOf(to));
  const std::span<const std::uint8_t> source = from.Bytes();
  const std::span<std::uint8_t> target = to.Bytes();
  constexpr std::size_t kRowsPerPiece = 16;
  // A thread count of 0 or less means as many as MachineThreads gives.
  ForEachPiece(static_cast<std::size_t>(from.Height()), kRowsPerPiece,
               threads > 0 ? threads : MachineThreads(), [&](std::size_t begin, std::size_t end) {
                 // Rows are found by each picture's own RowBytes, since the two may differ in
                 // channels and depth.
                 for (std::size_t row = begin; row < end; ++row) {
                   converter.ConvertRow(source.data() + row * from.RowBytes(),
                                        target.data() + row * to.RowBytes(), from.Width());
                 }
                 // Called only after the last row of the piece, since the callback may throw the
                 // source rows away.
                 converted(begin, end);
               });
}

}  // namespace

TDeepPicture ConvertedPicture(const TDeepPicture& from, const TSampleKind& kind, int threads) {
  TDeepPicture to(from.Width(), from.Height(), kind.channels, kind.depth, kind.transfer);
  ConvertRows(from, to, threads, [](std::size_t, std::size_t) {});
  return to;
}

// Gives the source's memory back while the target fills, so that the two need not be held whole at
// once. The source's rows are lost on the way.
TDeepPicture ConvertedPicture(TDeepPicture&& from, const TSampleKind& kind, int threads) {
  TDeepPicture to(from.Width(), from.Height(), kind.channels, kind.depth, kind.transfer);
  ConvertRows(from, to, threads, [&](std::size_t begin, std::size_t end) {
    // Pages shared with rows outside the piece are kept by DiscardRows, so other threads can still
    // be reading those rows.
    from.DiscardRows(static_cast<int>(begin), static_cast<int>(end));
  });
  // Frees what the pieces left, such as pages that straddle two of them.
  from = TDeepPicture();
  return to;
}
