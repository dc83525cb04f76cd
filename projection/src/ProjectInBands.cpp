#include <algorithm>
#include <cstring>
#include <vector>

#include "FaceSamples.h"
#include "pictures/Bitmap.h"
#include "pictures/Parallel.h"
#include "projection/SphereSampler.h"

namespace {

constexpr std::size_t kRowsPerBand = 8;

}  // namespace

void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads) {
  if (sphere.BitsPerPixel() != 24 || !sphere.HasStore()) return;
  const int rows = std::min(sampler.Height(), sphere.Height());
  const int columns = std::min(sampler.Width(), sphere.Width());
  if (rows <= 0 || columns <= 0) return;
  const std::size_t rowLength = sphere.RowLength();
  const auto sampled = static_cast<std::size_t>(columns) * 3;
  const bool direct = columns == sampler.Width();
  // A store still to be made white whose every row is sampled is made white here, row by row
  // just before each is sampled, on the threads that sample them, not first on one thread.
  std::vector<std::uint8_t> whiteRow;
  const bool whitensRows = direct && rows == sphere.Height() && sphere.TakeWhiteFill(whiteRow);
  const std::span<std::uint8_t> store = sphere.MutableStore();
  const auto sampleRow = [&](std::size_t row, std::vector<std::uint8_t>& wide) {
    std::uint8_t* line =
        store.data() + (static_cast<std::size_t>(sphere.Height()) - 1 - row) * rowLength;
    if (whitensRows) std::memcpy(line, whiteRow.data(), rowLength);
    if (direct) {
      sampler.SampleRow(static_cast<int>(row), {line, sampled});
      return;
    }
    // The sphere is narrower than the sampler's rows: the nearest filter keeps the pixels it
    // does not take, so the row starts as the bitmap's.
    wide.assign(static_cast<std::size_t>(sampler.Width()) * 3, 0);
    std::memcpy(wide.data(), line, sampled);
    sampler.SampleRow(static_cast<int>(row), wide);
    std::memcpy(line, wide.data(), sampled);
  };
  ForEachPiece(static_cast<std::size_t>(rows), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 std::vector<std::uint8_t> wide;
                 for (std::size_t row = begin; row < end; ++row) sampleRow(row, wide);
               });
}


template <TFaceSample T, int C>
requires TFaceChannels<C>
void ProjectInBands(const TSphereSamplerOf<T, C>& sampler, TDeepPicture& sphere, int threads) {
  if (sphere.Channels() != C || sphere.Width() != sampler.Width() ||
      sphere.Height() != sampler.Height() || sphere.Empty()) {
    return;
  }
  ForEachPiece(static_cast<std::size_t>(sphere.Height()), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   sampler.SampleRow(static_cast<int>(row), sphere.Row<T>(static_cast<int>(row)));
                 }
               });
}

#define CUBESPHERE_BANDS_OF(T, C) \
  template void ProjectInBands<T, C>(const TSphereSamplerOf<T, C>&, TDeepPicture&, int);
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_BANDS_OF)
