/*
 * Works out once, for each target pixel, which source pixels it reads and with what weights, then
 * applies that table to pictures of the same size. The target plane names a pixel's direction, the
 * rotation turns it, and the source plane answers with pixel indices and weights, which are stored
 * in the form that suits the filter. Pieces of rows are made on several threads with numbering of
 * their own; for the bilinear and area filters they are then joined in row order. After
 * construction the table is only read, so different ranges of target pixels can be applied at the
 * same time. The picture functions lay the source out as packed rows, top first, because the
 * stored indices count pixels that way.
 */
#include "projection/Remap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "RemapKernels.h"
#include "pictures/DeepConvert.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

namespace {

// Carries the kExceptional bit as well, so code that finds that bit set must rule out kBlank
// before it takes the other bits as an exception number.
constexpr std::uint32_t kBlank = std::numeric_limits<std::uint32_t>::max();
// Marks a block whose remaining 31 bits number an entry of exceptions_ instead of a source pixel.
// A plain block's pixel index therefore has to stay below 2^31.
constexpr std::uint32_t kExceptional = std::uint32_t{1} << 31;
constexpr float kFractionUnit = 65536.0f;
// Samples across a footprint, each way, at most.
constexpr int kMostFootprintSamples = 64;
// Rows of the target that one piece of the work makes.
constexpr std::size_t kRowsPerPiece = 8;

// The direction must not be of zero length, since its parts are divided by that length.
TDirection Normalised(const TDirection& direction) {
  const double length = std::sqrt(Dot(direction, direction));
  return {direction.x / length, direction.y / length, direction.z / length};
}

double Length(const TDirection& direction) {
  return std::sqrt(Dot(direction, direction));
}

// The weight in 1 / 65536, rounded to the nearest (weights are never negative).
std::uint16_t Fraction(float weight) {
  // A weight of 0.25 gives 16384. A weight of 1 would give 65536, which wraps to 0 in 16 bits, so
  // it is held at 65535, a hair under full weight.
  return static_cast<std::uint16_t>(std::min(weight * kFractionUnit + 0.5f, 65535.0f));
}

// The taps of one area sample grid over a target pixel's footprint, merged by source pixel,
// weights summing to 1.
void FootprintTaps(const TSourcePlane& source, const TTargetSample& sample, const TRotation& turn,
                   std::vector<TRemapTap>& taps) {
  // The vector is reused from pixel to pixel to keep its storage, so the taps of the pixel before
  // must go first.
  taps.clear();
  const TDirection centre = turn(sample.centre);
  // The density is taken at the turned centre, where the source is really read, and serves for the
  // whole footprint.
  const double density = source.PixelsPerRadian(centre);
  // Samples no further apart than half a source pixel.
  const auto count = [&](const TDirection& step) {
    // A step that spans 2.6 source pixels gives 5.2, so 6 samples. Past 32 source pixels the cap
    // of 64 holds and the samples lie further apart than half a pixel.
    const double samples = std::ceil(2 * Length(step) * density);
    return static_cast<int>(std::clamp(samples, 1.0, double{kMostFootprintSamples}));
  };
  const int across = count(sample.acrossStep);
  const int down = count(sample.downStep);
  const float weight = 1.0f / float(across * down);
  for (int row = 0; row < down; ++row) {
    // Samples sit at the middles of equal parts of the footprint: with two rows b is -0.25 and
    // 0.25, with one row it is 0, the centre itself.
    const double b = (row + 0.5) / down - 0.5;
    for (int column = 0; column < across; ++column) {
      const double a = (column + 0.5) / across - 0.5;
      // The steps are added in the target's own frame and the sum is turned afterwards, so
      // sample.centre is used here and not the turned centre.
      const TDirection direction =
          Normalised({sample.centre.x + a * sample.acrossStep.x + b * sample.downStep.x,
                      sample.centre.y + a * sample.acrossStep.y + b * sample.downStep.y,
                      sample.centre.z + a * sample.acrossStep.z + b * sample.downStep.z});
      for (TRemapTap tap : source.Bilinear(turn(direction))) {
        if (tap.weight == 0) continue;
        tap.weight *= weight;
        taps.push_back(tap);
      }
    }
  }
  // Sorting brings the taps of one source pixel together, which lets a single pass merge them.
  std::sort(taps.begin(), taps.end(),
            [](const TRemapTap& a, const TRemapTap& b) { return a.index < b.index; });
  // The merged taps are written over the front of the same vector. A merge changes an entry before
  // the one being read, so total still adds each weight as it was.
  std::size_t kept = 0;
  double total = 0;
  for (std::size_t tap = 0; tap < taps.size(); ++tap) {
    if (kept > 0 && taps[kept - 1].index == taps[tap].index) {
      taps[kept - 1].weight += taps[tap].weight;
    } else {
      taps[kept++] = taps[tap];
    }
    total += taps[tap].weight;
  }
  taps.resize(kept);
  // Dividing by the sum takes out the rounding gathered over many small weights, so an evenly
  // coloured source keeps its colour.
  for (TRemapTap& tap : taps) tap.weight = static_cast<float>(tap.weight / total);
}

// Integers are rounded by adding a half and cutting off, which needs values that are not negative:
// 254.6 becomes 255. The cap keeps 255 + 0.5 and anything above within the type. Floats pass
// unchanged, with no upper limit.
template <class T>
T Rounded(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return value;
  } else {
    constexpr float kLargest = float(std::numeric_limits<T>::max());
    return static_cast<T>(std::min(value + 0.5f, kLargest));
  }
}

}  // namespace

