#pragma once

// The remap table's vector kernels (RemapKernels.cpp), for TRemapTable::Apply.

#include <cstddef>
#include <cstdint>

namespace remap_kernels {

// A run of a bilinear table's entries over one plane of one channel: each entry two 32-bit
// words, the top left pixel's index and the right and down fractions (1 / 65536) packed low
// and high.
struct TBilinearRun {
  const void* source;
  std::size_t sourceSamples;
  std::size_t width;
  const std::uint32_t* blocks;
  std::size_t count;
  void* target;
};

// Makes the run's samples from its start in whole groups of Lanes(), up to the first group
// that holds an exceptional or blank entry, or a pixel whose gather would read past the plane;
// returns how many it made. Samples of 1 or 2 bytes.
std::size_t BilinearGroups(const TBilinearRun& run, std::size_t sampleBytes);
std::size_t Lanes();

// Directions (x, y, z each, in turn) and where they fall in a plane of width x height pixels.
struct TDirectionRun {
  const double* directions;
  std::size_t count;
  double width;
  double height;
  // The equi-angular map's pad.
  double pad;
  double* xs;
  double* ys;
};

// As PanoramaPointOfDirection (Panorama.h) and EacPointOfDirection (Eac.h), their arc tangents
// computed here alike on every instruction set, within 2 units in the last place of the
// library's.
void PanoramaPoints(const TDirectionRun& run);
void EacPoints(const TDirectionRun& run);

}  // namespace remap_kernels
