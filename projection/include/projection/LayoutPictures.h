#pragma once

// Reading the faces of a cube map from the pictures that hold them: the face size a picture's
// size gives in a layout, the layout a picture's shape names, the six file names of a layout of
// separate files, and where a source position of the window layout lies in another layout.
//
// A layout of separate files is read as one picture of the six face files stacked top to
// bottom in name order, each as its cell says (as the layout `1x6` stacks them): picture row
// k * p + y is row y of the k-th face file.

#include <optional>
#include <string>
#include <string_view>

#include "projection/CubeLayout.h"
#include "projection/Projection.h"

// The face size of a width x height cube picture in `layout` (one with cells). The window
// layout's rule is half the height, any remainder dropped, whatever the width (sources beyond
// the picture read black). Every other layout needs exactly its columns x rows square cells:
// any other size fails (EInvalidGraphic) with a message giving the size and the layout's shape.
int LayoutFaceSize(const TCubeLayout& layout, int width, int height);
// The same without failing: nullopt for a size that does not fit.
std::optional<int> FittingFaceSize(const TCubeLayout& layout, int width, int height);

// The layout with cells whose shape the picture has exactly: 5:2, 4:3, 3:4, 6:1, 1:6 or 3:2.
// Any other shape fails (EInvalidGraphic) with a message naming the shapes.
const TCubeLayout& LayoutOfShape(int width, int height);
// The same without failing: null for any other shape.
const TCubeLayout* LayoutWithShape(int width, int height);

// Checks the size of a face file of a layout of separate files against the first one (square,
// side firstSize); the first one is checked against itself. Fails (EInvalidGraphic) naming the
// file that is not square, or the two files that differ.
void CheckFaceFileSize(const std::string& name, int width, int height, const std::string& firstName,
                       int firstSize);

// The placeholder in a pattern of face file names, and the pattern with every placeholder
// replaced by the face's name (or another word for it).
inline constexpr std::string_view kFacePlaceholder = "{face}";
std::string FaceFileName(const std::string& pattern, TCubeFace face);
std::string FaceFileName(const std::string& pattern, std::string_view faceWord);

// The position in a picture of `layout` (for separate files: the stacked picture) of source
// position `window` of the window layout, for faces of side faceSize. Positions without a
// source stay so. Every face pixel keeps its face and its place on the face: the window
// layout's quarter turn is undone and the layout's own turn and mirror applied, as exact
// integer turns.
TSourcePosition SourceInLayout(TSourcePosition window, int faceSize, const TCubeLayout& layout);
