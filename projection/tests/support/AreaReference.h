#pragma once

// The yardstick of the area filter in both directions: the mean over each output pixel's
// footprint of the source read bilinearly, from samples on a regular grid across the footprint,
// each weighted by the part of the sphere it stands for. Plain and slow, in doubles, for any
// number of channels and any depth's values; the code under test shares only the cube map's
// geometry and the bilinear taps with it (Sampling.h, Panorama.h).

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "projection/CubeMap.h"
#include "projection/Panorama.h"

// Six square face pictures, indexed by TCubeFace, each faceSize x faceSize pixels of `channels`
// values, row by row (x to the right, y down, as in CubeMap.h).
struct ReferenceFaces {
  int faceSize = 0;
  int channels = 3;
  std::array<std::vector<double>, kCubeFaceCount> pixels;

  std::size_t Offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(faceSize) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(channels);
  }
  const double* Pixel(TCubeFace face, int x, int y) const {
    return pixels[static_cast<std::size_t>(face)].data() + Offset(x, y);
  }
  double* Pixel(TCubeFace face, int x, int y) {
    return pixels[static_cast<std::size_t>(face)].data() + Offset(x, y);
  }
};

// A panorama picture of width x height pixels of `channels` values, top row first.
struct ReferencePanorama {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<double> pixels;

  std::size_t Offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(channels);
  }
  const double* Pixel(int x, int y) const { return pixels.data() + Offset(x, y); }
  double* Pixel(int x, int y) { return pixels.data() + Offset(x, y); }
};

// Writes the `channels` values of a pixel into `values`.
using FaceValues = std::function<void(TCubeFace face, int x, int y, double* values)>;
using PanoramaValues = std::function<void(int x, int y, double* values)>;

ReferenceFaces ReferenceFacesOf(int faceSize, int channels, const FaceValues& values);
ReferencePanorama ReferencePanoramaOf(int width, int height, int channels,
                                      const PanoramaValues& values);

// The mean over each pixel of the panorama picture `frame` (its directions turned by `turn`
// before the faces are read) of the faces read bilinearly: alongLongitude x alongLatitude
// samples spread evenly over the pixel's span of longitude and latitude, each weighted by the
// cosine of its latitude. The samples default to 32 x 64, as fine as a face pixel or finer
// where a panorama of 512 x 128 is made from faces of 2048.
ReferencePanorama ReferenceAreaPanorama(const ReferenceFaces& faces, const TPanoramaFrame& frame,
                                        const TRotation& turn = {}, int alongLongitude = 32,
                                        int alongLatitude = 64);

// The mean over each face pixel (a square of the face's plane) of the panorama read
// bilinearly, for faces of faceSize: samples x samples spread evenly over the square, each
// weighted by the solid angle it stands for. `panorama` is the part `area` of the whole
// panorama and is read at the faces' directions turned by `turn`; what it does not cover reads
// 0.
ReferenceFaces ReferenceAreaFaces(const ReferencePanorama& panorama, const TPanoramaArea& area,
                                  int faceSize, const TRotation& turn = {}, int samples = 16);

// Peak signal-to-noise ratio in dB of `values` against `reference`, one value for each, at a
// peak of `peak` (255 for 8-bit samples).
double PsnrAgainst(std::span<const double> reference, std::span<const double> values,
                   double peak = 255);
