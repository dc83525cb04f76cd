/*
 * Fills reference pictures from callbacks, resamples between cube faces and panoramas by
 * brute-force averaging, and scores the result in decibels. Both resamplers run the same way: each
 * output pixel is cut into a regular grid of samples, each sample's direction is turned and read
 * through bilinear taps, and the weighted sum is divided by the total weight. Output storage is
 * sized before the parallel rows start, and each row writes only its own pixels, so the workers
 * need no locking.
 */
#include "AreaReference.h"

#include <cmath>
#include <cstdint>

#include "pictures/Parallel.h"
#include "projection/Sampling.h"

namespace {

// Rows of the result are made on every core; each is the same however they are split.
template <typename MakeRow>
void ForEachRow(int rows, const MakeRow& makeRow) {
  ForEachPiece(static_cast<std::size_t>(rows), 1, MachineThreads(),
               [&](std::size_t begin, std::size_t end) {
                 // makeRow is shared by all the workers and may run for several rows at once, so
                 // it must keep its scratch data local and write nothing outside its row.
                 for (std::size_t row = begin; row < end; ++row) makeRow(static_cast<int>(row));
               });
}

}  // namespace

ReferenceFaces ReferenceFacesOf(int faceSize, int channels, const FaceValues& values) {
  ReferenceFaces faces;
  faces.faceSize = faceSize;
  faces.channels = channels;
  for (int index = 0; index < kCubeFaceCount; ++index) {
    std::vector<double>& pixels = faces.pixels[static_cast<std::size_t>(index)];
    pixels.resize(static_cast<std::size_t>(faceSize) * static_cast<std::size_t>(faceSize) *
                  static_cast<std::size_t>(channels));
    for (int y = 0; y < faceSize; ++y) {
      for (int x = 0; x < faceSize; ++x) {
        // The callback runs on the calling thread, face by face and row by row, and gets a pointer
        // straight into the storage, which resize has already zeroed.
        values(static_cast<TCubeFace>(index), x, y,
               faces.Pixel(static_cast<TCubeFace>(index), x, y));
      }
    }
  }
  return faces;
}

ReferencePanorama ReferencePanoramaOf(int width, int height, int channels,
                                      const PanoramaValues& values) {
  ReferencePanorama panorama{width, height, channels, {}};
  panorama.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                         static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) values(x, y, panorama.Pixel(x, y));
  }
  return panorama;
}

ReferencePanorama ReferenceAreaPanorama(const ReferenceFaces& faces, const TPanoramaFrame& frame,
                                        const TRotation& turn, int alongLongitude,
                                        int alongLatitude) {
  const int channels = faces.channels;
  const int p = faces.faceSize;
  ReferencePanorama panorama{frame.width, frame.height, channels, {}};
  panorama.pixels.assign(static_cast<std::size_t>(frame.width) *
                             static_cast<std::size_t>(frame.height) *
                             static_cast<std::size_t>(channels),
                         0.0);
  const double longitudeStep = frame.LongitudeStep();
  const double latitudeStep = frame.LatitudeStep();
  ForEachRow(frame.height, [&](int row) {
    // Declared inside the row's lambda so that concurrent rows never share an accumulator; it is
    // cleared again for each pixel.
    std::vector<double> sum(static_cast<std::size_t>(channels));
    for (int column = 0; column < frame.width; ++column) {
      std::fill(sum.begin(), sum.end(), 0.0);
      double total = 0;
      for (int across = 0; across < alongLatitude; ++across) {
        // Samples sit at the centres of equal slices: with alongLatitude 2 the offsets are +0.25
        // and -0.25 of a step. Latitude falls as rows go down, hence the sign opposite to the
        // longitude below.
        const double latitude =
            frame.Latitude(row) + (0.5 - (across + 0.5) / alongLatitude) * latitudeStep;
        // Equal steps of longitude span less of the sphere towards the poles: a sample at 60
        // degrees counts half as much as one on the equator.
        const double weight = std::cos(latitude);
        for (int along = 0; along < alongLongitude; ++along) {
          const double longitude =
              frame.Longitude(column) + ((along + 0.5) / alongLongitude - 0.5) * longitudeStep;
          const TDirection direction = turn(DirectionOfLongitudeLatitude(longitude, latitude));
          // Each tap names its own face, so the face is taken from the tap rather than from the
          // sample's direction.
          for (const TBilinearTap& tap : BilinearTaps(FacePointOfDirection(direction, p), p)) {
            const double* pixel = faces.Pixel(tap.pixel.face, tap.pixel.x, tap.pixel.y);
            for (int channel = 0; channel < channels; ++channel) {
              sum[static_cast<std::size_t>(channel)] += weight * tap.weight * pixel[channel];
            }
          }
          // Added once per sample, outside the tap loop, because the tap weights only share out a
          // sample's weight.
          total += weight;
        }
      }
      double* target = panorama.Pixel(column, row);
      for (int channel = 0; channel < channels; ++channel) {
        target[channel] = sum[static_cast<std::size_t>(channel)] / total;
      }
    }
  });
  return panorama;
}

