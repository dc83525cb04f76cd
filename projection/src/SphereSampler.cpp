#include "projection/SphereSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>
#include <utility>

#include "RowPixels.h"
#include "pictures/Parallel.h"
#include "projection/Panorama.h"

namespace {

// Face pixel (x, y) of `view` read at cell position TurnIntoCell((x, y), p, turns) instead.
TFaceView ViewThroughCell(const TFaceView& view, std::int64_t p, int turns) {
  const auto offset = [&](std::int64_t u, std::int64_t v) {
    const TCellPoint face = TurnOutOfCell({u, v}, p, turns);
    return face.x * view.stepX + face.y * view.stepY;
  };
  const std::ptrdiff_t origin = offset(0, 0);
  return {view.origin + origin, offset(1, 0) - origin, offset(0, 1) - origin};
}

struct TColourSum {
  float blue = 0;
  float green = 0;
  float red = 0;

  void Add(const std::uint8_t* pixel, float weight) {
    blue += weight * pixel[0];
    green += weight * pixel[1];
    red += weight * pixel[2];
  }
  void Add(const TColourSum& other, float weight) {
    blue += weight * other.blue;
    green += weight * other.green;
    red += weight * other.red;
  }
};

std::uint8_t Rounded(float value) {
  // Truncation rounds down from 0 on; std::floor is a library call on the baseline x86-64
  // instruction set.
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

void Store(const TColourSum& sum, float scale, std::uint8_t* target) {
  target[0] = Rounded(sum.blue * scale);
  target[1] = Rounded(sum.green * scale);
  target[2] = Rounded(sum.red * scale);
}

// The bilinear mean around face point (x, y) whose four pixels all lie on the face: the same
// weights as BilinearTaps gives, read directly. As x and y are at least 0.5 there, truncation
// rounds down.
TColourSum BilinearInside(const TFaceView& view, double x, double y) {
  const int left = static_cast<int>(x - 0.5);
  const int top = static_cast<int>(y - 0.5);
  const auto towardRight = static_cast<float>(x - 0.5 - left);
  const auto towardBottom = static_cast<float>(y - 0.5 - top);
  const std::uint8_t* topLeft = view.Pixel(left, top);
  TColourSum sum;
  sum.Add(topLeft, (1 - towardRight) * (1 - towardBottom));
  sum.Add(topLeft + view.stepX, towardRight * (1 - towardBottom));
  sum.Add(topLeft + view.stepY, (1 - towardRight) * towardBottom);
  sum.Add(topLeft + view.stepX + view.stepY, towardRight * towardBottom);
  return sum;
}

// The bilinear mean around `point`, a point of the faces' size.
TColourSum BilinearAt(const TCubeFaces& faces, const TFacePoint& point) {
  const int p = faces.FaceSize();
  const double left = std::floor(point.x - 0.5);
  const double top = std::floor(point.y - 0.5);
  if (left >= 0 && top >= 0 && left + 1 < p && top + 1 < p) {
    return BilinearInside(faces.View(point.face), point.x, point.y);
  }
  TColourSum sum;
  for (const TBilinearTap& tap : BilinearTaps(point, p)) {
    sum.Add(faces.View(tap.pixel.face).Pixel(tap.pixel.x, tap.pixel.y), tap.weight);
  }
  return sum;
}

TColourSum Bilinear(const TCubeFaces& faces, const TDirection& direction) {
  return BilinearAt(faces, FacePointOfDirection(direction, faces.FaceSize()));
}

}  // namespace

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

namespace {

// Sines and cosines of the longitudes of a panorama's columns.
void ColumnLongitudes(int width, std::vector<double>& sines, std::vector<double>& cosines) {
  sines.resize(static_cast<std::size_t>(width));
  cosines.resize(static_cast<std::size_t>(width));
  for (int column = 0; column < width; ++column) {
    const double longitude = PanoramaLongitude(column, width);
    sines[static_cast<std::size_t>(column)] = std::sin(longitude);
    cosines[static_cast<std::size_t>(column)] = std::cos(longitude);
  }
}

}  // namespace

TSphereSampler::TSphereSampler(const TCubeFaces& reduced, int faceSize, int reduction,
                               int sphereWidth, int sphereHeight)
    : faces_(reduced),
      faceSize_(std::max(faceSize, 0)),
      filter_(TSampleFilter::Area),
      width_(std::max(sphereWidth, 0)),
      height_(std::max(sphereHeight, 0)) {
  if (reduced.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  MakeLevels(reduced, reduction, true);
  readSmaller_ = !levels_.empty();
  ColumnLongitudes(width_, sinLongitude_, cosLongitude_);
}

void TSphereSampler::MakeLevels(const TCubeFaces& faces, int reduction, bool reduced) {
  const int count = AreaLevelCount(faceSize_, width_, height_);
  levels_.assign(static_cast<std::size_t>(count), nullptr);
  finestLevel_ = 0;
  while (finestLevel_ + 1 < count && LevelFactor(finestLevel_) < reduction) ++finestLevel_;
  for (int level = finestLevel_; level < count; ++level) {
    const TCubeFaces* finer =
        level > finestLevel_ ? levels_[static_cast<std::size_t>(level - 1)] : nullptr;
    if (finer == nullptr && reduced) {
      levels_[static_cast<std::size_t>(level)] = &faces;
      continue;
    }
    reduced_.push_back(finer != nullptr ? std::make_unique<TCubeFaces>(*finer, 2)
                                        : std::make_unique<TCubeFaces>(faces, LevelFactor(level)));
    levels_[static_cast<std::size_t>(level)] = reduced_.back().get();
  }
}

TSphereSampler::TSphereSampler(const TCubeFaces& faces, TSampleFilter filter, int sphereWidth,
                               int sphereHeight)
    : faces_(faces),
      faceSize_(faces.FaceSize()),
      filter_(filter),
      width_(std::max(sphereWidth, 0)),
      height_(std::max(sphereHeight, 0)) {
  if (faces.FaceSize() <= 0 || width_ == 0 || height_ == 0) return;
  if (filter == TSampleFilter::Nearest) {
    const TCubeLayout& window = WindowLayout();
    faceOfCell_.fill(-1);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      const TLayoutCell& cell = window.Cell(face);
      cellViews_[static_cast<std::size_t>(index)] =
          ViewThroughCell(faces.View(face), faces.FaceSize(), cell.turns);
      faceOfCell_[static_cast<std::size_t>(cell.row * window.columns + cell.column)] = index;
    }
    nearest_ = std::make_unique<TProjectionRows>(faces.FaceSize(), width_, height_);
    return;
  }
  if (filter == TSampleFilter::Area) {
    MakeLevels(faces, AreaReduction(faceSize_, width_, height_), false);
  }
  ColumnLongitudes(width_, sinLongitude_, cosLongitude_);
}

TSphereSampler::~TSphereSampler() = default;

void TSphereSampler::SampleRow(int row, std::span<std::uint8_t> bgr) const {
  if (row < 0 || row >= height_ || faces_.FaceSize() <= 0) return;
  if (bgr.size() < static_cast<std::size_t>(width_) * 3) return;
  switch (filter_) {
    case TSampleFilter::Nearest:
      NearestRow(row, bgr);
      return;
    case TSampleFilter::Bilinear:
      BilinearRow(row, bgr);
      return;
    case TSampleFilter::Area:
      AreaRow(row, bgr);
      return;
  }
}

void TSphereSampler::NearestRow(int row, std::span<std::uint8_t> bgr) const {
  const int p = faces_.FaceSize();
  const int columns = WindowLayout().columns;
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(width_));
  nearest_->Evaluate(row, sources);
  for (int column = 0; column < width_; ++column) {
    const TSourcePosition source = sources[static_cast<std::size_t>(column)];
    if (!source.HasSource()) continue;
    const int cellColumn = source.x / p;
    const int cellRow = source.y / p;
    const int face = faceOfCell_[static_cast<std::size_t>(cellRow * columns + cellColumn)];
    const std::uint8_t* pixel = cellViews_[static_cast<std::size_t>(face)].Pixel(
        source.x - cellColumn * p, source.y - cellRow * p);
    std::memcpy(bgr.data() + static_cast<std::size_t>(column) * 3, pixel, 3);
  }
}

