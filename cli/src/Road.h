#pragma once

// The road of a conversion, chosen in one place: from the options and what the cube picture's
// header tells, before any pixel is read, the way from the file to the output and its
// parameters. The streaming roads read the picture row by row and keep only what the
// projection reads; the ordinary roads load it whole, as the window program does.

#include <optional>
#include <string_view>

#include "Arguments.h"

enum class TRoad {
  // Streaming, nearest: only the pixels that the nearest filter's map names (the window
  // program's projection on its road, the exact geometry elsewhere) are picked from the rows
  // (six face files too).
  StreamedPicks,
  // Streaming, bilinear into far fewer pixels than the faces: only the four face pixels of each
  // panorama pixel are picked from the rows.
  BilinearPicks,
  // Streaming, area where every pixel reads the faces made smaller: the cells are read made
  // smaller by `reduction` (reduced reading).
  ReducedCells,
  // Streaming, made in bands: the cells that the faces use are read row by row, whole.
  StreamedCells,
  // Ordinary, six face files, each read whole.
  FaceFiles,
  // Ordinary, area from a JPEG picture: decoded smaller by `denominator` by the library.
  SmallerDecode,
  // Ordinary, nearest in the window layout: the whole picture by the window program's own
  // projection.
  WindowProjection,
  // Ordinary: the whole picture, through its layout's faces and the sampler.
  WholePicture,
  // Ordinary: the whole picture read as an equi-angular cube map, through a remap table.
  EacPicture,
  // The other way round: a panorama, loaded whole, into a cube picture.
  ToCube,
};

std::string_view RoadName(TRoad road);

// What the conversion knows of its cube picture before reading its pixels.
// Of six face files, the first one.
struct TCubeHeader {
  // A row reader serves the picture. False also where the ordinary road is asked for, or where
  // no streaming road could serve the conversion and no reader is opened.
  bool rowReader = false;
  // A JPEG picture that the library may still decode smaller.
  bool jpegDecodesSmaller = false;
  // The picture's size; 0 x 0 where unknown (six face files on the ordinary roads).
  int width = 0;
  int height = 0;
};

struct TRoadPlan {
  TRoad road = TRoad::WholePicture;
  // The layout that the picture is read in, as its cells hold the faces, and its face size;
  // none and 0 on the roads that need none, and on WholePicture where the picture does not fit
  // its layout, which it then raises once the picture is drawn.
  std::optional<TCubeLayout> layout;
  int faceSize = 0;
  // The layout is taken from the picture's shape, or is 5x2 where the picture has no layout's
  // shape (`shapeless`).
  bool byShape = false;
  bool shapeless = false;
  // ReducedCells and SmallerDecode: the area filter's faces read made smaller by this.
  int reduction = 1;
  // SmallerDecode: the part of `reduction` that the library's decode makes.
  int denominator = 1;
};

// Whether the cube is read from six face files (with toCube the layout is the output's).
bool ReadsFaceFiles(const TConvertOptions& options);

// Whether a panorama is made in bands from the faces on many threads: the smooth filters, and
// panoramas too large for the streamed picks' map.
bool MadeInBands(const TConvertOptions& options);

// Whether six face files are resampled to the face size asked for.
bool FitsToFaceSize(const TConvertOptions& options);

// Whether a streaming road may read the conversion's pictures, so that a row reader is worth
// opening: not six face files made in bands (each one a cell, read whole) or resampled to the
// face size asked for.
bool MayStream(const TConvertOptions& options);

// Whether a cube picture read in `layout` takes the window program's road: its 5x2 layout,
// nearest, into its 512x128, the sphere unturned and whole.
bool OnWindowRoad(const TConvertOptions& options, const TCubeLayout& layout);
// There nearest is the window program's projection, to the byte; everywhere else it is the
// cube map's exact geometry.
TNearestGeometry NearestGeometry(const TConvertOptions& options, const TCubeLayout& layout);

// The panorama picture the conversion makes: its size and the part of the whole it is.
TPanoramaFrame MadePanorama(const TConvertOptions& options);

// Fails (EInvalidGraphic, giving the picture's size) where the faces of a picture that has
// pixels have none: a picture of one row in the window layout, whose rule gives faces of half
// the height. The window program draws nothing of such a picture; the converter refuses it.
TRoadPlan ChooseRoad(const TConvertOptions& options, const TCubeHeader& header);

// The layout that a cube picture of this size is read in: the one named, or the one of its
// shape, as the files hold their faces; 5x2 for a picture of no layout's shape. `shapeless`,
// when given, tells that it has none.
TCubeLayout LayoutToRead(const TConvertOptions& options, int width, int height,
                         bool* shapeless = nullptr);

// Whether the conversion takes the window program's road, where it gives the window program's
// bytes: one cube picture read in the window layout (given, or taken from its shape), on the
// road above. Everywhere else the converter is free to be right (gray JPEG files keep their
// levels, nearest reads the cube map's exact geometry).
bool OnWindowRoad(const TConvertOptions& options, const TCubeHeader& header);
