#pragma once

// Turns a longitude/latitude panorama that covers the whole sphere (see Panorama.h) into the six
// face pictures of a cube map, and those into a cube picture in a layout (see CubeLayout.h). The
// arithmetic is in Panorama.h; this applies it to bitmaps.

#include <array>
#include <functional>
#include <span>

#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"

// The six face pictures, indexed by TCubeFace.
using TFacePictures = std::array<TBitmap, kCubeFaceCount>;
using TDeepFacePictures = std::array<TDeepPicture, kCubeFaceCount>;

// The face size a panorama of this width gives unless another is asked for: a quarter of the
// width (the width of one side face), at least 1.
int DefaultFaceSize(int panoramaWidth);

// Makes each face picture a 24-bit bitmap of faceSize x faceSize from the panorama, read with
// the filter. The panorama may have any size and pixel format; it is the part `area` of the
// whole panorama (what it does not cover reads black), read at the faces' directions turned by
// `turn`. Works on `threads` threads (the machine's when 0); the result does not depend on their
// number.
void ProjectSphereToFaces(const TBitmap& panorama, int faceSize, TSampleFilter filter,
                          TFacePictures& faces, int threads = 0, const TPanoramaArea& area = {},
                          const TRotation& turn = {});

// The same from a deep panorama: each face a deep picture of the panorama's depth and transfer,
// its samples kept (integers rounded to the nearest, floats as they come, however far above 1),
// with three channels, or four where the panorama has alpha (gray read as equal colour
// channels). With alpha the colour is weighted by alpha, and what the panorama's part of the
// sphere does not cover is transparent.
void ProjectSphereToFaces(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                          TDeepFacePictures& faces, int threads = 0, const TPanoramaArea& area = {},
                          const TRotation& turn = {});

// Receives row y (0 = top) of `face` as the projection makes it: faceSize pixels of the
// panorama's stored samples (as TDeepPicture stores its depth), or of float for a panorama read
// as linear light, C channels, C as the faces of ProjectSphereToFaces have. Called on several
// threads at once, once for each row, in no order.
using TFaceRowsMade = std::function<void(TCubeFace face, int y, const void* samples)>;

// The rows of the faces `faces` of ProjectSphereToFaces (of a deep panorama), each handed to
// `made` as it is made instead of held in face pictures. With `linearLight` an 8- or 16-bit
// panorama is read as the linear light it encodes (TLinearLightOf), into float: the rows of the
// panorama converted to linear float.
void ProjectSphereToFaceRows(const TDeepPicture& panorama, int faceSize, TSampleFilter filter,
                             std::span<const TCubeFace> faces, const TFaceRowsMade& made,
                             int threads = 0, const TPanoramaArea& area = {},
                             const TRotation& turn = {}, bool linearLight = false);

// Whether a 24-bit cube picture of the layout (one with cells) with faces of faceSize fits in a
// bitmap; ComposeCubePicture fails with EOutOfResources where it does not.
bool CubePictureFits(const TCubeLayout& layout, int faceSize);

// Makes `cube` the 24-bit cube picture of the layout (which must have cells): each face picture
// in its cell, turned as the layout turns it, and black in the cells that no face uses.
void ComposeCubePicture(const TFacePictures& faces, const TCubeLayout& layout, TBitmap& cube);

// The same of deep face pictures (all of one size, depth and channels): cells that no face uses
// are 0 in every channel, black, and with alpha transparent. Fails with EOutOfResources beyond
// DeepPictureFits.
void ComposeCubePicture(const TDeepFacePictures& faces, const TCubeLayout& layout,
                        TDeepPicture& cube);

// Fills every cell of `cube` (a cube picture of the layout with faces of faceSize) that no face
// uses with the edge pixels of the used cells beside it: each pixel copies the edge pixel of the
// nearest used neighbour, straight across (at equal distances the one to the left, then right,
// above, below). A cell with no used neighbour keeps its pixels. A JPEG file whose colour is
// stored at half resolution then gives the faces' edge pixels the faces' own colour when decoded:
// no colour from outside the faces is blended into them.
void FillUnusedCells(const TCubeLayout& layout, int faceSize, TBitmap& cube);

// Makes `held` the 24-bit face picture `face` (24-bit, square) as `cell` holds it: mirrored and
// turned as the cell says, wherever the cell lies.
void CellOfFace(const TBitmap& face, const TLayoutCell& cell, TBitmap& held);
void CellOfFace(const TDeepPicture& face, const TLayoutCell& cell, TDeepPicture& held);