void TSphereSampler::BilinearRow(int row, std::span<std::uint8_t> bgr) const {
  const double latitude = PanoramaLatitude(row, height_);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const TColourSum sum = Bilinear(
        faces_,
        DirectionOfAngles(sinLongitude_[index], cosLongitude_[index], sinLatitude, cosLatitude));
    Store(sum, 1.0f, bgr.data() + index * 3);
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
void StoreTentOfSamples(const TCubeFaces& faces, const TTentSamples& along,
                        const TTentSamples& across, double sinLongitude, double cosLongitude,
                        double sinLatitude, double cosLatitude, std::uint8_t* target) {
  TColourSum sum;
  double totalWeight = 0;
  for (std::size_t at = 0; at < across.weight.size(); ++at) {
    const auto [sinSample, cosSample] = across.Around(sinLatitude, cosLatitude, at);
    TColourSum band;
    float bandWeight = 0;
    for (std::size_t on = 0; on < along.weight.size(); ++on) {
      const auto [sinAlong, cosAlong] = along.Around(sinLongitude, cosLongitude, on);
      band.Add(Bilinear(faces, DirectionOfAngles(sinAlong, cosAlong, sinSample, cosSample)),
               along.weight[on]);
      bandWeight += along.weight[on];
    }
    const double weight = std::max(cosSample, 0.0) * across.weight[at];
    sum.Add(band, static_cast<float>(weight));
    totalWeight += weight * bandWeight;
  }
  Store(sum, totalWeight > 0 ? static_cast<float>(1 / totalWeight) : 0.0f, target);
}

// Each byte's value as a float, read from memory at less cost than converted.
constexpr std::array<float, 256> kByteValues = [] {
  std::array<float, 256> values{};
  for (std::size_t value = 0; value < values.size(); ++value) {
    values[value] = static_cast<float>(value);
  }
  return values;
}();

struct TWeightedSum {
  TColourSum colour;
  float weight = 0;
};

// Adds the tent's weights times `scale` of the face pixels it reaches on `view`, a face of
// `size` pixels.
void AddTentOnFace(const TFaceView& view, int size, const TFaceTent& tent, float scale,
                   TWeightedSum& sum) {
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
    const std::uint8_t* pixel = view.Pixel(left, row);
    TColourSum band;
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
        band.blue += weight * kByteValues[pixel[0]];
        band.green += weight * kByteValues[pixel[1]];
        band.red += weight * kByteValues[pixel[2]];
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
bool StoreTentOnFaces(const TCubeFaces& faces, const TPlaneFootprint& home, double sinLongitude,
                      double cosLongitude, double sinLatitude, double cosLatitude,
                      double longitudeStep, double latitudeStep, std::uint8_t* target) {
  const int size = faces.FaceSize();
  const std::optional<TFaceTent> tent = FaceTentOf(home, size);
  if (!tent) return false;
  TWeightedSum sum;
  if (tent->left >= 0 && tent->top >= 0 && tent->right < size && tent->bottom < size) {
    AddTentOnFace(faces.View(home.face), size, *tent, 1, sum);
  } else {
    const TDirection centre =
        DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude);
    for (int index = 0; index < kCubeFaceCount; ++index) {
      const auto face = static_cast<TCubeFace>(index);
      // A face whose normal lies more than 60 degrees away holds nothing near the centre.
      if (!(Dot(centre, FaceAxes(face).normal) > 0.5)) continue;
      std::optional<TFaceTent> there = tent;
      if (face != home.face) {
        const std::optional<TPlaneFootprint> footprint =
            PlaneFootprint(face, sinLongitude, cosLongitude, sinLatitude, cosLatitude,
                           longitudeStep, latitudeStep);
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
  Store(sum.colour, 1 / sum.weight, target);
  return true;
}

}  // namespace

void TSphereSampler::AreaRow(int row, std::span<std::uint8_t> bgr) const {
  const int p = faceSize_;
  const double longitudeStep = 2 * std::numbers::pi / width_;
  const double latitudeStep = std::numbers::pi / height_;
  const double latitude = PanoramaLatitude(row, height_);
  const double sinLatitude = std::sin(latitude);
  const double cosLatitude = std::cos(latitude);
  TTentTable longitudeTents(longitudeStep);
  TTentTable latitudeTents(latitudeStep);
  for (int column = 0; column < width_; ++column) {
    const auto index = static_cast<std::size_t>(column);
    const double sinLongitude = sinLongitude_[index];
    const double cosLongitude = cosLongitude_[index];
    std::uint8_t* target = bgr.data() + index * 3;
    const TDirection centre =
        DirectionOfAngles(sinLongitude, cosLongitude, sinLatitude, cosLatitude);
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
      Store(BilinearAt(faces_, centrePoint), 1.0f, target);
      continue;
    }
    const TCubeFaces* faces = &faces_;
    if (level >= 0) faces = levels_[static_cast<std::size_t>(level)];
    const int size = faces->FaceSize();
    if (FaceTentsAreLinear(size, longitudeStep, latitudeStep)) {
      const std::optional<TPlaneFootprint> footprint =
          PlaneFootprint(centrePoint.face, sinLongitude, cosLongitude, sinLatitude, cosLatitude,
                         longitudeStep, latitudeStep);
      if (footprint && StoreTentOnFaces(*faces, *footprint, sinLongitude, cosLongitude, sinLatitude,
                                        cosLatitude, longitudeStep, latitudeStep, target)) {
        continue;
      }
    }
    // A footprint over a large part of the sphere: samples over it on the sphere itself.
    if (level >= 0) {
      samples = AreaSamples(FacePointOfDirection(centre, size), size, cosLatitude, longitudeStep,
                            latitudeStep);
    }
    StoreTentOfSamples(*faces, longitudeTents.Of(samples.alongLongitude),
                       latitudeTents.Of(samples.alongLatitude), sinLongitude, cosLongitude,
                       sinLatitude, cosLatitude, target);
  }
}

namespace {

// The bytes a pick takes: its position, weight, colour and request.
constexpr std::uint64_t kBytesPerPick = 4 + 4 + 4 + 3 + 4;

}  // namespace

bool TBilinearPicks::Pay(int faceSize, int sphereWidth, int sphereHeight) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return false;
  const std::uint64_t picks = std::uint64_t{4} * static_cast<std::uint64_t>(sphereWidth) *
                              static_cast<std::uint64_t>(sphereHeight);
  const auto p = static_cast<std::uint64_t>(faceSize);
  return picks * kBytesPerPick * 2 <= kCubeFaceCount * p * p * 3;
}

TBilinearPicks::TBilinearPicks(const TCubeLayout& layout, int faceSize, int sphereWidth,
                               int sphereHeight)
    : width_(std::max(sphereWidth, 0)), height_(std::max(sphereHeight, 0)) {
  const int p = std::max(faceSize, 0);
  if (p == 0) return;
  const std::size_t picks =
      std::size_t{4} * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  pickX_.resize(picks);
  pickY_.resize(picks);
  weights_.resize(picks);
  colours_.assign(picks * 3, 0);
  // The directions and the four pixels around them as the sampler's bilinear filter takes them
  // (its reading of pixels inside a face gives the same pixels and weights).
  std::vector<double> sinLongitude;
  std::vector<double> cosLongitude;
  ColumnLongitudes(width_, sinLongitude, cosLongitude);
  std::size_t pick = 0;
  for (int row = 0; row < height_; ++row) {
    const double latitude = PanoramaLatitude(row, height_);
    const double sinLatitude = std::sin(latitude);
    const double cosLatitude = std::cos(latitude);
    for (int column = 0; column < width_; ++column) {
      const auto index = static_cast<std::size_t>(column);
      const TFacePoint point = FacePointOfDirection(
          DirectionOfAngles(sinLongitude[index], cosLongitude[index], sinLatitude, cosLatitude), p);
      for (const TBilinearTap& tap : BilinearTaps(point, p)) {
        const TCellPoint at =
            PicturePosition(layout, tap.pixel.face, p, {tap.pixel.x, tap.pixel.y});
        pickX_[pick] = static_cast<std::int32_t>(at.x);
        pickY_[pick] = static_cast<std::int32_t>(at.y);
        weights_[pick] = tap.weight;
        ++pick;
      }
    }
  }
}

void TBilinearPicks::Read(TRowReader& reader) {
  const int pictureWidth = reader.Width();
  const int pictureHeight = reader.Height();
  demand_.assign(static_cast<std::size_t>(std::max(pictureHeight, 0)), TColumnRange{});
  std::vector<std::uint32_t> counts(demand_.size() + 1, 0);
  const auto inside = [&](std::size_t pick) {
    return pickX_[pick] < pictureWidth && pickY_[pick] < pictureHeight;
  };
  for (std::size_t pick = 0; pick < pickX_.size(); ++pick) {
    if (!inside(pick)) continue;
    const std::int32_t x = pickX_[pick];
    const auto y = static_cast<std::size_t>(pickY_[pick]);
    ++counts[y + 1];
    TColumnRange& wanted = demand_[y];
    wanted = wanted.Empty() ? TColumnRange{x, x + 1}
                            : TColumnRange{std::min(wanted.begin, x), std::max(wanted.end, x + 1)};
  }
  rowStarts_.resize(counts.size());
  std::partial_sum(counts.begin(), counts.end(), rowStarts_.begin());
  requests_.resize(rowStarts_.back());
  std::vector<std::uint32_t> next(rowStarts_.begin(), rowStarts_.end() - 1);
  for (std::size_t pick = 0; pick < pickX_.size(); ++pick) {
    if (inside(pick)) {
      requests_[next[static_cast<std::size_t>(pickY_[pick])]++] = static_cast<std::uint32_t>(pick);
    }
  }
  // Rows may arrive from several threads at once; each writes only its own picks' colours.
  reader.ReadRows(demand_, [this](int y, const TBitmap& row, int firstColumn) {
    const TRowPixels pixels(row, firstColumn);
    for (std::uint32_t request = rowStarts_[static_cast<std::size_t>(y)];
         request < rowStarts_[static_cast<std::size_t>(y) + 1]; ++request) {
      const std::uint32_t pick = requests_[request];
      const std::array<std::uint8_t, 3> colour = pixels.At(pickX_[pick]);
      std::memcpy(colours_.data() + std::size_t{pick} * 3, colour.data(), 3);
    }
  });
}

void TBilinearPicks::ProjectInto(TBitmap& sphere, int threads) const {
  if (sphere.BitsPerPixel() != 24 || !sphere.HasStore() || pickX_.empty()) return;
  const int rows = std::min(height_, sphere.Height());
  const int columns = std::min(width_, sphere.Width());
  if (rows <= 0 || columns <= 0) return;
  // Rows are stored bottom-up.
  const std::span<std::uint8_t> store = sphere.MutableStore();
  const std::size_t rowLength = sphere.RowLength();
  const auto height = static_cast<std::size_t>(sphere.Height());
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line = store.data() + (height - 1 - row) * rowLength;
                   std::size_t pick = row * static_cast<std::size_t>(width_) * 4;
                   for (int column = 0; column < columns; ++column) {
                     TColourSum sum;
                     for (int tap = 0; tap < 4; ++tap, ++pick) {
                       sum.Add(colours_.data() + pick * 3, weights_[pick]);
                     }
                     Store(sum, 1.0f, line + static_cast<std::size_t>(column) * 3);
                   }
                 }
               });
}

