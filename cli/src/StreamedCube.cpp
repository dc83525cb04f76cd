/*
 * Projects a cube picture onto a sphere picture while holding only the colours that the sphere
 * needs. The constructor turns the projection's map inside out, from sphere pixels to the picture
 * rows their sources lie in; Read then has a row reader hand the rows to Pick, which follows that
 * index into colours_, and ProjectInto writes the colours out. The index has to be complete before
 * the first row arrives, and the reading over before ProjectInto runs.
 */
#include "StreamedCube.h"

#include <algorithm>
#include <numeric>
#include <span>

namespace {}  // namespace

TStreamedCube::TStreamedCube(int pictureWidth, int pictureHeight, int sphereWidth, int sphereHeight)
    : map_(pictureHeight / 2, sphereWidth, sphereHeight) {
  const std::size_t pixels =
      static_cast<std::size_t>(map_.Width()) * static_cast<std::size_t>(map_.Height());
  colours_.assign(pixels, clInvalid);
  demand_.assign(static_cast<std::size_t>(pictureHeight), TColumnRange{});
  // Sources beyond the picture read clInvalid on the ordinary road, and stay so here.
  const auto inside = [&](TSourcePosition source) {
    return source.HasSource() && source.x < pictureWidth && source.y < pictureHeight;
  };
  // Each row's count is stored one place further on, so that the running sum gives starts: rows
  // with 2, 0 and 3 requests are stored as 0, 2, 0, 3 and sum to 0, 2, 2, 5. Row 1 is then the
  // empty range 2 to 2, and the last entry is the total.
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(pictureHeight) + 1, 0);
  for (int row = 0; row < map_.Height(); ++row) {
    for (const TSourcePosition source : map_.Row(row)) {
      if (!inside(source)) continue;
      ++counts[static_cast<std::size_t>(source.y) + 1];
      TColumnRange& wanted = demand_[static_cast<std::size_t>(source.y)];
      // The range is half open: sources at columns 7 and then 4 give 7 to 8, then 4 to 8.
      wanted = wanted.Empty() ? TColumnRange{source.x, source.x + 1}
                              : TColumnRange{std::min(wanted.begin, source.x),
                                             std::max(wanted.end, source.x + 1)};
    }
  }
  rowStarts_.resize(counts.size());
  std::partial_sum(counts.begin(), counts.end(), rowStarts_.begin());
  requests_.resize(rowStarts_.back());
  // A copy of the starts serves as the write position of each row, so that rowStarts_ itself stays
  // as Pick needs it.
  std::vector<std::uint32_t> next(rowStarts_.begin(), rowStarts_.end() - 1);
  for (std::size_t index = 0; index < pixels; ++index) {
    const TSourcePosition source = map_.Sources()[index];
    if (inside(source)) {
      requests_[next[static_cast<std::size_t>(source.y)]++] = static_cast<std::uint32_t>(index);
    }
  }
}

void TStreamedCube::Pick(int y, const TBitmap& row, int firstColumn) {
  const std::span<const TSourcePosition> sources = map_.Sources();
  for (std::uint32_t request = rowStarts_[static_cast<std::size_t>(y)];
       request < rowStarts_[static_cast<std::size_t>(y) + 1]; ++request) {
    const std::uint32_t pixel = requests_[request];
    // The row bitmap begins at firstColumn: with firstColumn 4, picture column 10 is its column 6.
    colours_[pixel] = row.Pixels(sources[pixel].x - firstColumn, 0);
  }
}

TRowVisitor TStreamedCube::Picker() {
  // Rows may arrive from two threads at once; each writes only its own requests' colours.
  return [this](int y, const TBitmap& row, int firstColumn) { Pick(y, row, firstColumn); };
}

std::unique_ptr<TStreamedCube> TStreamedCube::Read(const TGraphic& picture, TStream& file,
                                                   int sphereWidth, int sphereHeight) {
  // The signs are tested first, as a negative size would turn into a huge unsigned one. 2048 x
  // 1024 is within the limit of 4194304 pixels, 4096 x 2048 is not.
  if (sphereWidth <= 0 || sphereHeight <= 0 ||
      static_cast<std::uint64_t>(sphereWidth) * static_cast<std::uint64_t>(sphereHeight) >
          kMaxStreamedSpherePixels) {
    return nullptr;
  }
  const std::unique_ptr<TRowReader> reader = OpenRowReader(picture, file);
  if (!reader) return nullptr;
  std::unique_ptr<TStreamedCube> cube(
      new TStreamedCube(reader->Width(), reader->Height(), sphereWidth, sphereHeight));
  reader->ReadRows(cube->demand_, cube->Picker());
  return cube;
}

void TStreamedCube::ProjectInto(TBitmap& bmSphere) const {
  for (int row = 0; row < map_.Height(); ++row) {
    const std::span<const TSourcePosition> sources = map_.Row(row);
    for (int column = 0; column < map_.Width(); ++column) {
      // A pixel that no face takes keeps what bmSphere held before.
      if (!sources[static_cast<std::size_t>(column)].HasSource()) continue;
      bmSphere.SetPixels(column, row,
                         colours_[static_cast<std::size_t>(row) * sources.size() +
                                  static_cast<std::size_t>(column)]);
    }
  }
}
