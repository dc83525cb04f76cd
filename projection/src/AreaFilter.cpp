#include "projection/SphereSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <type_traits>
#include <utility>

#include "SampledColours.h"

// The area filter: a panorama pixel is the mean over its footprint, its span of longitude and
// latitude, of the faces read bilinearly, each part of the sphere weighed by its solid angle.
// Samples spread evenly over the span, each weighted by the cosine of its latitude, as many
// along each side as AreaSampleCount gives for the footprint's extent in the pixels read: the
// faces themselves, or where a footprint spans many of their pixels the faces made smaller by
// a power of 2 (AreaLevel).

namespace {

// Levels 0 (the faces themselves) to this one less: enough for the largest footprint of a
// panorama, whose face pixels look smallest at the faces' corners (by 3 / sqrt(2) from their
// centres), and no level made of faces smaller than a pixel.
int AreaLevelCount(int faceSize, int width, int height) {
  const double largest = std::max(2 * std::numbers::pi / width, std::numbers::pi / height) *
                         faceSize / 2 * 3 / std::sqrt(2.0);
  int count = AreaLevel({largest, largest}) + 1;
  while (count > 1 && (faceSize >> (count - 1)) < 1) --count;
  return count;
}

}  // namespace

int AreaReduction(int faceSize, int sphereWidth, int sphereHeight) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return 1;
  // A footprint spans at least its latitude step along latitude: a face pixel spans at most
  // 2 / p radians, as at the face's centre (and at the poles, whose footprints are narrow
  // along longitude, it does so). Every footprint is read at least at that one's level.
  const double fewest = std::numbers::pi / sphereHeight * faceSize / 2;
  const int level =
      std::min(AreaLevel({0, fewest}), AreaLevelCount(faceSize, sphereWidth, sphereHeight) - 1);
  return std::min(1 << level, kMaxCellReduction);
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces& reduced,
                                                                   int faceSize, int reduction,
                                                                   int sphereWidth,
                                                                   int sphereHeight)
    : TSphereSamplerOf(reduced, faceSize, reduction, WholePanorama(sphereWidth, sphereHeight),
                       TRotation{}) {}

