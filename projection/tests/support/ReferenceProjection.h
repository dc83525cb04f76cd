#pragma once

// The projection evaluated pixel by pixel exactly as written: sine and cosine taken anew for
// every face of every pixel, one pixel read and one pixel write for every face that takes a
// pixel. It is the yardstick for the tuned evaluation in Projection.h.
//
// Precision: the rules of Projection.cpp, with `Extended` as the number type of the arithmetic
// in place of long double: pi and 0.1 are the nearest `Extended` values, and lat, lon, q, a, b,
// A and B are rounded to double each time they are assigned. With long double this is the
// projection itself. With double everything is done in doubles; that variant exists only to
// show which results depend on extended precision.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "projection/Projection.h"

class TBitmap;

template <typename Extended>
struct TProjectionConstants;

template <>
struct TProjectionConstants<long double> {
  static constexpr long double kPi = std::numbers::pi_v<long double>;
  static constexpr long double kTenth = 0.1L;
};

template <>
struct TProjectionConstants<double> {
  static constexpr double kPi = std::numbers::pi;
  static constexpr double kTenth = 0.1;
};

// Calls visitor(column, row, take) for every face that takes a pixel, in the order of the pixel
// loop and, within a pixel, in the face order.
template <typename Extended, typename Visitor>
void ForEachTakeReference(int faceSize, int sphereWidth, int sphereHeight, Visitor&& visitor) {
  using E = Extended;
  constexpr E pi = TProjectionConstants<E>::kPi;
  constexpr E halfPi = pi / 2;
  constexpr E twoPi = 2 * pi;
  constexpr E tenth = TProjectionConstants<E>::kTenth;
  const E p = static_cast<E>(faceSize);

  // trunc() toward zero, then the cell test 0 <= u < p and 0 <= v < p.
  const auto tryFace = [&](int column, int row, TCubeFace face, E unroundedU, E unroundedV) {
    const auto u = static_cast<std::int64_t>(unroundedU);
    const auto v = static_cast<std::int64_t>(unroundedV);
    if (u >= 0 && u < faceSize && v >= 0 && v < faceSize) {
      visitor(column, row,
              TFaceTake{face, static_cast<int>(u), static_cast<int>(v),
                        SourcePosition(face, faceSize, u, v)});
    }
  };

  for (int i = 0; i < sphereWidth; ++i) {
    for (int j = 0; j < sphereHeight; ++j) {
      const double lat =
          static_cast<double>(-(static_cast<E>(j) / static_cast<E>(sphereHeight) - E(0.5)) * pi);
      double lon = static_cast<double>((static_cast<E>(i) / static_cast<E>(sphereWidth) - E(0.5)) *
                                       E(2) * pi);

      if (E(lat) > tenth) {
        const double q = static_cast<double>(std::cos(E(lat)) / std::sin(E(lat)));
        const double a = static_cast<double>(std::cos(E(lon)) * E(q));
        const double b = static_cast<double>(std::sin(E(lon)) * E(q));
        tryFace(i, j, TCubeFace::Top, (1 - E(a)) * p / 2 + E(0.5), p - (1 - E(b)) * p / 2 + E(0.5));
      }
      if (E(lat) < -tenth) {
        const double q = static_cast<double>(std::cos(E(lat)) / std::sin(E(lat)));
        const double a = static_cast<double>(std::cos(E(lon)) * E(q));
        const double b = static_cast<double>(std::sin(E(lon)) * E(q));
        tryFace(i, j, TCubeFace::Bottom, (1 - E(a)) * p / 2 + E(0.5),
                p - (1 + E(b)) * p / 2 + E(0.5));
      }
      if (E(-1.5) < E(lat) && E(lat) < E(1.5) && E(-1.5) < E(lon) && E(lon) < E(1.5)) {
        const double A = static_cast<double>(std::sin(E(lon)) / std::cos(E(lon)));
        const E T = std::sin(E(lat)) / std::cos(E(lat));
        const double B = static_cast<double>(T / std::cos(E(lon)));
        tryFace(i, j, TCubeFace::Front, (E(B) + 1) * p / 2 + E(0.5),
                (p - (1 - E(A)) * p / 2) * E(kRowSqueeze) + E(0.5));
      }
      for (const TCubeFace face : {TCubeFace::Right, TCubeFace::Back, TCubeFace::Left}) {
        lon = static_cast<double>(E(lon) - halfPi);
        if (E(lon) < -pi) lon = static_cast<double>(E(lon) + twoPi);
        if (E(-1.5) < E(lat) && E(lat) < E(1.5) && E(-1.5) < E(lon) && E(lon) < E(1.5)) {
          const double A = static_cast<double>(std::sin(E(lon)) / std::cos(E(lon)));
          const E T = std::sin(E(lat)) / std::cos(E(lat));
          const double B = static_cast<double>(T / std::cos(E(lon)));
          tryFace(i, j, face, (E(A) + 1) * p / 2 + E(0.5),
                  (p - (E(B) + 1) * p / 2) * E(kRowSqueeze) + E(0.5));
        }
      }
    }
  }
}

// The projection as a pixel loop over the reference evaluation in extended precision, with one
// bitmap call per pixel read and per pixel write.
void ProjectCubeToSpherePlain(const TBitmap& bmCube, TBitmap& bmSphere, int faceSize,
                              int sphereWidth, int sphereHeight);
