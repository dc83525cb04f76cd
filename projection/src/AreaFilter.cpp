#include "projection/SphereSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "SampledColours.h"

// The area filter: a panorama pixel's footprint read as a tent over the faces' pixels, from the
// faces made smaller where the footprint spans many of them.

namespace {

// The levels of faces made smaller, by 4, 8, 16..., that the largest footprint of the panorama
// needs (its face pixels look smallest at the faces' corners).
int AreaLevelCount(int faceSize, int width, int height) {
  const double largest = std::max(2 * std::numbers::pi / width, std::numbers::pi / height) *
                         faceSize / 2 * 3 / std::sqrt(2.0);
  int count = 0;
  for (std::int64_t factor = 4; factor <= largest && faceSize / factor >= 1; factor *= 2) ++count;
  return count;
}

// The level of faces made smaller that a footprint of `most` samples across is read from, where
// it spans between 2 and 4 of their pixels; -1 for the faces themselves, below 8 samples.
int AreaLevel(int most, int levelCount) {
  if (most < 8 || levelCount == 0) return -1;
  return std::min(static_cast<int>(std::floor(std::log2(most / 2.0))) - 2, levelCount - 1);
}

int LevelFactor(int level) {
  return 4 << level;
}

}  // namespace

int AreaReduction(int faceSize, int sphereWidth, int sphereHeight) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return 1;
  // A face pixel looks largest at the face's centre, where it spans an angle of 2 / p: there a
  // footprint takes the fewest samples along latitude (their count does not depend on the
  // latitude), and every pixel takes at least as many. The count of the other direction only
  // adds to the larger of the two, which picks the level.
  const TFootprintSamples fewest =
      AreaSamples({TCubeFace::Front, faceSize / 2.0, faceSize / 2.0}, faceSize, 1,
                  2 * std::numbers::pi / sphereWidth, std::numbers::pi / sphereHeight);
  const int level =
      AreaLevel(fewest.alongLatitude, AreaLevelCount(faceSize, sphereWidth, sphereHeight));
  if (level < 0) return 1;
  int factor = LevelFactor(level);
  while (factor > kMaxCellReduction) factor /= 2;
  return factor;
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
  readSmaller_ = !levels_.empty();
  ColumnLongitudes(frame_, sinLongitude_, cosLongitude_);
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::MakeLevels(const TFaces& faces, int reduction, bool reduced) {
  const int count = AreaLevelCount(faceSize_, frame_.FullWidth(), frame_.FullHeight());
  levels_.assign(static_cast<std::size_t>(count), nullptr);
  finestLevel_ = 0;
  while (finestLevel_ + 1 < count && LevelFactor(finestLevel_) < reduction) ++finestLevel_;
  for (int level = finestLevel_; level < count; ++level) {
    const TFaces* finer =
        level > finestLevel_ ? levels_[static_cast<std::size_t>(level - 1)] : nullptr;
    if (finer == nullptr && reduced) {
      levels_[static_cast<std::size_t>(level)] = &faces;
      continue;
    }
    reduced_.push_back(finer != nullptr ? std::make_unique<TFaces>(*finer, 2)
                                        : std::make_unique<TFaces>(faces, LevelFactor(level)));
    levels_[static_cast<std::size_t>(level)] = reduced_.back().get();
  }
}

namespace {

// Sample offsets across a tent of n samples, in units of the footprint: their sines, cosines
// and tent weights, so that a sample's angle follows from the pixel's by angle addition.
struct TTentSamples {
  std::vector<double> sinOffset;
  std::vector<double> cosOffset;
  std::vector<float> weight;

  // Sine and cosine of the angle of sample `at` around an angle of that sine and cosine.
  std::pair<double, double> Around(double sine, double cosine, std::size_t at) const {
    return {sine * cosOffset[at] + cosine * sinOffset[at],
            cosine * cosOffset[at] - sine * sinOffset[at]};
  }
};

class TTentTable {
 public:
  explicit TTentTable(double step) : step_(step) {}
  const TTentSamples& Of(int count) {
    if (static_cast<std::size_t>(count) >= tents_.size()) {
      tents_.resize(static_cast<std::size_t>(count) + 1);
    }
    TTentSamples& tent = tents_[static_cast<std::size_t>(count)];
    if (tent.weight.empty()) {
      for (int sample = 0; sample < count; ++sample) {
        // One sample sits at the centre; more spread over twice the footprint.
        const double offset = count == 1 ? 0 : (sample + 0.5) / count * 2 - 1;
        tent.sinOffset.push_back(std::sin(offset * step_));
        tent.cosOffset.push_back(std::cos(offset * step_));
        tent.weight.push_back(static_cast<float>(1 - std::abs(offset)));
      }
    }
    return tent;
  }