template <TFaceSample T, int C>
requires TFaceChannels<C> TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces& reduced,
                                                                   int faceSize, int reduction,
                                                                   const TPanoramaFrame& frame,
                                                                   const TRotation& turn)
    : faces_(reduced),
      faceSize_(std::max(faceSize, 0)),
      filter_(TSampleFilter::Area),
      frame_(frame),
      turn_(turn),
      width_(std::max(frame.width, 0)),
      height_(std::max(frame.height, 0)) {
  if (reduced.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  MakeLevels(reduced, reduction, true);
  ColumnLongitudes(frame_, sinLongitude_, cosLongitude_);
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::MakeLevels(const TFaces& faces, int reduction, bool reduced) {
  const int count = AreaLevelCount(faceSize_, frame_.FullWidth(), frame_.FullHeight());
  levels_.assign(static_cast<std::size_t>(count), nullptr);
  finestLevel_ = 0;
  while (finestLevel_ + 1 < count && (1 << finestLevel_) < reduction) ++finestLevel_;
  // The finest level read is the faces read made smaller, or made from the faces themselves by
  // its factor; each coarser one is made from the one before, smaller by 2.
  for (int level = finestLevel_; level < count; ++level) {
    if (level == finestLevel_ && (reduced || level == 0)) {
      if constexpr (std::is_same_v<TLevels, TFaces>) {
        levels_[static_cast<std::size_t>(level)] = &faces;
      }
      continue;
    }
    const TLevels* finer =
        level > finestLevel_ ? levels_[static_cast<std::size_t>(level - 1)] : nullptr;
    reduced_.push_back(finer != nullptr ? std::make_unique<TLevels>(*finer, 2)
                                        : std::make_unique<TLevels>(faces, 1 << level));
    levels_[static_cast<std::size_t>(level)] = reduced_.back().get();
  }
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
template <class Read>
void TSphereSamplerOf<T, C>::ReadLevel(int level, const Read& read) const {
  const TLevels* faces = levels_[static_cast<std::size_t>(level)];
  if (faces == nullptr) {
    read(faces_);
  } else {
    read(*faces);
  }
}

namespace {

// Sample offsets spread evenly over a span of `step` radians, n of them, in the middle of n
// equal parts: their sines and cosines, so that a sample's angle follows from the pixel's by
// angle addition.
struct TSpanSamples {
  std::vector<double> sinOffset;
  std::vector<double> cosOffset;

  // Sine and cosine of the angle of sample `at` around an angle of that sine and cosine.
  std::pair<double, double> Around(double sine, double cosine, std::size_t at) const {
    return {sine * cosOffset[at] + cosine * sinOffset[at],
            cosine * cosOffset[at] - sine * sinOffset[at]};
  }
};

class TSpanTable {
 public:
  explicit TSpanTable(double step) : step_(step) {}
  const TSpanSamples& Of(int count) {
    if (static_cast<std::size_t>(count) >= spans_.size()) {
      spans_.resize(static_cast<std::size_t>(count) + 1);
    }
    TSpanSamples& span = spans_[static_cast<std::size_t>(count)];
    if (span.sinOffset.empty()) {
      for (int sample = 0; sample < count; ++sample) {
        const double offset = ((sample + 0.5) / count - 0.5) * step_;
        span.sinOffset.push_back(std::sin(offset));
        span.cosOffset.push_back(std::cos(offset));
      }
    }
    return span;
  }

 private:
  double step_;
  std::vector<TSpanSamples> spans_;
};

// The mean of the samples over the sphere, each read bilinearly, a row of latitude at a time:
// each row of samples counts with the width of the band of the sphere that it stands for, the
// cosine of its latitude.
template <class T, int C>
void StoreMeanOfSamples(const TCubeFacesOf<T, C>& faces, const TRotation& turn,
                        const TSpanSamples& along, const TSpanSamples& across, double sinLongitude,
                        double cosLongitude, double sinLatitude, double cosLatitude,
                        TSampledOf<T>* target) {
  TSampleSum<C> sum;
  double totalWeight = 0;
  for (std::size_t at = 0; at < across.sinOffset.size(); ++at) {
    const auto [sinSample, cosSample] = across.Around(sinLatitude, cosLatitude, at);
    TSampleSum<C> band;
    for (std::size_t on = 0; on < along.sinOffset.size(); ++on) {
      const auto [sinAlong, cosAlong] = along.Around(sinLongitude, cosLongitude, on);
      band.Add(Bilinear(faces, turn(DirectionOfAngles(sinAlong, cosAlong, sinSample, cosSample))),
               1.0f);
    }
    const double weight = std::max(cosSample, 0.0);
    sum.Add(band, static_cast<float>(weight));
    totalWeight += weight * static_cast<double>(along.sinOffset.size());
  }
  StoreSum(sum, totalWeight > 0 ? static_cast<float>(1 / totalWeight) : 0.0f, target);
}

// Footprints that lie on one face with the reach of their samples' bilinear taps, and whose
// span in radians times their extent in face pixels is at most this, take their samples on the
// face's plane, stepped from the centre by the footprint's steps along longitude and latitude:
// the first order of the picture of the sphere on the plane, which bends across a footprint by
// some span x extent / 4 face pixels (along latitude the plane stretches by the secant squared,
// along longitude near the poles it turns about the pole), a hundredth of a pixel here. The
// others' samples are found one by one on the sphere.
constexpr double kPlaneSamplesBend = 0.05;

// The mean of such samples on the face `view`: the footprint's centre (centreX, centreY) and
// steps in face pixels.
template <class T, int C>
void StoreMeanOfPlaneSamples(const TFaceViewOf<T, C>& view, double centreX, double centreY,
                             const std::array<double, 2>& longitude,
                             const std::array<double, 2>& latitude, int alongLongitude,
                             const TSpanSamples& across, double sinLatitude, double cosLatitude,
                             TSampledOf<T>* target) {
  TSampleSum<C> sum;
  double totalWeight = 0;
  const double alongStep = 1.0 / alongLongitude;
  const double acrossStep = 1.0 / static_cast<double>(across.sinOffset.size());
  for (std::size_t at = 0; at < across.sinOffset.size(); ++at) {
    const double cosSample = across.Around(sinLatitude, cosLatitude, at).second;
    const double v = (static_cast<double>(at) + 0.5) * acrossStep - 0.5;
    const double rowX = centreX + v * latitude[0] - 0.5 * longitude[0];
    const double rowY = centreY + v * latitude[1] - 0.5 * longitude[1];
    TSampleSum<C> band;
    // Each sample's position, less half a pixel each way, from the one before by the step
    // along longitude.
    const double stepX = alongStep * longitude[0];
    const double stepY = alongStep * longitude[1];
    double x = rowX + 0.5 * stepX - 0.5;
    double y = rowY + 0.5 * stepY - 0.5;
    for (int on = 0; on < alongLongitude; ++on, x += stepX, y += stepY) {
      AddBilinearFromCorner(band, view, x, y);
    }
    const double weight = std::max(cosSample, 0.0);
    sum.Add(band, static_cast<float>(weight));
    totalWeight += weight * alongLongitude;
  }
  StoreSum(sum, totalWeight > 0 ? static_cast<float>(1 / totalWeight) : 0.0f, target);
}

}  // namespace

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::AreaRow(int row, std::span<TSampled> samples) const {
  const int p = faceSize_;
  const double longitudeStep = frame_.LongitudeStep();
  const double latitudeStep = frame_.LatitudeStep();
  const double latitude = frame_.Latitude(row);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  TSpanTable longitudeSpans(longitudeStep);
  TSpanTable latitudeSpans(latitudeStep);
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const double sinLongitude = sinLongitude_[index];
    const double cosLongitude = cosLongitude_[index];
    TSampled* target = samples.data() + index * C;
    const TDirection centre =
        turn_(DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude));
    const TFacePoint centrePoint = FacePointOfDirection(centre, p);
    const std::optional<TPlaneFootprint> footprint =
        PlaneFootprint(centrePoint.face, sinLongitude, cosLongitude, sinLatitude, cosLatitude,
                       longitudeStep, latitudeStep, turn_);
    if (!footprint) {
      // The centre's own face always takes it; this keeps a footprint of no use at its centre.
      ReadLevel(finestLevel_, [&](const auto& finest) {
        StoreSum(BilinearAt(finest, FacePointOfDirection(centre, finest.FaceSize())), 1.0f, target);
      });
      continue;
    }
    const TFootprintExtent extent = FootprintExtent(*footprint, p);
    // With the faces read made smaller no pixel reads finer ones (AreaReduction).
    const int level =
        std::clamp(AreaLevel(extent), finestLevel_, static_cast<int>(levels_.size()) - 1);
    const double scale = 1.0 / (1 << level);
    const TFootprintSamples counts =
        AreaSamples({extent.alongLongitude * scale, extent.alongLatitude * scale});
    if (level == 0 && counts.alongLongitude == 1 && counts.alongLatitude == 1) {
      // One sample, at the centre, of the faces themselves, of centrePoint's size.
      StoreSum(BilinearAt(faces_, centrePoint), 1.0f, target);
      continue;
    }
    ReadLevel(level, [&](const auto& faces) {
      const int size = faces.FaceSize();
      const double pixels = size / 2.0;
      const std::array<double, 2> longitude{footprint->longitude[0] * pixels,
                                            footprint->longitude[1] * pixels};
      const std::array<double, 2> latitude{footprint->latitude[0] * pixels,
                                           footprint->latitude[1] * pixels};
      const double centreX = FacePixelsOfPlane(footprint->s, size);
      const double centreY = FacePixelsOfPlane(footprint->t, size);
      // The samples' reach, half the footprint either way, and the bilinear taps' half a pixel.
      const double reachX = (std::abs(longitude[0]) + std::abs(latitude[0])) / 2 + 0.5;
      const double reachY = (std::abs(longitude[1]) + std::abs(latitude[1])) / 2 + 0.5;
      const double span = std::max(longitudeStep, latitudeStep);
      if (span * std::max(extent.alongLongitude, extent.alongLatitude) * scale <=
              kPlaneSamplesBend &&
          centreX - reachX >= 0 && centreX + reachX < size && centreY - reachY >= 0 &&
          centreY + reachY < size) {
        StoreMeanOfPlaneSamples(faces.View(footprint->face), centreX, centreY, longitude, latitude,
                                counts.alongLongitude, latitudeSpans.Of(counts.alongLatitude),
                                sinLatitude, cosLatitude, target);
        return;
      }
      StoreMeanOfSamples(faces, turn_, longitudeSpans.Of(counts.alongLongitude),
                         latitudeSpans.Of(counts.alongLatitude), sinLongitude, cosLongitude,
                         sinLatitude, cosLatitude, target);
    });
  }
}

// The sampler's members of the area filter, for every kind of faces.
#define CUBESPHERE_AREA_OF(T, C)                                                              \
  template TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces&, int, int,                  \
                                                    const TPanoramaFrame&, const TRotation&); \
  template TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces&, int, int, int, int);       \
  template void TSphereSamplerOf<T, C>::MakeLevels(const TFaces&, int, bool);                 \
  template void TSphereSamplerOf<T, C>::AreaRow(int, std::span<TSampled>) const;
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_AREA_OF)
// Faces read as linear light are read whole, never made smaller first.
#define CUBESPHERE_LINEAR_AREA_OF(T, C)                                       \
  template void TSphereSamplerOf<T, C>::MakeLevels(const TFaces&, int, bool); \
  template void TSphereSamplerOf<T, C>::AreaRow(int, std::span<TSampled>) const;
CUBESPHERE_FOR_EACH_LINEAR_FACE_KIND(CUBESPHERE_LINEAR_AREA_OF)
