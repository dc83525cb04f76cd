#pragma once

// Pictures of any depth, as the formats of high dynamic range and deep colour hold them: one to
// four channels a pixel, interleaved, top row first, rows without padding. Samples of 8 and 16
// bits are stored as they are; half and float samples are stored as float. Channels are gray,
// gray and alpha, red green blue, or red green blue and alpha, in that order; alpha is straight
// (not multiplied into the colour), 0 transparent to the depth's full value opaque.
//
// The converter reads and writes these for the formats that hold more than 8-bit opaque colour
// (DeepFormats.h); 8-bit opaque pictures keep going through TBitmap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

// How deep a sample is in its file: the depth that an output follows unless told otherwise.
enum class TSampleDepth { Bits8, Bits16, Half, Float };

// How the samples encode light: 8- and 16-bit files are sRGB-encoded, HDR, EXR and float TIFF
// hold linear light.
enum class TTransfer { Srgb, Linear };

// The stored type of each depth's samples.
template <TSampleDepth depth>
using TStoredSample =
    std::conditional_t<depth == TSampleDepth::Bits8, std::uint8_t,
                       std::conditional_t<depth == TSampleDepth::Bits16, std::uint16_t, float>>;

// Bytes of one stored sample of the depth: 1, 2 or 4.
std::size_t StoredSampleBytes(TSampleDepth depth);
// "8", "16", "half" or "float".
std::string_view DepthName(TSampleDepth depth);
// The depth's integer full value (255, 65535), or 1 for half and float.
float FullValue(TSampleDepth depth);
// Whether the depth is stored as float (half and float).
inline bool IsFloatDepth(TSampleDepth depth) {
  return depth == TSampleDepth::Half || depth == TSampleDepth::Float;
}
// The curve that samples of the depth are in, whatever the format: integers sRGB-encoded, half
// and float linear light.
inline TTransfer TransferOfDepth(TSampleDepth depth) {
  return IsFloatDepth(depth) ? TTransfer::Linear : TTransfer::Srgb;
}

// Deep pictures hold at most this many bytes of samples, and at most kMaxDeepSide pixels a side:
// a file that declares more is refused before anything is allocated.
inline constexpr std::uint64_t kMaxDeepStoreBytes = std::uint64_t{16} << 30;
inline constexpr int kMaxDeepSide = 1 << 20;

// Whether a picture of this size and layout stays within the limits above.
bool DeepPictureFits(std::int64_t width, std::int64_t height, int channels, TSampleDepth depth);

class TDeepPicture {
 public:
  TDeepPicture() = default;
  // A picture with every sample 0, its pages given by the system as they are first written.
  // channels 1 to 4. Fails with EOutOfResources beyond DeepPictureFits or when the memory
  // cannot be had, with std::invalid_argument for a channel count or size out of range.
  TDeepPicture(int width, int height, int channels, TSampleDepth depth,
               TTransfer transfer = TTransfer::Srgb);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Channels() const { return channels_; }
  bool HasAlpha() const { return channels_ == 2 || channels_ == 4; }
  bool IsGray() const { return channels_ <= 2; }
  TSampleDepth Depth() const { return depth_; }
  TTransfer Transfer() const { return transfer_; }
  void SetTransfer(TTransfer transfer) { transfer_ = transfer; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Samples of one row: Width() * Channels() of them.
  std::size_t RowSamples() const { return std::size_t(width_) * std::size_t(channels_); }
  std::size_t RowBytes() const { return RowSamples() * StoredSampleBytes(depth_); }

  // Row y (0 = top) as its stored type T, which must be TStoredSample of the depth.
  template <class T>
  std::span<T> Row(int y) {
    CheckType(sizeof(T), std::is_floating_point_v<T>);
    return {reinterpret_cast<T*>(store_.get() + std::size_t(y) * RowBytes()), RowSamples()};
  }
  template <class T>
  std::span<const T> Row(int y) const {
    CheckType(sizeof(T), std::is_floating_point_v<T>);
    return {reinterpret_cast<const T*>(store_.get() + std::size_t(y) * RowBytes()), RowSamples()};
  }
  std::span<std::uint8_t> Bytes() { return {store_.get(), RowBytes() * std::size_t(height_)}; }
  std::span<const std::uint8_t> Bytes() const {
    return {store_.get(), RowBytes() * std::size_t(height_)};
  }
  // For a picture whose rows [first, end) (0 = top) are read no more, as its file is written:
  // gives the system back the memory of the whole pages they fill, which read 0 from then on.
  // Returns the bytes given back.
  std::size_t DiscardRows(int first, int end);

 private:
  void CheckType(std::size_t bytes, bool floating) const;
  struct Free {
    void operator()(std::uint8_t* bytes) const;
  };

  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  TSampleDepth depth_ = TSampleDepth::Bits8;
  TTransfer transfer_ = TTransfer::Srgb;
  std::unique_ptr<std::uint8_t[], Free> store_;
};

// The sRGB curve both ways, for values in [0, 1] (clamped).
float SrgbToLinear(float encoded);
float LinearToSrgb(float linear);
