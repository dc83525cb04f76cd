#include "projection/SphereToCube.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

namespace {

// The panorama's rows as 24-bit pixels (blue, green, red), top row first. A 24-bit panorama is
// read where it lies; any other format is converted once.
class TPanoramaRows {
 public:
  explicit TPanoramaRows(const TBitmap& panorama)
      : width_(panorama.Width()), height_(panorama.Height()) {
    rows_.resize(static_cast<std::size_t>(height_));
    if (panorama.PixelFormat() == TPixelFormat::pf24bit) {
      for (int row = 0; row < height_; ++row)
        rows_[static_cast<std::size_t>(row)] = panorama.ScanLine(row);
      return;
    }
    // A panorama of fewer bits a pixel is held at 24 bits: within the store limit, as any store.
    if (!TBitmap::StoreFits(width_, height_, 24)) throw EOutOfResources();
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width_);
    converted_.resize(rowBytes * static_cast<std::size_t>(height_));
    for (int row = 0; row < height_; ++row) {
      std::uint8_t* target = converted_.data() + rowBytes * static_cast<std::size_t>(row);
      for (int column = 0; column < width_; ++column) {
        const auto colour = static_cast<std::uint32_t>(panorama.Pixels(column, row));
        target[3 * column] = static_cast<std::uint8_t>(colour >> 16);
        target[3 * column + 1] = static_cast<std::uint8_t>(colour >> 8);
        target[3 * column + 2] = static_cast<std::uint8_t>(colour);
      }
      rows_[static_cast<std::size_t>(row)] = target;
    }
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::uint8_t* Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  const std::uint8_t* Pixel(const TPanoramaTap& tap) const {
    return rows_[static_cast<std::size_t>(tap.row)] + 3 * static_cast<std::size_t>(tap.column);
  }

