#pragma once

// The geometry of a longitude/latitude panorama of W x H pixels that covers the whole sphere,
// and where a panorama is read for a direction. Pure arithmetic: the code that touches bitmaps
// applies the positions and weights given here.
//
// Column 0 starts at longitude -180 degrees and row 0 at latitude +90 degrees; pixel (i, j) has
// its centre at longitude ((i + 0.5) / W - 0.5) * 360 degrees and latitude
// (0.5 - (j + 0.5) / H) * 180 degrees, whatever the panorama's shape (a panorama that is not
// twice as wide as high has pixels that are not square). Longitudes, latitudes and directions
// as in CubeMap.h. Everything is computed in double: none of this is the window program's
// projection, whose precision rules live in Projection.cpp.

#include <array>
#include <cstdint>
#include <vector>

#include "projection/CubeMap.h"

// Where a panorama picture lies in the panorama of the whole sphere that it is part of, in the
// whole panorama's pixels (GPano's cropped area: CroppedAreaLeftPixels, CroppedAreaTopPixels,
// FullPanoWidthPixels, FullPanoHeightPixels). A full width of 0: the picture is the whole.
struct TPanoramaArea {
  int left = 0;
  int top = 0;
  int fullWidth = 0;
  int fullHeight = 0;

  bool IsWhole() const { return fullWidth == 0; }
  bool operator==(const TPanoramaArea&) const = default;
};

// A panorama picture of width x height pixels, the part `area` of the whole panorama: its
// pixel (i, j) is pixel (left + i, top + j) of the whole, columns taken around the sphere.
struct TPanoramaFrame {
  int width = 0;
  int height = 0;
  TPanoramaArea area;

  int FullWidth() const { return area.IsWhole() ? width : area.fullWidth; }
  int FullHeight() const { return area.IsWhole() ? height : area.fullHeight; }
  // Longitude and latitude, in radians, of the centre of the picture's column and row.
  double Longitude(int column) const;
  double Latitude(int row) const;
  // The panorama's pixels, in radians along longitude and latitude.
  double LongitudeStep() const;
  double LatitudeStep() const;
};

// A panorama picture that is the whole panorama.
constexpr TPanoramaFrame WholePanorama(int width, int height) {
  return {width, height, {}};
}

// A position in a panorama in its own pixels: pixel (i, j) covers [i, i + 1) x [j, j + 1), so
// its centre is (i + 0.5, j + 0.5).
struct TPanoramaPoint {
  double x = 0;
  double y = 0;
};

// One panorama pixel and the share it has in a sample.
struct TPanoramaTap {
  std::int32_t column = 0;
  std::int32_t row = 0;
  double weight = 0;
};

// Longitude and latitude, in radians, of a panorama pixel's centre.
double PanoramaLongitude(int column, int width);
double PanoramaLatitude(int row, int height);

TPanoramaPoint PanoramaPointOfDirection(TDirection direction, int width, int height);
TDirection DirectionOfPanoramaPoint(TPanoramaPoint point, int width, int height);

// The pixel that holds the point; columns wrap around, rows end at the poles.
TPanoramaTap NearestPanoramaTap(TPanoramaPoint point, int width, int height);

// The four pixels around the point, weights summing to 1. Columns wrap around in longitude;
// beyond the centre of the first or last row the neighbour row is that same row seen across the
// pole, half a turn of longitude away, so that nothing is clamped at the poles either.
std::array<TPanoramaTap, 4> BilinearPanoramaTaps(TPanoramaPoint point, int width, int height);

// The panorama points of the centres of one face's pixels, row by row, for a panorama of the
// whole sphere of width x height pixels read at the face's directions turned by `turn`: for
// pixel (x, y), PanoramaPointOfDirection(turn(DirectionOfFace(face, s, t)), width, height) at
// the pixel's centre (s, t), bit for bit. On the four faces around the equator, unturned, a
// column's direction has the same x and z on every row, and so the same longitude and distance
// from the vertical axis: those are computed once a column, leaving one arc tangent a pixel.
class TFacePanoramaPoints {
 public:
  TFacePanoramaPoints(TCubeFace face, int faceSize, int width, int height, const TRotation& turn);

  // The points of row y's pixels into points[0, faceSize).
  void Row(int y, TPanoramaPoint* points) const;