void ProjectInBands(const TSphereSampler& sampler, TBitmap& sphere, int threads) {
  if (sphere.BitsPerPixel() != 24 || !sphere.HasStore()) return;
  const int rows = std::min(sampler.Height(), sphere.Height());
  const int columns = std::min(sampler.Width(), sphere.Width());
  if (rows <= 0 || columns <= 0) return;
  const std::span<std::uint8_t> store = sphere.MutableStore();
  const std::size_t rowLength = sphere.RowLength();
  const auto sampled = static_cast<std::size_t>(columns) * 3;
  const bool direct = columns == sampler.Width();
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 std::vector<std::uint8_t> wide;
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line =
                       store.data() +
                       (static_cast<std::size_t>(sphere.Height()) - 1 - row) * rowLength;
                   if (direct) {
                     sampler.SampleRow(static_cast<int>(row), {line, sampled});
                     continue;
                   }
                   // The sphere is narrower than the sampler's rows: the nearest filter keeps
                   // the pixels it does not take, so the row starts as the bitmap's.
                   wide.assign(static_cast<std::size_t>(sampler.Width()) * 3, 0);
                   std::memcpy(wide.data(), line, sampled);
                   sampler.SampleRow(static_cast<int>(row), wide);
                   std::memcpy(line, wide.data(), sampled);
                 }
               });
}
