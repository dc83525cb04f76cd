/*
 * Builds the table that gives, for each pixel of a panorama frame, the pixel to read from a
 * picture of cube faces in the window layout. Each row's directions become a face and a pixel on
 * it, then a position in the picture.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "projection/CubeLayout.h"
#include "projection/Projection.h"
#include "projection/Sampling.h"

TProjectionMap::TProjectionMap(int faceSize, const TPanoramaFrame& frame, const TRotation& turn) {
  if (frame.width <= 0 || frame.height <= 0) return;
  width_ = frame.width;
  height_ = frame.height;
  // Sized before the face size is checked, so a map without faces still has an entry for each
  // frame pixel.
  sources_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  if (faceSize <= 0) return;
  // Longitude depends on the column alone, so its sines and cosines are computed once and serve
  // every row.
  std::vector<double> sinLongitude(static_cast<std::size_t>(width_));
  std::vector<double> cosLongitude(static_cast<std::size_t>(width_));
  for (int column = 0; column < width_; ++column) {
    const double longitude = frame.Longitude(column);
    sinLongitude[static_cast<std::size_t>(column)] = std::sin(longitude);
    cosLongitude[static_cast<std::size_t>(column)] = std::cos(longitude);
  }
  // Points into the two vectors, which must not be resized from here on; the latitude is set anew
  // for each row.
  TRowDirections directions{
      sinLongitude.data(), cosLongitude.data(), sinLongitude.size(), 0, 1, &turn};
  std::vector<std::int32_t> face(sinLongitude.size());
  std::vector<std::int32_t> x(sinLongitude.size());
  std::vector<std::int32_t> y(sinLongitude.size());
  // Runs on across rows without a reset: at width 4, row 2, column 1 fills entry 9.
  auto source = sources_.begin();
  for (int row = 0; row < height_; ++row) {
    const double latitude = frame.Latitude(row);
    directions.sinLatitude = std::sin(latitude);
    directions.cosLatitude = std::cos(latitude);
    NearestPixelsOfRow(directions, faceSize, face.data(), x.data(), y.data());
    for (std::size_t column = 0; column < face.size(); ++column, ++source) {
      const TCellPoint at = PicturePosition(WindowLayout(), static_cast<TCubeFace>(face[column]),
                                            faceSize, {x[column], y[column]});
      *source = {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y)};
    }
  }
}