// Builds the entries for one filter. Threads write to separate rows of nearest_ and blocks_ and to
// separate slots of the piece vectors, so the one thing they share for writing is the atomic tap
// count.
TRemapTable::TRemapTable(const TSourcePlane& source, const TTargetPlane& target,
                         TSampleFilter filter, const TRotation& turn, int threads)
    : filter_(filter),
      sourceWidth_(source.Width()),
      sourceHeight_(source.Height()),
      targetWidth_(target.Width()),
      targetHeight_(target.Height()) {
  const auto width = std::size_t(targetWidth_);
  const auto height = std::size_t(targetHeight_);
  // Rounded up, so a height of 20 makes 3 pieces, the last with 4 rows.
  const std::size_t pieces = (height + kRowsPerPiece - 1) / kRowsPerPiece;
  // Each piece's exceptional taps, or its area taps, kept apart until every piece is made.
  std::vector<std::vector<std::array<TRemapTap, 4>>> pieceExceptions(pieces);
  std::vector<std::vector<TRemapTap>> pieceTaps(pieces);
  std::vector<std::vector<std::uint32_t>> pieceCounts(pieces);
  try {
    if (filter == TSampleFilter::Nearest) nearest_.Make(width * height);
    if (filter == TSampleFilter::Bilinear) blocks_.Make(width * height);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  const auto sourceWidth = std::uint32_t(sourceWidth_);
  std::atomic<std::uint64_t> tapCount = 0;
  ForEachPiece(height, kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    // This slot number relies on each range beginning at a multiple of kRowsPerPiece; two ranges
    // with the same number would write to the same vectors.
    const std::size_t piece = begin / kRowsPerPiece;
    std::vector<TRemapTap> footprint;
    // A row's shown pixels, their directions turned, and what they read.
    std::vector<std::size_t> shown;
    std::vector<TDirection> centres;
    std::vector<std::uint32_t> pixels;
    std::vector<std::array<TRemapTap, 4>> around;
    for (std::size_t row = begin; row < end; ++row) {
      if (filter == TSampleFilter::Area) {
        for (std::size_t column = 0; column < width; ++column) {
          const std::optional<TTargetSample> sample = target.Sample(int(column), int(row));
          if (sample) FootprintTaps(source, *sample, turn, footprint);
          // With no sample, footprint still holds the taps of an earlier pixel; a count of 0 keeps
          // them from being copied.
          const std::size_t count = sample ? footprint.size() : 0;
          // Checked at each pixel over all threads together, so a table that grows too large is
          // given up while it is being made and not after its memory is used.
          if (tapCount += count; tapCount > kMaxRemapTaps) throw EOutOfResources();
          pieceCounts[piece].push_back(std::uint32_t(count));
          pieceTaps[piece].insert(pieceTaps[piece].end(), footprint.begin(),
                                  footprint.begin() + std::ptrdiff_t(count));
        }
        continue;
      }
      // shown and centres grow in step and leave out the pixels without a direction, so result
      // number at belongs to column shown[at].
      shown.clear();
      centres.clear();
      for (std::size_t column = 0; column < width; ++column) {
        const std::optional<TDirection> centre = target.CentreOf(int(column), int(row));
        // Each entry is set blank before the direction is looked at, so pixels without one need no
        // further step.
        if (filter == TSampleFilter::Nearest) nearest_[row * width + column] = kBlank;
        if (filter == TSampleFilter::Bilinear) blocks_[row * width + column] = {kBlank, 0, 0};
        if (!centre) continue;
        shown.push_back(column);
        centres.push_back(turn(*centre));
      }
      if (filter == TSampleFilter::Nearest) {
        pixels.resize(centres.size());
        source.NearestRow(centres, pixels);
        for (std::size_t at = 0; at < shown.size(); ++at) {
          nearest_[row * width + shown[at]] = pixels[at];
        }
        continue;
      }
      around.resize(centres.size());
      source.BilinearRow(centres, around);
      for (std::size_t at = 0; at < shown.size(); ++at) {
        const std::array<TRemapTap, 4>& taps = around[at];
        TBlock& block = blocks_[row * width + shown[at]];
        const std::uint32_t first = taps[0].index;
        // A block can stand for the four taps only if they are a pixel, its right neighbour and
        // the two below them. A first pixel in the last column is refused even when the next index
        // matches: in a source 4 wide, 3 + 1 is the start of the next row.
        if (first % sourceWidth != sourceWidth - 1 && taps[1].index == first + 1 &&
            taps[2].index == first + sourceWidth && taps[3].index == first + sourceWidth + 1) {
          // Two fractions replace four weights, which holds when the weights are products of a
          // sideways and a downward share. Weights 0.375, 0.125, 0.375 and 0.125 give right 0.25
          // (16384) and down 0.5 (32768).
          block = {first, Fraction(taps[1].weight + taps[3].weight),
                   Fraction(taps[2].weight + taps[3].weight)};
        } else {
          // The number counts within this piece, because the sizes of the pieces before it are not
          // yet known.
          block = {kExceptional | std::uint32_t(pieceExceptions[piece].size()), 0, 0};
          pieceExceptions[piece].push_back(taps);
        }
      }
    }
  });
  if (filter == TSampleFilter::Bilinear) {
    // Each piece's exceptions numbered from the pieces' before it.
    std::uint32_t before = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      if (pieceExceptions[piece].empty()) continue;
      const std::size_t end = std::min(height, (piece + 1) * kRowsPerPiece) * width;
      for (std::size_t index = piece * kRowsPerPiece * width; index < end; ++index) {
        // With 3, 0 and 2 exceptions in three pieces, number 1 of the last becomes 4. Blank
        // entries must be passed over, as adding to kBlank would turn them into something else.
        if (blocks_[index].index != kBlank && (blocks_[index].index & kExceptional) != 0) {
          blocks_[index].index += before;
        }
      }
      before += std::uint32_t(pieceExceptions[piece].size());
      exceptions_.insert(exceptions_.end(), pieceExceptions[piece].begin(),
                         pieceExceptions[piece].end());
    }
  } else if (filter == TSampleFilter::Area) {
    const std::uint64_t total = tapCount;
    try {
      first_.reserve(width * height + 1);
      taps_.reserve(total);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources();
    }
    // Running sums of the counts: 2, 0 and 3 taps give 0, 2, 2, 5. Pixel i owns the taps from
    // first_[i] up to first_[i + 1], so one entry more than there are pixels is needed, and equal
    // neighbours mean a blank pixel.
    first_.push_back(0);
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      for (const std::uint32_t count : pieceCounts[piece]) first_.push_back(first_.back() + count);
      taps_.insert(taps_.end(), pieceTaps[piece].begin(), pieceTaps[piece].end());
      // Swapping with an empty vector gives the piece's memory back at once, where clear would
      // keep it until the constructor ends.
      std::vector<TRemapTap>().swap(pieceTaps[piece]);
    }
  }
}

