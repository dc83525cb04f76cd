// The bilinear remap of one plane of 8- or 16-bit samples, many pixels at once in vector
// lanes: the four source pixels of each read as two gathers of four bytes (a pixel and the one
// to its right, in each of the two rows), the same arithmetic as the scalar code lane by lane,
// so that the samples made are the same whichever code makes them. Compiled for each
// instruction set that Highway targets, the best one the processor has chosen at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "RemapKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "RemapKernels.h"

HWY_BEFORE_NAMESPACE();
namespace remap_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class T>
std::size_t BilinearGroupsOf(const TBilinearRun& run) {
  const hn::ScalableTag<std::int32_t> di;
  const hn::ScalableTag<float> df;
  const hn::Rebind<T, decltype(di)> dt;
  const std::size_t lanes = hn::Lanes(di);
  const auto* bytes = static_cast<const std::uint8_t*>(run.source);
  const auto* base = reinterpret_cast<const std::int32_t*>(bytes);
  // A gather reads four bytes from a pixel on: the bottom row's stays within the plane.
  const auto limit = static_cast<std::int32_t>(std::min<std::size_t>(
      run.sourceSamples - std::min(run.sourceSamples, run.width + 4 / sizeof(T)), INT32_MAX));
  const auto limits = hn::Set(di, limit);
  const auto zero = hn::Zero(di);
  const auto sampleBytes = hn::Set(di, static_cast<std::int32_t>(sizeof(T)));
  const auto below = hn::Set(di, static_cast<std::int32_t>(run.width * sizeof(T)));
  const auto low = hn::Set(di, sizeof(T) == 1 ? 0xFF : 0xFFFF);
  const auto unit = hn::Set(df, 1.0f / 65536.0f);
  const auto half = hn::Set(df, 0.5f);
  auto* target = static_cast<T*>(run.target);
  std::size_t made = 0;
  for (; made + lanes <= run.count; made += lanes) {
    hn::Vec<decltype(di)> indices;
    hn::Vec<decltype(di)> fractions;
    hn::LoadInterleaved2(di, reinterpret_cast<const std::int32_t*>(run.blocks + 2 * made), indices,
                         fractions);
    // Exceptional and blank entries have their top bit set: negative.
    if (!hn::AllFalse(di, hn::Or(hn::Lt(indices, zero), hn::Gt(indices, limits)))) break;
    const auto offsets = hn::Mul(indices, sampleBytes);
    const auto top = hn::GatherOffset(di, base, offsets);
    const auto bottom = hn::GatherOffset(di, base, hn::Add(offsets, below));
    const auto sample = [&](hn::Vec<decltype(di)> pair, int shift) {
      return hn::ConvertTo(df, hn::And(hn::ShiftRightSame(pair, shift), low));
    };
    const int next = 8 * int(sizeof(T));
    const auto right = hn::Mul(hn::ConvertTo(df, hn::And(fractions, hn::Set(di, 0xFFFF))), unit);
    const auto down = hn::Mul(
        hn::ConvertTo(df, hn::And(hn::ShiftRight<16>(fractions), hn::Set(di, 0xFFFF))), unit);
    const auto upperLeft = sample(top, 0);
    const auto lowerLeft = sample(bottom, 0);
    const auto upper = hn::Add(upperLeft, hn::Mul(right, hn::Sub(sample(top, next), upperLeft)));
    const auto lower = hn::Add(lowerLeft, hn::Mul(right, hn::Sub(sample(bottom, next), lowerLeft)));
    const auto value = hn::Add(upper, hn::Mul(down, hn::Sub(lower, upper)));
    hn::StoreU(hn::DemoteTo(dt, hn::ConvertTo(di, hn::Add(value, half))), dt, target + made);
  }
  return made;
}

std::size_t BilinearGroups8(const TBilinearRun& run) {
  return BilinearGroupsOf<std::uint8_t>(run);
}

std::size_t BilinearGroups16(const TBilinearRun& run) {
  return BilinearGroupsOf<std::uint16_t>(run);
}

std::size_t GroupLanes() {
  return hn::Lanes(hn::ScalableTag<std::int32_t>());
}

}  // namespace remap_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace remap_kernels {

HWY_EXPORT(BilinearGroups8);
HWY_EXPORT(BilinearGroups16);
HWY_EXPORT(GroupLanes);

std::size_t BilinearGroups(const TBilinearRun& run, std::size_t sampleBytes) {
  return sampleBytes == 1 ? HWY_DYNAMIC_DISPATCH(BilinearGroups8)(run)
                          : HWY_DYNAMIC_DISPATCH(BilinearGroups16)(run);
}

std::size_t Lanes() {
  return HWY_DYNAMIC_DISPATCH(GroupLanes)();
}

}  // namespace remap_kernels
#endif