 private:
  TCubeFace face_;
  int faceSize_;
  int width_;
  int height_;
  TRotation turn_;
  // Per column, where they are the same on every row: the panorama x and the distance of the
  // direction from the vertical axis.
  std::vector<double> columnX_;
  std::vector<double> columnReach_;
};

// The taps of a point read with the nearest or the bilinear filter (one or four), in the
// picture's own pixels as PanoramaTapsOfFacePixel gives them: those beyond it left out.
struct TPointTaps {
  std::array<TPanoramaTap, 4> taps{};
  int count = 0;
};

TPointTaps PanoramaTapsOfPoint(TSampleFilter filter, TPanoramaPoint point,
                               const TPanoramaFrame& panorama);

// The area filter's samples across face pixel (x, y) of `face` (faces of faceSize), read from
// a width x height panorama at the directions turned by `turn`, along s and along t: as many
// as AreaSampleCount gives for the pixel's extent in the panorama's pixels along each, its
// steps across the face pixel to first order (wide near the poles, where a face pixel spans
// many columns), at most kMaxFootprintSamples.
struct TFootprintGrid {
  int alongS = 1;
  int alongT = 1;
};

inline constexpr int kMaxFootprintSamples = 256;

TFootprintGrid FootprintGrid(TCubeFace face, int faceSize, int x, int y, int width, int height,
                             const TRotation& turn = {});

// The area filter's samples on the way back: a position in the whole panorama's pixels, read
// bilinearly there, and the solid angle it stands for (in proportion across a face pixel).
struct TPanoramaSample {
  TPanoramaPoint point;
  double weight = 0;
};

// The area filter's samples of the pixels of one face of faceSize, read from a width x height
// panorama at the directions turned by `turn`: for face pixel (x, y) a grid of FootprintGrid's
// samples spread evenly across its square on the face's plane, each weighted by its solid
// angle. Unturned, the panorama's picture of a face pixel is as good as a bilinear image of
// its corners (to within a hundredth of its span in the panorama) but within a dozen pixels of
// the poles: there the points and weights are interpolated between the corners', each of which
// is found once for
// the pixels around it (and a side face's longitudes once for each column); the grid then
// follows the corners' steps. Elsewhere each sample's longitude and latitude are found from the
// pixel centre's by the arc tangent of the small angle between them. Rows are quickest taken
// in order. One object serves one thread.
class TFaceAreaSamples {
 public:
  TFaceAreaSamples(TCubeFace face, int faceSize, int width, int height, const TRotation& turn);

  // Replaces `samples` with those of face pixel (x, y).
  void Samples(int x, int y, std::vector<TPanoramaSample>& samples);

 private:
  struct TCorner {
    TPanoramaPoint point;
    double weight = 0;
  };
  void MakeCorners(int y, std::vector<TCorner>& corners) const;
  bool BetweenCorners(int x, int y) const;
  void SamplesBetweenCorners(int x, std::vector<TPanoramaSample>& samples) const;
  void SamplesAroundCentre(int x, int y, std::vector<TPanoramaSample>& samples) const;

  TCubeFace face_;
  int faceSize_;
  int width_;
  int height_;
  TRotation turn_;
  // Unturned side faces: each corner column's longitude, as a panorama x (the same down the
  // column).
  bool side_ = false;
  std::vector<double> cornerColumnX_;
  // The corners above and below the face row `row_`, or none yet.
  int row_ = -2;
  std::vector<TCorner> above_;
  std::vector<TCorner> below_;
};

// The panorama pixels and weights (summing to 1) that make pixel (x, y) of a face picture of side
// faceSize (x to the right, y down, as in CubeMap.h) with the nearest or the bilinear filter.
// `taps` is replaced.
void PanoramaTapsOfFacePixel(TSampleFilter filter, TCubeFace face, int faceSize, int x, int y,
                             int width, int height, std::vector<TPanoramaTap>& taps);

// The same for the panorama picture `panorama`, read at the face pixel's directions turned by
// `turn` (v360's reading of a turned sphere). Taps are in the picture's own pixels; those that
// fall beyond it, on the part of the sphere that it does not cover, are left out, so that
// what it does not cover reads black: their weights then sum to less than 1.
void PanoramaTapsOfFacePixel(TSampleFilter filter, TCubeFace face, int faceSize, int x, int y,
                             const TPanoramaFrame& panorama, const TRotation& turn,
                             std::vector<TPanoramaTap>& taps);
