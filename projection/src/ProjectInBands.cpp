#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "FaceSamples.h"
#include "pictures/Bitmap.h"
#include "pictures/Parallel.h"
#include "projection/SphereSampler.h"

namespace {

constexpr std::size_t kRowsPerBand = 8;

// The bands done, handed over in order as the first ones not yet handed over are done, by one
// thread at a time: the one that finds them done while no other is handing over.
class TBandsInOrder {
 public:
  TBandsInOrder(std::size_t bands, const std::function<void(std::size_t, std::size_t)>& handOver)
      : done_(bands, false), handOver_(handOver) {}

  void Done(std::size_t band) {
    std::unique_lock<std::mutex> held(lock_);
    done_[band] = true;
    if (handing_) return;
    handing_ = true;
    while (handed_ < done_.size() && done_[handed_]) {
      const std::size_t first = handed_;
      while (handed_ < done_.size() && done_[handed_]) ++handed_;
      const std::size_t end = handed_;
      held.unlock();
      try {
        handOver_(first, end);
      } catch (...) {
        held.lock();
        handing_ = false;
        throw;
      }
      held.lock();
    }
    handing_ = false;
  }

 private:
  std::mutex lock_;
  std::vector<bool> done_;
  std::size_t handed_ = 0;  // the bands before it are handed over
  bool handing_ = false;    // a thread is handing bands over
  const std::function<void(std::size_t, std::size_t)>& handOver_;
};

void Project(const TSphereSampler& sampler, TBitmap& sphere, int threads, const TRowsMade* made) {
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
  const auto count = static_cast<std::size_t>(rows);
  if (made == nullptr) {
    ForEachPiece(count, kRowsPerBand, threads, [&](std::size_t begin, std::size_t end) {
      std::vector<std::uint8_t> wide;
      for (std::size_t row = begin; row < end; ++row) sampleRow(row, wide);
    });
    return;
  }
  // In the store's order: step s makes row rows - 1 - s.
  if (rows < sphere.Height()) (*made)(rows, sphere.Height());
  const std::function<void(std::size_t, std::size_t)> handOver = [&](std::size_t first,
                                                                     std::size_t end) {
    const std::size_t lastStep = std::min(count, end * kRowsPerBand);
    (*made)(static_cast<int>(count - lastStep), static_cast<int>(count - first * kRowsPerBand));
  };
  TBandsInOrder bands((count + kRowsPerBand - 1) / kRowsPerBand, handOver);
  ForEachPiece(count, kRowsPerBand, threads, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint8_t> wide;
    for (std::size_t step = begin; step < end; ++step) sampleRow(count - 1 - step, wide);
    bands.Done(begin / kRowsPerBand);
  });
}

}  // namespace

void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads) {
  Project(sampler, sphere, threads, nullptr);
}

void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads,
                    const TRowsMade& made) {
  Project(sampler, sphere, threads, &made);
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