 private:
  double step_;
  std::vector<TTentSamples> tents_;
};

// The tent's samples over the sphere, each read bilinearly, a row of latitude at a time. Each
// row of samples counts with the width of the sphere's band it stands for, the cosine of its
// latitude.
template <class T, int C>
void StoreTentOfSamples(const TCubeFacesOf<T, C>& faces, const TRotation& turn,
                        const TTentSamples& along, const TTentSamples& across, double sinLongitude,
                        double cosLongitude, double sinLatitude, double cosLatitude, T* target) {
  TSampleSum<C> sum;
  double totalWeight = 0;
  for (std::size_t at = 0; at < across.weight.size(); ++at) {
    const auto [sinSample, cosSample] = across.Around(sinLatitude, cosLatitude, at);
    TSampleSum<C> band;
    float bandWeight = 0;
    for (std::size_t on = 0; on < along.weight.size(); ++on) {
      const auto [sinAlong, cosAlong] = along.Around(sinLongitude, cosLongitude, on);
      band.Add(Bilinear(faces, turn(DirectionOfAngles(sinAlong, cosAlong, sinSample, cosSample))),
               along.weight[on]);
      bandWeight += along.weight[on];
    }
    const double weight = std::max(cosSample, 0.0) * across.weight[at];
    sum.Add(band, static_cast<float>(weight));
    totalWeight += weight * bandWeight;
  }
  StoreSum(sum, totalWeight > 0 ? static_cast<float>(1 / totalWeight) : 0.0f, target);
}

template <int C>
struct TWeightedSum {
  TSampleSum<C> colour;
  float weight = 0;
};

// Adds the tent's weights times `scale` of the face pixels it reaches on `view`, a face of
// `size` pixels.
template <class T, int C>
void AddTentOnFace(const TFaceViewOf<T, C>& view, int size, const TFaceTent& tent, float scale,
                   TWeightedSum<C>& sum) {
  const int left = std::max(tent.left, 0);
  const int right = std::min(tent.right, size - 1);
  if (right < left) return;
  const auto alongPerColumn = static_cast<float>(tent.alongX);
  const auto acrossPerColumn = static_cast<float>(tent.acrossX);
  const double fromCentreX = left + 0.5 - tent.centreX;
  // Each row of the tent's box in full: rows of the same length keep the loop's end
  // predictable, which costs less than the pixels of weight 0 that it reads.
  for (int row = std::max(tent.top, 0); row <= std::min(tent.bottom, size - 1); ++row) {
    const double fromCentreY = row + 0.5 - tent.centreY;
    const auto along = static_cast<float>(tent.alongX * fromCentreX + tent.alongY * fromCentreY);
    const auto across = static_cast<float>(tent.acrossX * fromCentreX + tent.acrossY * fromCentreY);
    const T* pixel = view.Pixel(left, row);
    TSampleSum<C> band;
    float bandWeight = 0;
    // The weights of a piece of the row first, in a loop of fixed length that the compiler
    // turns into vector instructions, then the pixels.
    constexpr int kPiece = 8;
    for (int start = 0; start <= right - left; start += kPiece) {
      std::array<float, kPiece> weights;
      for (int column = 0; column < kPiece; ++column) {
        const auto offset = static_cast<float>(start + column);
        const float alongWeight = 1 - std::abs(along + alongPerColumn * offset);
        const float acrossWeight = 1 - std::abs(across + acrossPerColumn * offset);
        // Both weights kept from falling below 0, without a branch.
        weights[static_cast<std::size_t>(column)] =
            (alongWeight + std::abs(alongWeight)) * (acrossWeight + std::abs(acrossWeight)) * 0.25f;
      }
      const int end = std::min(kPiece, right - left + 1 - start);
      for (int column = 0; column < end; ++column, pixel += view.stepX) {
        const float weight = weights[static_cast<std::size_t>(column)];
        band.Add(pixel, weight);
        bandWeight += weight;
      }
    }
    sum.colour.Add(band, scale);
    sum.weight += bandWeight * scale;
  }
}

// The panorama pixel's tent over the faces' pixels, from the faces' planes: on the face of the
// pixel's centre (`home`), and where the tent reaches beyond that face, on each face that
// holds part of it, weighted by the part of the sphere that a pixel covers there. False where
// a face gives no tent.
template <class T, int C>
bool StoreTentOnFaces(const TCubeFacesOf<T, C>& faces, const TRotation& turn,
                      const TPlaneFootprint& home, double sinLongitude, double cosLongitude,
                      double sinLatitude, double cosLatitude, double longitudeStep,
                      double latitudeStep, T* target) {
  const int size = faces.FaceSize();
  const std::optional<TFaceTent> tent = FaceTentOf(home, size);
  if (!tent) return false;
  TWeightedSum<C> sum;
  if (tent->left >= 0 && tent->top >= 0 && tent->right < size && tent->bottom < size) {
    AddTentOnFace(faces.View(home.face), size, *tent, 1, sum);
  } else {
    const TDirection centre =
        turn(DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude));
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      // A face whose normal lies more than 60 degrees away holds nothing near the centre.
      if (!(Dot(centre, FaceAxes(face).normal) > 0.5)) continue;
      std::optional<TFaceTent> there = tent;
      if (face != home.face) {
        const std::optional<TPlaneFootprint> footprint =
            PlaneFootprint(face, sinLongitude, cosLongitude, sinLatitude, cosLatitude,
                           longitudeStep, latitudeStep, turn);
        if (footprint) there = FaceTentOf(*footprint, size);
        if (!footprint || !there) return false;
      }
      // A face pixel covers a part of the sphere proportional to its solid angle density; the
      // faces' pixels are alike where they meet.
      const double s = std::clamp(2 * there->centreX / size - 1, -1.0, 1.0);
      const double t = std::clamp(2 * there->centreY / size - 1, -1.0, 1.0);
      AddTentOnFace(faces.View(face), size, *there, static_cast<float>(SolidAngleDensity(s, t)),
                    sum);
    }
  }
  if (!(sum.weight > 0)) return false;
  StoreSum(sum.colour, 1 / sum.weight, target);
  return true;
}

}  // namespace