// Counts the entries held, not the spare capacity of the vectors.
std::size_t TRemapTable::Bytes() const {
  return nearest_.size() * sizeof(std::uint32_t) + blocks_.size() * sizeof(TBlock) +
         exceptions_.size() * sizeof(exceptions_[0]) + first_.size() * sizeof(std::uint32_t) +
         taps_.size() * sizeof(TRemapTap);
}

// Gives one target pixel's taps in the same form for each filter, empty for a blank pixel. The
// index must be below the target's width times height. Bilinear weights come back from the stored
// fractions, so they can differ slightly from those the source plane gave.
std::vector<TRemapTap> TRemapTable::TapsOf(std::size_t index) const {
  switch (filter_) {
    case TSampleFilter::Nearest:
      if (nearest_[index] == kBlank) return {};
      return {{nearest_[index], 1}};
    case TSampleFilter::Bilinear: {
      const TBlock block = blocks_[index];
      // Must come before the test of the exceptional bit, which a blank entry would pass too.
      if (block.index == kBlank) return {};
      if ((block.index & kExceptional) != 0) {
        const auto& taps = exceptions_[block.index & ~kExceptional];
        return {taps.begin(), taps.end()};
      }
      const float right = block.right / kFractionUnit;
      const float down = block.down / kFractionUnit;
      const auto width = std::uint32_t(sourceWidth_);
      return {{block.index, (1 - right) * (1 - down)},
              {block.index + 1, right * (1 - down)},
              {block.index + width, (1 - right) * down},
              {block.index + width + 1, right * down}};
    }
    case TSampleFilter::Area:
      return {taps_.begin() + first_[index], taps_.begin() + first_[index + 1]};
  }
  return {};
}