 private:
  int width_;
  int height_;
  std::vector<const std::uint8_t*> rows_;
  std::vector<std::uint8_t> converted_;
};

std::uint8_t RoundedChannel(double value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

struct TFaceRow {
  TCubeFace face;
  int y;
  std::uint8_t* pixels;
};

// The mean of the panorama read bilinearly at the samples (BilinearPanoramaTaps), each weighed
// by its weight over their total; taps beyond the picture's part of the sphere are left out.
std::array<double, 3> SampleMean(const TPanoramaRows& panorama, const TPanoramaFrame& frame,
                                 std::span<const TPanoramaSample> samples) {
  double total = 0;
  for (const TPanoramaSample& sample : samples) total += sample.weight;
  const double perTotal = 1 / total;
  const int width = frame.FullWidth();
  const bool whole = frame.area.IsWhole();
  // Summed apart from the array, which the compiler cannot keep in registers beside the
  // panorama's bytes.
  double blue = 0;
  double green = 0;
  double red = 0;
  for (const TPanoramaSample& sample : samples) {
    const double weight = sample.weight * perTotal;
    const double centredY = sample.point.y - 0.5;
    const double centredX = sample.point.x - 0.5;
    if (whole && centredY >= 0 && centredY < frame.height - 1 && centredX >= -width &&
        centredX < 2.0 * width) {
      // Between two rows' centres, the columns within a turn of the sphere either way:
      // truncation rounds down from 0 on.
      const double shiftedX = centredX + width;
      const auto left = static_cast<int>(shiftedX);
      const auto upper = static_cast<int>(centredY);
      const double towardRight = shiftedX - left;
      const double towardBelow = centredY - upper;
      const int column = left >= 2 * width ? left - 2 * width : left >= width ? left - width : left;
      const int next = column + 1 == width ? 0 : column + 1;
      const std::uint8_t* above = panorama.Row(upper);
      const std::uint8_t* below = panorama.Row(upper + 1);
      const double upperWeight = weight * (1 - towardBelow);
      const double lowerWeight = weight * towardBelow;
      const double a = upperWeight * (1 - towardRight);
      const double b = upperWeight * towardRight;
      const double c = lowerWeight * (1 - towardRight);
      const double d = lowerWeight * towardRight;
      const std::uint8_t* p00 = above + 3 * static_cast<std::size_t>(column);
      const std::uint8_t* p01 = above + 3 * static_cast<std::size_t>(next);
      const std::uint8_t* p10 = below + 3 * static_cast<std::size_t>(column);
      const std::uint8_t* p11 = below + 3 * static_cast<std::size_t>(next);
      blue += a * p00[0] + b * p01[0] + c * p10[0] + d * p11[0];
      green += a * p00[1] + b * p01[1] + c * p10[1] + d * p11[1];
      red += a * p00[2] + b * p01[2] + c * p10[2] + d * p11[2];
      continue;
    }
    const int height = frame.FullHeight();
    for (TPanoramaTap tap : BilinearPanoramaTaps(sample.point, width, height)) {
      if (!whole) {
        tap.column = static_cast<std::int32_t>(
            ((std::int64_t{tap.column} - frame.area.left) % width + width) % width);
        tap.row -= frame.area.top;
        if (tap.column >= frame.width || tap.row < 0 || tap.row >= frame.height) continue;
      }
      const std::uint8_t* pixel = panorama.Pixel(tap);
      blue += weight * tap.weight * pixel[0];
      green += weight * tap.weight * pixel[1];
      red += weight * tap.weight * pixel[2];
    }
  }
  return {blue, green, red};
}

void ProjectRows(const TPanoramaRows& panorama, const TPanoramaFrame& frame, const TRotation& turn,
                 int faceSize, TSampleFilter filter, std::span<const TFaceRow> rows) {
  std::vector<TPanoramaTap> taps;
  std::vector<TPanoramaSample> samples;
  std::array<std::unique_ptr<TFaceAreaSamples>, kCubeFaceCount> areaSamples;
  for (const TFaceRow& row : rows) {
    for (int x = 0; x < faceSize; ++x) {
      std::array<double, 3> sum{};
      if (filter == TSampleFilter::Area) {
        auto& faceSamples = areaSamples[static_cast<std::size_t>(row.face)];
        if (!faceSamples) {
          faceSamples = std::make_unique<TFaceAreaSamples>(row.face, faceSize, frame.FullWidth(),
                                                           frame.FullHeight(), turn);
        }
        faceSamples->Samples(x, row.y, samples);
        sum = SampleMean(panorama, frame, samples);
      } else {
        PanoramaTapsOfFacePixel(filter, row.face, faceSize, x, row.y, frame, turn, taps);
        for (const TPanoramaTap& tap : taps) {
          const std::uint8_t* pixel = panorama.Pixel(tap);
          for (std::size_t channel = 0; channel < 3; ++channel) {
            sum[channel] += tap.weight * pixel[channel];
          }
        }
      }
      std::uint8_t* target = row.pixels + 3 * static_cast<std::size_t>(x);
      for (std::size_t channel = 0; channel < 3; ++channel) {
        target[channel] = RoundedChannel(sum[channel]);
      }
    }
  }
}

}  // namespace

int DefaultFaceSize(int panoramaWidth) {
  return std::max(1, panoramaWidth / 4);
}

void ProjectSphereToFaces(const TBitmap& panorama, int faceSize, TSampleFilter filter,
                          TFacePictures& faces, int threads, const TPanoramaArea& area,
                          const TRotation& turn) {
  const TPanoramaRows rows(panorama);
  std::vector<TFaceRow> work;
  work.reserve(kCubeFaceCount * static_cast<std::size_t>(faceSize));
  for (const TCubeFace face : kFacesInNameOrder) {
    TBitmap& picture = faces[static_cast<std::size_t>(face)];
    picture.NewStore(faceSize, faceSize, 24, {}, {});
    for (int y = 0; y < faceSize; ++y) work.push_back({face, y, picture.MutableScanLine(y)});
  }
  if (rows.Width() == 0 || rows.Height() == 0) return;
  const TPanoramaFrame frame{rows.Width(), rows.Height(), area};

  // Rows go out in pieces taken in turn, so that the costly rows near the poles spread across
  // the threads; every pixel is computed alone, so the split changes nothing.
  constexpr std::size_t kRowsPerPiece = 8;
  ForEachPiece(work.size(), kRowsPerPiece, threads > 0 ? threads : MachineThreads(),
               [&](std::size_t begin, std::size_t end) {
                 ProjectRows(rows, frame, turn, faceSize, filter,
                             std::span<const TFaceRow>(work).subspan(begin, end - begin));
               });
}

bool CubePictureFits(const TCubeLayout& layout, int faceSize) {
  const std::int64_t width = std::int64_t{layout.columns} * faceSize;
  const std::int64_t height = std::int64_t{layout.rows} * faceSize;
  return width <= std::numeric_limits<int>::max() && height <= std::numeric_limits<int>::max() &&
         TBitmap::StoreFits(static_cast<int>(width), static_cast<int>(height), 24);
}

void ComposeCubePicture(const TFacePictures& faces, const TCubeLayout& layout, TBitmap& cube) {
  const int faceSize = faces.front().Width();
  if (!CubePictureFits(layout, faceSize)) throw EOutOfResources();
  const int width = layout.columns * faceSize;
  const int height = layout.rows * faceSize;
  cube.NewStore(width, height, 24, {}, {});
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = cube.MutableScanLine(y);
  for (const TCubeFace face : kFacesInNameOrder) {
    const TBitmap& picture = faces[static_cast<std::size_t>(face)];
    for (int y = 0; y < faceSize; ++y) {
      const std::uint8_t* source = picture.ScanLine(y);
      for (int x = 0; x < faceSize; ++x) {
        const TCellPoint target = PicturePosition(layout, face, faceSize, {x, y});
        std::memcpy(rows[static_cast<std::size_t>(target.y)] + 3 * target.x,
                    source + 3 * static_cast<std::size_t>(x), 3);
      }
    }
  }
}

void FillUnusedCells(const TCubeLayout& layout, int faceSize, TBitmap& cube) {
  const auto cellIndex = [&](int column, int row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(layout.columns) +
           static_cast<std::size_t>(column);
  };
  std::vector<bool> used(cellIndex(0, layout.rows), false);
  for (const TLayoutCell& cell : layout.cells) used[cellIndex(cell.column, cell.row)] = true;
  const auto isUsed = [&](int column, int row) {
    return column >= 0 && column < layout.columns && row >= 0 && row < layout.rows &&
           used[cellIndex(column, row)];
  };
  const int p = faceSize;
  const auto pixel = [&](int x, int y) {
    return cube.MutableScanLine(y) + 3 * static_cast<std::size_t>(x);
  };
  for (int row = 0; row < layout.rows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      if (isUsed(column, row)) continue;
      const bool left = isUsed(column - 1, row);
      const bool right = isUsed(column + 1, row);
      const bool above = isUsed(column, row - 1);
      const bool below = isUsed(column, row + 1);
      if (!left && !right && !above && !below) continue;
      const int cellLeft = column * p;
      const int cellTop = row * p;
      for (int y = 0; y < p; ++y) {
        for (int x = 0; x < p; ++x) {
          // The nearest used neighbour's edge pixel in the same row or column.
          int distance = std::numeric_limits<int>::max();
          int fromX = 0;
          int fromY = 0;
          const auto consider = [&](bool present, int away, int edgeX, int edgeY) {
            if (!present || away >= distance) return;
            distance = away;
            fromX = edgeX;
            fromY = edgeY;
          };
          consider(left, x, cellLeft - 1, cellTop + y);
          consider(right, p - 1 - x, cellLeft + p, cellTop + y);
          consider(above, y, cellLeft + x, cellTop - 1);
          consider(below, p - 1 - y, cellLeft + x, cellTop + p);
          std::memcpy(pixel(cellLeft + x, cellTop + y), pixel(fromX, fromY), 3);
        }
      }
    }
  }
}

void CellOfFace(const TBitmap& face, const TLayoutCell& cell, TBitmap& held) {
  const int faceSize = face.Width();
  held.NewStore(faceSize, faceSize, 24, {}, {});
  for (int y = 0; y < faceSize; ++y) {
    const std::uint8_t* source = face.ScanLine(y);
    for (int x = 0; x < faceSize; ++x) {
      const TCellPoint target = IntoCell(cell, {x, y}, faceSize);
      std::memcpy(held.MutableScanLine(static_cast<int>(target.y)) + 3 * target.x,
                  source + 3 * static_cast<std::size_t>(x), 3);
    }
  }
}