template <TFaceSample T, int C>
requires TFaceChannels<C>
void TSphereSamplerOf<T, C>::AreaRow(int row, std::span<T> samples) const {
  const int p = faceSize_;
  const double longitudeStep = frame_.LongitudeStep();
  const double latitudeStep = frame_.LatitudeStep();
  const double latitude = frame_.Latitude(row);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  TTentTable longitudeTents(longitudeStep);
  TTentTable latitudeTents(latitudeStep);
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const double sinLongitude = sinLongitude_[index];
    const double cosLongitude = cosLongitude_[index];
    T* target = samples.data() + index * C;
    const TDirection centre =
        turn_(DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude));
    const TFacePoint centrePoint = FacePointOfDirection(centre, p);
    TFootprintSamples samples =
        AreaSamples(centrePoint, p, cosLatitude, longitudeStep, latitudeStep);
    // A footprint of 4 face pixels or more is read from the faces made smaller by a power of
    // 2, where it spans between 1 and 2 of their pixels. With the faces read made smaller no
    // pixel reads finer ones (AreaReduction).
    int level = AreaLevel(std::max(samples.alongLongitude, samples.alongLatitude),
                          static_cast<int>(levels_.size()));
    if (level >= 0 || readSmaller_) level = std::max(level, finestLevel_);
    if (level < 0 && samples.alongLongitude == 1 && samples.alongLatitude == 1) {
      // Without a level the faces read are the faces themselves, of centrePoint's size.
      StoreSum(BilinearAt(faces_, centrePoint), 1.0f, target);
      continue;
    }
    const TFaces* faces = &faces_;
    if (level >= 0) faces = levels_[static_cast<std::size_t>(level)];
    const int size = faces->FaceSize();
    if (FaceTentsAreLinear(size, longitudeStep, latitudeStep)) {
      const std::optional<TPlaneFootprint> footprint =
          PlaneFootprint(centrePoint.face, sinLongitude, cosLongitude, sinLatitude, cosLatitude,
                         longitudeStep, latitudeStep, turn_);
      if (footprint &&
          StoreTentOnFaces(*faces, turn_, *footprint, sinLongitude, cosLongitude, sinLatitude,
                           cosLatitude, longitudeStep, latitudeStep, target)) {
        continue;
      }
    }
    // A footprint over a large part of the sphere: samples over it on the sphere itself.
    if (level >= 0) {
      samples = AreaSamples(FacePointOfDirection(centre, size), size, cosLatitude, longitudeStep,
                            latitudeStep);
    }
    StoreTentOfSamples(*faces, turn_, longitudeTents.Of(samples.alongLongitude),
                       latitudeTents.Of(samples.alongLatitude), sinLongitude, cosLongitude,
                       sinLatitude, cosLatitude, target);
  }
}

// The sampler's members of the area filter, for every kind of faces.
#define CUBESPHERE_AREA_OF(T, C)                                                              \
  template TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces&, int, int,                  \
                                                    const TPanoramaFrame&, const TRotation&); \
  template TSphereSamplerOf<T, C>::TSphereSamplerOf(const TFaces&, int, int, int, int);       \
  template void TSphereSamplerOf<T, C>::MakeLevels(const TFaces&, int, bool);                 \
  template void TSphereSamplerOf<T, C>::AreaRow(int, std::span<T>) const;
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_AREA_OF)
