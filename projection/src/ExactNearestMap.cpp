/*
 * Builds a table that gives, for each pixel of a panorama frame, the nearest cube pixel as a
 * position in the window layout's picture. A pixel's longitude and latitude become a direction,
 * which is turned, projected onto a face and then placed in that face's cell.
 */
#include <cmath>

#include "projection/CubeLayout.h"
#include "projection/Projection.h"
#include "projection/Sampling.h"

TProjectionMap::TProjectionMap(int faceSize, const TPanoramaFrame& frame, const TRotation& turn) {
  if (frame.width <= 0 || frame.height <= 0) return;
  width_ = frame.width;
  height_ = frame.height;
  sources_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  // The table already has its full size here, so a face size of zero or less leaves default
  // entries rather than an empty table.
  if (faceSize <= 0) return;
  // Longitude depends on the column alone, so its sines and cosines are computed once and reused
  // in all rows.
  std::vector<double> sinLongitude(static_cast<std::size_t>(width_));
  std::vector<double> cosLongitude(static_cast<std::size_t>(width_));
  for (int column = 0; column < width_; ++column) {
    const double longitude = frame.Longitude(column);
    sinLongitude[static_cast<std::size_t>(column)] = std::sin(longitude);
    cosLongitude[static_cast<std::size_t>(column)] = std::cos(longitude);
  }
  // The iterator advances with the inner loop, so entries lie row by row, width_ to a row.
  auto source = sources_.begin();
  for (int row = 0; row < height_; ++row) {
    const double latitude = frame.Latitude(row);
    const double sinLatitude = std::sin(latitude);
    const double cosLatitude = std::cos(latitude);
    for (int column = 0; column < width_; ++column, ++source) {
      const auto index = static_cast<std::size_t>(column);
      const TFacePixel pixel = NearestFacePixel(
          FacePointOfDirection(turn(DirectionOfAngles(sinLongitude[index], cosLongitude[index],
                                                      sinLatitude, cosLatitude)),
                               faceSize),
          faceSize);
      const TCellPoint at =
          PicturePosition(WindowLayout(), pixel.face, faceSize, {pixel.x, pixel.y});
      *source = {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y)};
    }
  }
}