ReferenceFaces ReferenceAreaFaces(const ReferencePanorama& panorama, const TPanoramaArea& area,
                                  int faceSize, const TRotation& turn, int samples) {
  const int channels = panorama.channels;
  // Allocates every face and sets it to zero before the parallel pass takes pointers into it.
  ReferenceFaces faces = ReferenceFacesOf(faceSize, channels, [&](TCubeFace, int, int, double* v) {
    for (int channel = 0; channel < channels; ++channel) v[channel] = 0;
  });
  const TPanoramaFrame frame{panorama.width, panorama.height, area};
  const int width = frame.FullWidth();
  const int height = frame.FullHeight();
  // The rows of all faces are numbered as one run: with faceSize 40, faceRow 100 is row 20 of face
  // 2.
  ForEachRow(kCubeFaceCount * faceSize, [&](int faceRow) {
    const auto face = static_cast<TCubeFace>(faceRow / faceSize);
    const int y = faceRow % faceSize;
    std::vector<double> sum(static_cast<std::size_t>(channels));
    for (int x = 0; x < faceSize; ++x) {
      std::fill(sum.begin(), sum.end(), 0.0);
      double total = 0;
      for (int across = 0; across < samples; ++across) {
        const double t = FacePlaneOfPixels(y + (across + 0.5) / samples, faceSize);
        for (int along = 0; along < samples; ++along) {
          const double s = FacePlaneOfPixels(x + (along + 0.5) / samples, faceSize);
          const double weight = SolidAngleDensity(s, t);
          // Counted before coverage is known, so uncovered taps pull the mean towards 0: a pixel
          // half covered by a value of 200 comes out near 100.
          total += weight;
          const TPanoramaPoint point =
              PanoramaPointOfDirection(turn(DirectionOfFace(face, s, t)), width, height);
          for (const TPanoramaTap& tap : BilinearPanoramaTaps(point, width, height)) {
            // The whole panorama's pixel in the picture's, if the picture covers it.
            const std::int64_t column =
                ((std::int64_t{tap.column} - area.left) % width + width) % width;
            const std::int64_t row = std::int64_t{tap.row} - area.top;
            // Columns wrap but rows do not. With area.left 200 in a whole 256 wide, tap column 10
            // gives -190, which the second modulo brings to 66; a picture 100 wide covers that.
            if (column >= panorama.width || row < 0 || row >= panorama.height) continue;
            const double* pixel = panorama.Pixel(static_cast<int>(column), static_cast<int>(row));
            for (int channel = 0; channel < channels; ++channel) {
              sum[static_cast<std::size_t>(channel)] += weight * tap.weight * pixel[channel];
            }
          }
        }
      }
      double* target = faces.Pixel(face, x, y);
      for (int channel = 0; channel < channels; ++channel) {
        target[channel] = sum[static_cast<std::size_t>(channel)] / total;
      }
    }
  });
  return faces;
}

double PsnrAgainst(std::span<const double> reference, std::span<const double> values, double peak) {
  double squares = 0;
  for (std::size_t at = 0; at < reference.size() && at < values.size(); ++at) {
    const double difference = values[at] - reference[at];
    squares += difference * difference;
  }
  const double mean = squares / static_cast<double>(reference.size());
  // Identical values would divide by zero, so they score a huge finite number that still passes
  // "greater than" checks. At peak 255, a mean square error of 65.025 gives 30 dB.
  return mean == 0 ? 1e9 : 10 * std::log10(peak * peak / mean);
}