// Makes target pixels begin to end, written from the start of target and not from position begin.
// The pointer to moves on as samples are written, so each path must write exactly one sample per
// channel for each pixel, blank ones included. The source must hold every pixel the table names,
// packed with the same number of channels.
template <class T>
void TRemapTable::ApplyTo(std::span<const T> source, std::span<T> target, std::size_t begin,
                          std::size_t end, int channels, T blank) const {
  const auto stride = std::size_t(channels);
  const T* from = source.data();
  if (target.size() < (end - begin) * stride) throw std::invalid_argument("remap target too small");
  T* to = target.data();
  const auto fill = [&] {
    for (std::size_t channel = 0; channel < stride; ++channel) *to++ = blank;
  };
  const auto weighted = [&](std::span<const TRemapTap> taps) {
    for (std::size_t channel = 0; channel < stride; ++channel) {
      float sum = 0;
      for (const TRemapTap& tap : taps)
        sum += tap.weight * float(from[tap.index * stride + channel]);
      *to++ = Rounded<T>(sum);
    }
  };
  switch (filter_) {
    case TSampleFilter::Nearest:
      for (std::size_t index = begin; index < end; ++index) {
        const std::uint32_t pixel = nearest_[index];
        if (pixel == kBlank) {
          fill();
          continue;
        }
        for (std::size_t channel = 0; channel < stride; ++channel) {
          *to++ = from[pixel * stride + channel];
        }
      }
      return;
    case TSampleFilter::Bilinear: {
      const std::size_t below = std::size_t(sourceWidth_) * stride;
      // One test of the top bit sends both blank and exceptional blocks off the common path;
      // kBlank is told apart after it.
      const auto one = [&](const TBlock& block) {
        if ((block.index & kExceptional) != 0) {
          if (block.index == kBlank) {
            fill();
          } else {
            weighted(exceptions_[block.index & ~kExceptional]);
          }
          return;
        }
        // With right 0.25 and down 0.5, an upper pair 10, 30 gives 15, a lower pair 50, 70 gives
        // 55, and the result is 35.
        const float right = float(block.right) * (1 / kFractionUnit);
        const float down = float(block.down) * (1 / kFractionUnit);
        const T* top = from + block.index * stride;
        for (std::size_t channel = 0; channel < stride; ++channel, ++top) {
          const float upper = float(top[0]) + right * (float(top[stride]) - float(top[0]));
          const float lower =
              float(top[below]) + right * (float(top[below + stride]) - float(top[below]));
          *to++ = Rounded<T>(upper + down * (lower - upper));
        }
      };
      if constexpr (std::is_integral_v<T>) {
        // One channel: in vector lanes where the entries allow, each group they do not in turn.
        if (stride == 1) {
          // The loop moves on by at least this many pixels, or to the end, even when the kernel
          // makes none, so the value must not be 0.
          const std::size_t lanes = remap_kernels::Lanes();
          for (std::size_t index = begin; index < end;) {
            // The blocks are handed over as plain 32-bit words, so the order and size of TBlock's
            // fields are part of what the kernel relies on.
            const std::size_t made = remap_kernels::BilinearGroups(
                {from, source.size(), std::size_t(sourceWidth_),
                 reinterpret_cast<const std::uint32_t*>(blocks_.data() + index), end - index, to},
                sizeof(T));
            index += made;
            // The kernel has its own copy of the pointer, so it is moved on here, by one sample
            // per pixel; one moves it by itself.
            to += made;
            for (const std::size_t stop = std::min(end, index + lanes); index < stop; ++index) {
              one(blocks_[index]);
            }
          }
          return;
        }
      }
      for (std::size_t index = begin; index < end; ++index) one(blocks_[index]);
      return;
    }
    case TSampleFilter::Area:
      for (std::size_t index = begin; index < end; ++index) {
        // Without this test an empty sum would write 0 instead of the blank value.
        if (first_[index] == first_[index + 1]) {
          fill();
          continue;
        }
        weighted(std::span<const TRemapTap>(taps_).subspan(first_[index],
                                                           first_[index + 1] - first_[index]));
      }
      return;
  }
}

