#include "projection/Projection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

// Precision rules: the arithmetic is x87 extended (long double, a 64-bit significand); lat, lon,
// q, a, b, A and B are rounded to double when stored, T stays extended, pi and 0.1 are the
// nearest extended values and 0.99 is the double nearest 0.99 (kRowSqueeze). Sine and cosine
// of a row's latitude are taken once per row, of a column's stepped longitudes once per column;
// the results are those of taking them anew for every face of every pixel. Nothing is kept
// between calls.

namespace {

using Extended = long double;

// Only the x87 extended format gives the window program's pixels; a build whose long double is
// anything else (a double, or a 128-bit format) would draw other pixels near the cells' edges.
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the projection needs long double to be the x87 extended format");

constexpr Extended kPi = std::numbers::pi_v<long double>;
constexpr Extended kHalfPi = kPi / 2;
constexpr Extended kTwoPi = 2 * kPi;
constexpr Extended kTenth = 0.1L;
constexpr Extended kSqueeze = kRowSqueeze;

// The side faces (front, right, back, left) by their index in the column tables.
constexpr std::array<TCubeFace, 4> kSideFaces = {TCubeFace::Front, TCubeFace::Right,
                                                 TCubeFace::Back, TCubeFace::Left};

// The cell test 0 <= trunc(x) < p without truncating: trunc(x) >= 0 exactly when x > -1, and
// trunc(x) < p exactly when x < p, p being an integer.
bool Takes(Extended unrounded, Extended p) {
  return unrounded > -1 && unrounded < p;
}

struct TColumnValues {
  // Sine and cosine of the pixel's own longitude (top, bottom and front faces).
  Extended sinLon = 0;
  // Cosine of the longitude each side face sees, after its steps.
  std::array<Extended, 4> cosLon{};
  // The coordinate that follows from the longitude alone (v of the front face, u of the others),
  // or -1 where the longitude pre-filter or the cell test refuses the face.
  std::array<std::int32_t, 4> fixed{};
};

struct TRowValues {
  bool top = false;
  bool bottom = false;
  bool side = false;
  double q = 0;
  Extended T = 0;
};

TRowValues RowValues(int row, int sphereHeight) {
  TRowValues values;
  const double lat =
      static_cast<double>(-(Extended(row) / Extended(sphereHeight) - Extended(0.5)) * kPi);
  values.top = Extended(lat) > kTenth;
  values.bottom = Extended(lat) < -kTenth;
  values.side = Extended(-1.5) < Extended(lat) && Extended(lat) < Extended(1.5);
  const Extended sinLat = std::sin(Extended(lat));
  const Extended cosLat = std::cos(Extended(lat));
  if (values.top || values.bottom) values.q = static_cast<double>(cosLat / sinLat);
  if (values.side) values.T = sinLat / cosLat;
  return values;
}

TColumnValues ColumnValues(int column, int sphereWidth, int faceSize) {
  TColumnValues values;
  const Extended p = Extended(faceSize);
  double lon = static_cast<double>((Extended(column) / Extended(sphereWidth) - Extended(0.5)) *
                                   Extended(2) * kPi);
  values.sinLon = std::sin(Extended(lon));
  for (std::size_t side = 0; side < kSideFaces.size(); ++side) {
    if (side > 0) {
      lon = static_cast<double>(Extended(lon) - kHalfPi);
      if (Extended(lon) < -kPi) lon = static_cast<double>(Extended(lon) + kTwoPi);
    }
    const Extended sinLon = std::sin(Extended(lon));
    const Extended cosLon = std::cos(Extended(lon));
    values.cosLon[side] = cosLon;
    values.fixed[side] = -1;
    if (!(Extended(-1.5) < Extended(lon) && Extended(lon) < Extended(1.5))) continue;
    const double A = static_cast<double>(sinLon / cosLon);
    const Extended unrounded = side == 0 ? (p - (1 - Extended(A)) * p / 2) * kSqueeze + 0.5L
                                         : (Extended(A) + 1) * p / 2 + 0.5L;
    if (Takes(unrounded, p)) values.fixed[side] = static_cast<std::int32_t>(unrounded);
  }
  return values;
}

// The side face `side` at a pixel, given that its longitude and latitude pre-filters hold and
// its fixed coordinate is in the cell.
bool TrySide(std::size_t side, const TColumnValues& column, const TRowValues& row, Extended p,
             int faceSize, TFaceTake& take) {
  const double B = static_cast<double>(row.T / column.cosLon[side]);
  const Extended unrounded = side == 0 ? (Extended(B) + 1) * p / 2 + 0.5L
                                       : (p - (Extended(B) + 1) * p / 2) * kSqueeze + 0.5L;
  if (!Takes(unrounded, p)) return false;
  const auto varying = static_cast<std::int32_t>(unrounded);
  const std::int32_t u = side == 0 ? varying : column.fixed[side];
  const std::int32_t v = side == 0 ? column.fixed[side] : varying;
  take = {kSideFaces[side], u, v, SourcePosition(kSideFaces[side], faceSize, u, v)};
  return true;
}

// The top or bottom face at a pixel whose latitude passes that face's pre-filter.
bool TryCap(TCubeFace face, const TColumnValues& column, const TRowValues& row, Extended p,
            int faceSize, TFaceTake& take) {
  const double a = static_cast<double>(column.cosLon[0] * Extended(row.q));
  const double b = static_cast<double>(column.sinLon * Extended(row.q));
  const Extended unroundedU = (1 - Extended(a)) * p / 2 + 0.5L;
  const Extended unroundedV = face == TCubeFace::Top ? p - (1 - Extended(b)) * p / 2 + 0.5L
                                                     : p - (1 + Extended(b)) * p / 2 + 0.5L;
  if (!Takes(unroundedU, p) || !Takes(unroundedV, p)) return false;
  const auto u = static_cast<std::int32_t>(unroundedU);
  const auto v = static_cast<std::int32_t>(unroundedV);
  take = {face, u, v, SourcePosition(face, faceSize, u, v)};
  return true;
}

std::vector<TColumnValues> ColumnTable(int faceSize, int sphereWidth, int columns) {
  std::vector<TColumnValues> table(static_cast<std::size_t>(std::max(columns, 0)));
  for (int column = 0; column < columns; ++column) {
    table[static_cast<std::size_t>(column)] = ColumnValues(column, sphereWidth, faceSize);
  }
  return table;
}

}  // namespace

