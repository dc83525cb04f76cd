// Where directions fall in a panorama or an equi-angular cube map, many at once; and the
// bilinear remap of one plane of 8- or 16-bit samples, many pixels at once in vector
// lanes: the four source pixels of each read as two gathers of four bytes (a pixel and the one
// to its right, in each of the two rows), the same arithmetic as the scalar code lane by lane,
// so that the samples made are the same whichever code makes them. Compiled for each
// instruction set that Highway targets, the best one the processor has chosen at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "RemapKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "RemapKernels.h"

HWY_BEFORE_NAMESPACE();
namespace remap_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr double kQuarterPi = 0.785398163397448309615660845819875721;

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

// The arc tangent of t in [0, 1] (Cephes' rational approximation, within 2 units in the last
// place), of plain multiplications, additions and divisions: the same bits on every instruction
// set, where a fused multiply-add would round differently.
template <class D, class V>
V AtanOfUnit(D d, V t) {
  const auto big = hn::Gt(t, hn::Set(d, 0.66));
  const V one = hn::Set(d, 1.0);
  const V reduced = hn::IfThenElse(big, hn::Div(hn::Sub(t, one), hn::Add(t, one)), t);
  const V z = hn::Mul(reduced, reduced);
  V p = hn::Set(d, -8.750608600031904122785E-1);
  for (const double coefficient : {-1.615753718733365076637E1, -7.500855792314704667340E1,
                                   -1.228866684490136173410E2, -6.485021904942025371773E1}) {
    p = hn::Add(hn::Mul(p, z), hn::Set(d, coefficient));
  }
  V q = hn::Add(z, hn::Set(d, 2.485846490142306297962E1));
  for (const double coefficient : {1.650270098316988542046E2, 4.328810604912902668951E2,
                                   4.853903996359136964868E2, 1.945506571482613964425E2}) {
    q = hn::Add(hn::Mul(q, z), hn::Set(d, coefficient));
  }
  V result = hn::Add(hn::Mul(reduced, hn::Div(hn::Mul(z, p), q)), reduced);
  // The quarter turn's bits beyond a double, for the reduced half.
  result = hn::Add(result, hn::IfThenElseZero(big, hn::Set(d, 0.5 * 6.123233995736765886130E-17)));
  return hn::Add(hn::IfThenElseZero(big, hn::Set(d, kQuarterPi)), result);
}

// The angle of (x, y) from the x axis, in (-pi, pi], as atan2(y, x).
template <class D, class V>
V AngleOf(D d, V y, V x) {
  const V across = hn::Abs(x);
  const V up = hn::Abs(y);
  const auto steep = hn::Gt(up, across);
  const V larger = hn::Max(across, up);
  const V ratio =
      hn::IfThenElseZero(hn::Gt(larger, hn::Zero(d)), hn::Div(hn::Min(across, up), larger));
  V angle = AtanOfUnit(d, ratio);
  angle = hn::IfThenElse(steep, hn::Sub(hn::Set(d, 2 * kQuarterPi), angle), angle);
  angle = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Sub(hn::Set(d, 4 * kQuarterPi), angle), angle);
  return hn::IfThenElse(hn::Lt(y, hn::Zero(d)), hn::Neg(angle), angle);
}

// The arc tangent of u in [-1, 1].
template <class D, class V>
V AtanOfSigned(D d, V u) {
  const V angle = AtanOfUnit(d, hn::Abs(u));
  return hn::IfThenElse(hn::Lt(u, hn::Zero(d)), hn::Neg(angle), angle);
}

// Calls points(d, x, y, z, at) for each whole group of lanes of the directions, and once more for
// the last ones, padded; `at` is the first direction's place.
template <class Points>
void ForDirections(const TDirectionRun& run, const Points& points) {
  const hn::ScalableTag<double> d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t at = 0;
  for (; at + lanes <= run.count; at += lanes) {
    hn::Vec<decltype(d)> x, y, z;
    hn::LoadInterleaved3(d, run.directions + 3 * at, x, y, z);
    points(d, x, y, z, at, lanes);
  }
  if (at == run.count) return;
  // The rest, one lane's worth of the last direction standing in for the missing ones.
  HWY_ALIGN double padded[3 * HWY_MAX_BYTES / sizeof(double)];
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const std::size_t from = std::min(at + lane, run.count - 1);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      padded[3 * lane + axis] = run.directions[3 * from + axis];
    }
  }
  hn::Vec<decltype(d)> x, y, z;
  hn::LoadInterleaved3(d, padded, x, y, z);
  points(d, x, y, z, at, run.count - at);
}

template <class D, class V>
void StorePoints(D d, V x, V y, const TDirectionRun& run, std::size_t at, std::size_t count) {
  HWY_ALIGN double xs[HWY_MAX_BYTES / sizeof(double)];
  HWY_ALIGN double ys[HWY_MAX_BYTES / sizeof(double)];
  hn::Store(x, d, xs);
  hn::Store(y, d, ys);
  for (std::size_t lane = 0; lane < count; ++lane) {
    run.xs[at + lane] = xs[lane];
    run.ys[at + lane] = ys[lane];
  }
}

