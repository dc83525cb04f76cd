/*
 * Holds the samples of a deep picture in one zeroed block and gives the measures and sRGB curves
 * that conversions rest on. Sizes are checked before the block is allocated, and rows no longer
 * needed can be handed back to the system page by page while the rest stays in use.
 */
#include "pictures/DeepPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "pictures/Errors.h"

// Half samples are held in memory as floats, so they take 4 bytes here, not 2.
std::size_t StoredSampleBytes(TSampleDepth depth) {
  switch (depth) {
    case TSampleDepth::Bits8:
      return 1;
    case TSampleDepth::Bits16:
      return 2;
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      return 4;
  }
  return 4;
}

std::string_view DepthName(TSampleDepth depth) {
  switch (depth) {
    case TSampleDepth::Bits8:
      return "8";
    case TSampleDepth::Bits16:
      return "16";
    case TSampleDepth::Half:
      return "half";
    case TSampleDepth::Float:
      return "float";
  }
  return "float";
}

float FullValue(TSampleDepth depth) {
  switch (depth) {
    case TSampleDepth::Bits8:
      return 255.0F;
    case TSampleDepth::Bits16:
      return 65535.0F;
    default:
      return 1.0F;
  }
}

bool DeepPictureFits(std::int64_t width, std::int64_t height, int channels, TSampleDepth depth) {
  // The sides are checked before the product, in which a negative one would become a huge unsigned
  // number.
  if (width < 0 || height < 0 || width > kMaxDeepSide || height > kMaxDeepSide) return false;
  if (channels < 1 || channels > 4) return false;
  const auto bytes = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(channels) *
                     StoredSampleBytes(depth);
  return bytes <= kMaxDeepStoreBytes;
}

TDeepPicture::TDeepPicture(int width, int height, int channels, TSampleDepth depth,
                           TTransfer transfer)
    : width_(width), height_(height), channels_(channels), depth_(depth), transfer_(transfer) {
  // Arguments that make no sense are told apart from a picture merely too large, which
  // DeepPictureFits would refuse in the same way.
  if (channels < 1 || channels > 4 || width < 0 || height < 0)
    throw std::invalid_argument("deep picture of " + std::to_string(channels) + " channels");
  if (!DeepPictureFits(width, height, channels, depth)) throw EOutOfResources();
  const std::size_t bytes = RowBytes() * std::size_t(height);
  // A picture without pixels keeps a null store, which DiscardRows allows for.
  if (bytes == 0) return;
  // calloc leaves the zero pages to the system until they are written.
  store_.reset(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
  if (!store_) throw EOutOfResources();
}

std::size_t TDeepPicture::DiscardRows(int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, height_);
  if (!store_ || first >= end) return 0;
  const auto start =
      reinterpret_cast<std::uintptr_t>(store_.get()) + std::size_t(first) * RowBytes();
  const std::uintptr_t finish = start + std::size_t(end - first) * RowBytes();
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only whole pages inside the rows may go, so the start is rounded up and the finish down. With
  // pages of 4096 bytes, 5000 to 20000 becomes 8192 to 16384, and rows that share the outer pages
  // keep their samples.
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = finish / page * page;
  if (to <= from) return 0;
  // The address range stays mapped, so pointers into the store remain valid, but the samples are
  // gone. A refusal by the system counts as nothing discarded.
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return 0;
  return std::size_t(to - from);
}

// The store comes from calloc, so it must go back through free, not delete.
void TDeepPicture::Free::operator()(std::uint8_t* bytes) const {
  std::free(bytes);
}

void TDeepPicture::CheckType(std::size_t bytes, bool floating) const {
  // Size alone would let a 4-byte integer pass for a float, so the kind is compared too.
  if (bytes != StoredSampleBytes(depth_) || floating != IsFloatDepth(depth_))
    throw std::logic_error("deep picture row read as another sample type");
}

// In doubles, so that 0 and 1 come back exactly.
float SrgbToLinear(float encoded) {
  // Clamping first also keeps a negative base away from std::pow.
  const double v = std::clamp(double(encoded), 0.0, 1.0);
  // Near black the curve is a straight line; above it 0.5 becomes (0.555 / 1.055) to the power
  // 2.4, about 0.214.
  return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

float LinearToSrgb(float linear) {
  const double v = std::clamp(double(linear), 0.0, 1.0);
  return float(v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}