struct TProjectionRows::Tables {
  int faceSize = 0;
  int sphereHeight = 0;
  std::vector<TColumnValues> columns;
};

TProjectionRows::TProjectionRows(int faceSize, int sphereWidth, int sphereHeight, int columns)
    : tables_(std::make_unique<const Tables>(
          Tables{faceSize, sphereHeight,
                 ColumnTable(faceSize, sphereWidth, std::min(columns, sphereWidth))})) {}

TProjectionRows::TProjectionRows(int faceSize, int sphereWidth, int sphereHeight)
    : TProjectionRows(faceSize, sphereWidth, sphereHeight, sphereWidth) {}

TProjectionRows::~TProjectionRows() = default;

void TProjectionRows::Evaluate(int row, std::span<TSourcePosition> sources) const {
  const std::size_t count = std::min(sources.size(), tables_->columns.size());
  if (count == 0 || row < 0 || row >= tables_->sphereHeight) {
    std::fill(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(count),
              TSourcePosition{});
    return;
  }
  const int faceSize = tables_->faceSize;
  const Extended p = Extended(faceSize);
  const TRowValues rowValues = RowValues(row, tables_->sphereHeight);
  const TCubeFace cap = rowValues.top ? TCubeFace::Top : TCubeFace::Bottom;
  const bool hasCap = rowValues.top || rowValues.bottom;
  TFaceTake take{};
  for (std::size_t index = 0; index < count; ++index) {
    const TColumnValues& column = tables_->columns[index];
    // The last face in the order that takes the pixel decides it, so the faces are tried from
    // the last one back and the first that takes the pixel ends the search.
    bool taken = false;
    if (rowValues.side) {
      for (std::size_t side = kSideFaces.size(); side-- > 0 && !taken;) {
        taken = column.fixed[side] >= 0 && TrySide(side, column, rowValues, p, faceSize, take);
      }
    }
    if (!taken && hasCap) taken = TryCap(cap, column, rowValues, p, faceSize, take);
    sources[index] = taken ? take.source : TSourcePosition{};
  }
}

TProjectionMap::TProjectionMap(int faceSize, int sphereWidth, int sphereHeight) {
  if (sphereWidth <= 0 || sphereHeight <= 0) return;
  width_ = sphereWidth;
  height_ = sphereHeight;
  sources_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  if (faceSize <= 0) return;
  const TProjectionRows rows(faceSize, sphereWidth, sphereHeight);
  for (int row = 0; row < height_; ++row) {
    rows.Evaluate(row, std::span<TSourcePosition>(sources_).subspan(
                           static_cast<std::size_t>(row) * static_cast<std::size_t>(width_),
                           static_cast<std::size_t>(width_)));
  }
}

void ForEachTake(int faceSize, int sphereWidth, int sphereHeight, const TTakeVisitor& visitor) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return;
  const Extended p = Extended(faceSize);
  const std::vector<TColumnValues> columns = ColumnTable(faceSize, sphereWidth, sphereWidth);
  std::vector<TRowValues> rows(static_cast<std::size_t>(sphereHeight));
  for (int row = 0; row < sphereHeight; ++row) {
    rows[static_cast<std::size_t>(row)] = RowValues(row, sphereHeight);
  }
  TFaceTake take{};
  for (int i = 0; i < sphereWidth; ++i) {
    const TColumnValues& column = columns[static_cast<std::size_t>(i)];
    for (int j = 0; j < sphereHeight; ++j) {
      const TRowValues& row = rows[static_cast<std::size_t>(j)];
      if (row.top && TryCap(TCubeFace::Top, column, row, p, faceSize, take)) visitor(i, j, take);
      if (row.bottom && TryCap(TCubeFace::Bottom, column, row, p, faceSize, take)) {
        visitor(i, j, take);
      }
      if (!row.side) continue;
      for (std::size_t side = 0; side < kSideFaces.size(); ++side) {
        if (column.fixed[side] >= 0 && TrySide(side, column, row, p, faceSize, take)) {
          visitor(i, j, take);
        }
      }
    }
  }
}