void PanoramaPointsOf(const TDirectionRun& run) {
  ForDirections(run, [&](auto d, auto x, auto y, auto z, std::size_t at, std::size_t count) {
    const auto longitude = AngleOf(d, x, z);
    const auto latitude = AngleOf(d, y, hn::Sqrt(hn::Add(hn::Mul(x, x), hn::Mul(z, z))));
    const auto turn = hn::Set(d, 8 * kQuarterPi);
    const auto half = hn::Set(d, 0.5);
    StorePoints(d, hn::Mul(hn::Add(hn::Div(longitude, turn), half), hn::Set(d, run.width)),
                hn::Mul(hn::Sub(half, hn::Div(latitude, hn::Set(d, 4 * kQuarterPi))),
                        hn::Set(d, run.height)),
                run, at, count);
  });
}

void EacPointsOf(const TDirectionRun& run) {
  ForDirections(run, [&](auto d, auto x, auto y, auto z, std::size_t at, std::size_t count) {
    // In v360's directions (y down), as EacPointOfDirection: the face of the largest axis,
    // ties to x, then y.
    const auto a = x;
    const auto b = hn::Neg(y);
    const auto c = z;
    const auto zero = hn::Zero(d);
    const auto alongX = hn::Abs(a);
    const auto alongY = hn::Abs(b);
    const auto alongZ = hn::Abs(c);
    const auto xMajor = hn::And(hn::Ge(alongX, alongY), hn::Ge(alongX, alongZ));
    const auto yMajor = hn::AndNot(xMajor, hn::Ge(alongY, alongZ));
    const auto zMajor = hn::Not(hn::Or(xMajor, yMajor));
    const auto select = [&](auto onX, auto onY, auto onZ) {
      return hn::IfThenElse(xMajor, onX, hn::IfThenElse(yMajor, onY, onZ));
    };
    const auto one = hn::Set(d, 1.0);
    const auto two = hn::Set(d, 2.0);
    const auto column = select(hn::IfThenElse(hn::Lt(a, zero), zero, two),
                               hn::IfThenElse(hn::Gt(b, zero), zero, two), one);
    const auto row = select(zero, one, hn::IfThenElse(hn::Gt(c, zero), zero, one));
    const auto depth = select(alongX, alongY, alongZ);
    const auto u = hn::Div(select(hn::IfThenElse(hn::Lt(a, zero), c, hn::Neg(c)),
                                  hn::IfThenElse(hn::Gt(b, zero), hn::Neg(c), c),
                                  hn::IfThenElse(hn::Gt(c, zero), a, hn::Neg(b))),
                           depth);
    const auto v =
        hn::Div(select(b, hn::Neg(a), hn::IfThenElse(hn::Gt(c, zero), b, hn::Neg(a))), depth);
    (void)zMajor;
    const auto quarter = hn::Set(d, 2 * kQuarterPi);
    const auto half = hn::Set(d, 0.5);
    const auto across = hn::Add(hn::Add(hn::Div(AtanOfSigned(d, u), quarter), half), column);
    const auto down = hn::Add(hn::Div(AtanOfSigned(d, v), quarter), half);
    const auto pad = hn::Set(d, run.pad);
    StorePoints(
        d,
        hn::Add(hn::Div(hn::Mul(across, hn::Set(d, run.width - 2 * run.pad)), hn::Set(d, 3.0)),
                pad),
        hn::Add(hn::Add(hn::Mul(down, hn::Set(d, run.height / 2 - 2 * run.pad)), pad),
                hn::Mul(row, hn::Set(d, run.height / 2))),
        run, at, count);
  });
}

}  // namespace remap_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace remap_kernels {

HWY_EXPORT(BilinearGroups8);
HWY_EXPORT(BilinearGroups16);
HWY_EXPORT(GroupLanes);
HWY_EXPORT(PanoramaPointsOf);
HWY_EXPORT(EacPointsOf);

std::size_t BilinearGroups(const TBilinearRun& run, std::size_t sampleBytes) {
  return sampleBytes == 1 ? HWY_DYNAMIC_DISPATCH(BilinearGroups8)(run)
                          : HWY_DYNAMIC_DISPATCH(BilinearGroups16)(run);
}

std::size_t Lanes() {
  return HWY_DYNAMIC_DISPATCH(GroupLanes)();
}

void PanoramaPoints(const TDirectionRun& run) {
  HWY_DYNAMIC_DISPATCH(PanoramaPointsOf)(run);
}

void EacPoints(const TDirectionRun& run) {
  HWY_DYNAMIC_DISPATCH(EacPointsOf)(run);
}

}  // namespace remap_kernels
#endif