void TRemapTable::Apply(std::span<const std::uint8_t> source, std::span<std::uint8_t> target,
                        std::size_t begin, std::size_t end, int channels,
                        std::uint8_t blank) const {
  ApplyTo(source, target, begin, end, channels, blank);
}

void TRemapTable::Apply(std::span<const std::uint16_t> source, std::span<std::uint16_t> target,
                        std::size_t begin, std::size_t end, int channels,
                        std::uint16_t blank) const {
  ApplyTo(source, target, begin, end, channels, blank);
}

// Float results are neither rounded nor capped, so values above 1 survive.
void TRemapTable::Apply(std::span<const float> source, std::span<float> target, std::size_t begin,
                        std::size_t end, int channels, float blank) const {
  ApplyTo(source, target, begin, end, channels, blank);
}

// Reads three bytes per pixel, so the source must be a 24-bit picture of the size the table was
// built for. Blank pixels become black.
void TRemapTable::ApplyToPicture(const TBitmap& source, TBitmap& target, int threads) const {
  // The source's rows one after the other, top first, as the table counts its pixels.
  const auto rowBytes = std::size_t(sourceWidth_) * 3;
  std::vector<std::uint8_t> rows;
  try {
    rows.resize(rowBytes * std::size_t(sourceHeight_));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  for (int row = 0; row < sourceHeight_; ++row) {
    std::copy_n(source.ScanLine(row), rowBytes, rows.begin() + std::ptrdiff_t(rowBytes) * row);
  }
  // The source has been copied by now and is not read again, so replacing the target's store
  // cannot disturb the pixels still to be read.
  target.NewStore(targetWidth_, targetHeight_, 24, {}, {});
  // Taken before the threads start: asking a bitmap for a row may copy a shared store.
  std::vector<std::uint8_t*> targetRows;
  for (int row = 0; row < targetHeight_; ++row) targetRows.push_back(target.MutableScanLine(row));
  const auto width = std::size_t(targetWidth_);
  ForEachPiece(std::size_t(targetHeight_), kRowsPerPiece, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   Apply(rows, {targetRows[row], width * 3}, row * width, (row + 1) * width, 3,
                         std::uint8_t{0});
                 }
               });
}

// Works on float samples and returns a float picture in the given transfer, whatever depth the
// source had. With alpha, which is the last channel, colours are weighted by their opacity before
// they are mixed.
TDeepPicture TRemapTable::ApplyToDeepPicture(const TDeepPicture& source, TTransfer transfer,
                                             int threads) const {
  const int channels = source.Channels();
  const bool alpha = source.HasAlpha();
  TDeepPicture floats =
      ConvertedPicture(source, {TSampleDepth::Float, transfer, channels}, threads);
  const auto samples = std::size_t(channels);
  // The table's indices run straight through this span, so the rows have to follow one another
  // without gaps.
  const std::span<float> read(reinterpret_cast<float*>(floats.Bytes().data()),
                              floats.Bytes().size() / sizeof(float));
  // Keeps the colour of transparent pixels out of the mix: half of a colour 1 at alpha 1 and half
  // of a colour 0 at alpha 0 make 0.5 at alpha 0.5, which divides back to 1 and not to a darkened
  // 0.5.
  if (alpha) {
    for (std::size_t pixel = 0; pixel + samples <= read.size(); pixel += samples) {
      for (std::size_t channel = 0; channel + 1 < samples; ++channel) {
        read[pixel + channel] *= read[pixel + samples - 1];
      }
    }
  }
  TDeepPicture made(targetWidth_, targetHeight_, channels, TSampleDepth::Float, transfer);
  const auto width = std::size_t(targetWidth_);
  ForEachPiece(
      std::size_t(targetHeight_), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
          const std::span<float> target = made.Row<float>(int(row));
          Apply(std::span<const float>(read), target, row * width, (row + 1) * width, channels,
                0.0f);
          if (!alpha) continue;
          for (std::size_t pixel = 0; pixel < target.size(); pixel += samples) {
            const float opacity = target[pixel + samples - 1];
            for (std::size_t channel = 0; channel + 1 < samples; ++channel) {
              // Undoes the weighting and leaves alpha as it is. Blank and fully transparent pixels
              // have an opacity of 0 and get colour 0 instead of a division by zero.
              target[pixel + channel] = opacity > 0 ? target[pixel + channel] / opacity : 0;
            }
          }
        }
      });
  return made;
}
