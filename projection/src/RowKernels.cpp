// The row kernels of Sampling.h: where a panorama row's directions meet the faces, several
// columns at once. Highway compiles this file once for each instruction set it targets (SSSE3,
// SSE4, AVX2, AVX-512, and plain C++ for the baseline x86-64) and picks the widest that the
// processor has when first called.
//
// Precision: every lane does the operations that FacePointOfDirection, NearestFacePixel and
// BilinearTaps do for one direction, in the same order and in the same types, each rounded as
// IEEE arithmetic rounds it; vectors round exactly as scalars do, and nothing is fused (the
// build never contracts a * b + c). The only steps written differently are exact: a dot product
// with an axis of the cube (one component 1 or -1, the others 0) is that component or its
// negation, which differs only in the sign of a zero that adding 1 then removes; and halving is
// a multiplication by 0.5, which rounds the same exact quotient.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "RowKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// clang-format off
#include <hwy/highway.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "projection/Sampling.h"

HWY_BEFORE_NAMESPACE();
namespace row_kernels {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Lanes of doubles, with int32 and float lanes of the same count.
using TDoubles = hn::ScalableTag<double>;
using TInts = hn::Rebind<std::int32_t, TDoubles>;
using TFloats = hn::Rebind<float, TDoubles>;
using TDoubleVector = hn::Vec<TDoubles>;

struct TFacePointLanes {
  hn::Vec<TInts> face;
  TDoubleVector x;
  TDoubleVector y;
};

// FacePointOfDirection of the directions of columns [column, column + lanes).
template <bool kTurned>
HWY_INLINE TFacePointLanes FacePointsAt(const TRowDirections& row, std::size_t column,
                                        double faceSize) {
  const TDoubles d;
  const TInts di;
  const auto sinLatitude = hn::Set(d, row.sinLatitude);
  const auto cosLatitude = hn::Set(d, row.cosLatitude);
  // DirectionOfAngles.
  auto x = hn::Mul(cosLatitude, hn::LoadU(d, row.sinLongitude + column));
  auto y = sinLatitude;
  auto z = hn::Mul(cosLatitude, hn::LoadU(d, row.cosLongitude + column));
  if constexpr (kTurned) {
    // TRotation: each row's Dot with the direction, left to right.
    const auto dot = [&](const TDirection& axis) {
      return hn::Add(hn::Add(hn::Mul(hn::Set(d, axis.x), x), hn::Mul(hn::Set(d, axis.y), y)),
                     hn::Mul(hn::Set(d, axis.z), z));
    };
    const auto turnedX = dot(row.turn->rows[0]);
    const auto turnedY = dot(row.turn->rows[1]);
    const auto turnedZ = dot(row.turn->rows[2]);
    x = turnedX;
    y = turnedY;
    z = turnedZ;
  }
  const auto zero = hn::Zero(d);
  const auto alongX = hn::Abs(x);
  const auto alongY = hn::Abs(y);
  const auto alongZ = hn::Abs(z);
  // The face whose axis is largest, ties going to x before y before z.
  const auto onX = hn::And(hn::Ge(alongX, alongY), hn::Ge(alongX, alongZ));
  const auto onY = hn::AndNot(onX, hn::Ge(alongY, alongZ));
  const auto positiveX = hn::Ge(x, zero);
  const auto positiveY = hn::Ge(y, zero);
  const auto positiveZ = hn::Ge(z, zero);
  const auto along = hn::IfThenElse(onX, alongX, hn::IfThenElse(onY, alongY, alongZ));
  // The faces' right and up axes (CubeMap.cpp): s = right . d / along, t = -up . d / along.
  // top: x, z; bottom: x, -z; front: x, -y; right: -z, -y; back: -x, -y; left: z, -y.
  const auto negativeX = hn::Neg(x);
  const auto negativeY = hn::Neg(y);
  const auto negativeZ = hn::Neg(z);
  const auto sAcross =
      hn::IfThenElse(onX, hn::IfThenElse(positiveX, negativeZ, z),
                     hn::IfThenElse(onY, x, hn::IfThenElse(positiveZ, x, negativeX)));
  const auto tAcross = hn::IfThenElse(onY, hn::IfThenElse(positiveY, z, negativeZ), negativeY);
  const auto s = hn::Div(sAcross, along);
  const auto t = hn::Div(tAcross, along);
  // FacePixelsOfPlane: (plane + 1) * faceSize / 2.
  const auto one = hn::Set(d, 1.0);
  const auto size = hn::Set(d, faceSize);
  const auto halfOf = hn::Set(d, 0.5);
  const auto pointX = hn::Mul(hn::Mul(hn::Add(s, one), size), halfOf);
  const auto pointY = hn::Mul(hn::Mul(hn::Add(t, one), size), halfOf);
  // TCubeFace: top 0, bottom 1, front 2, right 3, back 4, left 5; chosen among doubles, as a
  // mask selects only lanes of its own width.
  const auto faceOf = [&](auto positive, double ifPositive, double ifNegative) {
    return hn::IfThenElse(positive, hn::Set(d, ifPositive), hn::Set(d, ifNegative));
  };
  const auto face = hn::DemoteTo(
      di, hn::IfThenElse(onX, faceOf(positiveX, 3, 5),
                         hn::IfThenElse(onY, faceOf(positiveY, 0, 1), faceOf(positiveZ, 2, 4))));
  return {face, pointX, pointY};
}

// Calls columns(directions, first, target, count) for the row's columns in whole vectors:
// directions' columns [first, first + lanes) are the row's [target, target + lanes), of which
// `count` are the row's; the last columns are read through a vector's worth of copies.
template <class Columns>
HWY_INLINE void ForEachVector(const TRowDirections& row, const Columns& columns) {
  const TDoubles d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t column = 0;
  for (; column + lanes <= row.count; column += lanes) columns(row, column, column, lanes);
  if (column == row.count) return;
  constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
  HWY_ALIGN double sines[kMaxLanes] = {};
  HWY_ALIGN double cosines[kMaxLanes] = {};
  std::fill(cosines, cosines + kMaxLanes, 1.0);
  const std::size_t rest = row.count - column;
  std::copy_n(row.sinLongitude + column, rest, sines);
  std::copy_n(row.cosLongitude + column, rest, cosines);
  TRowDirections tail = row;
  tail.sinLongitude = sines;
  tail.cosLongitude = cosines;
  tail.count = lanes;
  columns(tail, 0, column, rest);
}

// Stores the first `count` lanes of v at target.
template <class D, class V, class T>
HWY_INLINE void StoreLanes(D d, V v, T* target, std::size_t count) {
  if (count == hn::Lanes(d)) {
    hn::StoreU(v, d, target);
    return;
  }
  constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
  HWY_ALIGN T lanes[kMaxLanes];
  hn::Store(v, d, lanes);
  std::copy_n(lanes, count, target);
}

template <bool kTurned>
void BilinearCornersOf(const TRowDirections& row, int faceSize, const TBilinearCorners& corners) {
  ForEachVector(row, [&](const TRowDirections& at, std::size_t column, std::size_t target,
                         std::size_t count) {
    const TDoubles d;
    const TInts di;
    const TFloats df;
    const TFacePointLanes point = FacePointsAt<kTurned>(at, column, faceSize);
    // BilinearTaps: the pixel centres left of and above the point, and the fractions toward
    // the next ones, in double and then rounded to float.
    const auto half = hn::Set(d, 0.5);
    const auto fromCentreX = hn::Sub(point.x, half);
    const auto fromCentreY = hn::Sub(point.y, half);
    const auto left = hn::Floor(fromCentreX);
    const auto top = hn::Floor(fromCentreY);
    const auto towardRight = hn::DemoteTo(df, hn::Sub(fromCentreX, left));
    const auto towardBottom = hn::DemoteTo(df, hn::Sub(fromCentreY, top));
    const auto one = hn::Set(df, 1.0f);
    const auto awayRight = hn::Sub(one, towardRight);
    const auto awayBottom = hn::Sub(one, towardBottom);
    // BilinearAt's test that all four pixels lie on the face.
    const auto zero = hn::Zero(d);
    const auto lastStart = hn::Set(d, static_cast<double>(faceSize));
    const auto next = hn::Set(d, 1.0);
    const auto inside = hn::And(
        hn::And(hn::Ge(left, zero), hn::Ge(top, zero)),
        hn::And(hn::Lt(hn::Add(left, next), lastStart), hn::Lt(hn::Add(top, next), lastStart)));
    const auto insideLanes = hn::DemoteTo(di, hn::IfThenElseZero(inside, hn::Set(d, 1.0)));
    StoreLanes(di, point.face, corners.face + target, count);
    StoreLanes(d, point.x, corners.x + target, count);
    StoreLanes(d, point.y, corners.y + target, count);
    StoreLanes(di, hn::DemoteTo(di, left), corners.left + target, count);
    StoreLanes(di, hn::DemoteTo(di, top), corners.top + target, count);
    StoreLanes(df, hn::Mul(awayRight, awayBottom), corners.topLeft + target, count);
    StoreLanes(df, hn::Mul(towardRight, awayBottom), corners.topRight + target, count);
    StoreLanes(df, hn::Mul(awayRight, towardBottom), corners.bottomLeft + target, count);
    StoreLanes(df, hn::Mul(towardRight, towardBottom), corners.bottomRight + target, count);
    HWY_ALIGN std::int32_t flags[HWY_MAX_BYTES / sizeof(double)];
    hn::Store(insideLanes, di, flags);
    for (std::size_t lane = 0; lane < count; ++lane) {
      corners.inside[target + lane] = static_cast<std::uint8_t>(flags[lane]);
    }
  });
}

void BilinearCornersOfRowHere(const TRowDirections& row, int faceSize,
                              const TBilinearCorners& corners) {
  if (row.turn != nullptr && !row.turn->none) {
    BilinearCornersOf<true>(row, faceSize, corners);
  } else {
    BilinearCornersOf<false>(row, faceSize, corners);
  }
}

template <bool kTurned>
void NearestPixelsOf(const TRowDirections& row, int faceSize, std::int32_t* face, std::int32_t* x,
                     std::int32_t* y) {
  ForEachVector(row, [&](const TRowDirections& at, std::size_t column, std::size_t target,
                         std::size_t count) {
    const TDoubles d;
    const TInts di;
    const TFacePointLanes point = FacePointsAt<kTurned>(at, column, faceSize);
    // NearestFacePixel: the floor, clamped to the face.
    const auto zero = hn::Zero(d);
    const auto last = hn::Set(d, static_cast<double>(faceSize - 1));
    const auto index = [&](TDoubleVector coordinate) {
      return hn::DemoteTo(di, hn::Min(hn::Max(hn::Floor(coordinate), zero), last));
    };
    StoreLanes(di, point.face, face + target, count);
    StoreLanes(di, index(point.x), x + target, count);
    StoreLanes(di, index(point.y), y + target, count);
  });
}

void NearestPixelsOfRowHere(const TRowDirections& row, int faceSize, std::int32_t* face,
                            std::int32_t* x, std::int32_t* y) {
  if (row.turn != nullptr && !row.turn->none) {
    NearestPixelsOf<true>(row, faceSize, face, x, y);
  } else {
    NearestPixelsOf<false>(row, faceSize, face, x, y);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace row_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace row_kernels {
HWY_EXPORT(BilinearCornersOfRowHere);
HWY_EXPORT(NearestPixelsOfRowHere);
}  // namespace row_kernels

void BilinearCornersOfRow(const TRowDirections& row, int faceSize,
                          const TBilinearCorners& corners) {
  HWY_DYNAMIC_DISPATCH(row_kernels::BilinearCornersOfRowHere)(row, faceSize, corners);
}

void NearestPixelsOfRow(const TRowDirections& row, int faceSize, std::int32_t* face,
                        std::int32_t* x, std::int32_t* y) {
  HWY_DYNAMIC_DISPATCH(row_kernels::NearestPixelsOfRowHere)(row, faceSize, face, x, y);
}
#endif
