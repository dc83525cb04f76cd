/*
 * Matches cube pictures to layouts by size or shape, checks and names separate face files, and
 * carries window layout positions over to another layout. Pictures that fit nothing raise
 * EInvalidGraphic with the sizes in the message, while FittingFaceSize and LayoutWithShape report
 * the same by an empty result.
 */
#include "projection/LayoutPictures.h"

#include <cstdint>

#include "pictures/Errors.h"

namespace {

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::optional<int> FittingFaceSize(const TCubeLayout& layout, int width, int height) {
  // The window layout takes its face size from the height alone; the width is not checked.
  if (layout.name == WindowLayout().name) return height / 2;
  // The test for separate files must come first, as that layout has zero columns and rows and the
  // remainders would divide by zero. For hcross, 4096 x 3072 gives 1024, while 4096 x 3000 is
  // refused because 1024 and 1000 differ.
  if (layout.SeparateFiles() || width <= 0 || height <= 0 || width % layout.columns != 0 ||
      height % layout.rows != 0 || width / layout.columns != height / layout.rows) {
    return std::nullopt;
  }
  return width / layout.columns;
}

int LayoutFaceSize(const TCubeLayout& layout, int width, int height) {
  const std::optional<int> faceSize = FittingFaceSize(layout, width, height);
  if (!faceSize) {
    throw EInvalidGraphic("Cube picture of " + SizeText(width, height) +
                          " pixels does not fit the layout " + std::string(layout.name) + " (" +
                          std::to_string(layout.columns) + " x " + std::to_string(layout.rows) +
                          " square faces)");
  }
  return *faceSize;
}

const TCubeLayout* LayoutWithShape(int width, int height) {
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (!layout.SeparateFiles() && width > 0 &&
        std::int64_t{width} * layout.rows == std::int64_t{height} * layout.columns) {
      return &layout;
    }
  }
  return nullptr;
}

const TCubeLayout& LayoutOfShape(int width, int height) {
  if (const TCubeLayout* layout = LayoutWithShape(width, height)) return *layout;
  std::string shapes;
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    shapes += (shapes.empty() ? "" : ", ") + std::to_string(layout.columns) + ":" +
              std::to_string(layout.rows);
  }
  throw EInvalidGraphic("Cube picture of " + SizeText(width, height) +
                        " pixels has none of the layouts' shapes (" + shapes + ")");
}

void CheckFaceFileSize(const std::string& name, int width, int height, const std::string& firstName,
                       int firstSize) {
  // Squareness is settled first, so comparing widths alone is enough for the size check below.
  if (width != height || width <= 0) {
    throw EInvalidGraphic("Face picture " + name + " is " + SizeText(width, height) +
                          " pixels, not square");
  }
  if (width != firstSize) {
    throw EInvalidGraphic("Face pictures " + firstName + " (" + SizeText(firstSize, firstSize) +
                          ") and " + name + " (" + SizeText(width, height) + ") differ in size");
  }
}

std::string FaceFileName(const std::string& pattern, TCubeFace face) {
  return FaceFileName(pattern, FaceName(face));
}

std::string FaceFileName(const std::string& pattern, std::string_view faceWord) {
  std::string name;
  std::size_t from = 0;
  for (std::size_t at = pattern.find(kFacePlaceholder); at != std::string::npos;
       at = pattern.find(kFacePlaceholder, from)) {
    name += pattern.substr(from, at - from);
    name += faceWord;
    // The search goes on in the pattern behind the placeholder, so inserted words are not searched
    // again. A pattern without a placeholder comes back unchanged.
    from = at + kFacePlaceholder.size();
  }
  return name + pattern.substr(from);
}

// Finds the window cell holding the position, undoes its turn to get the face pixel, and places
// that pixel in the other layout. With faceSize 4, (5, 2) lies in the back face's cell (1, 0) at
// pixel (1, 2), which hcross puts at (13, 6).
TSourcePosition SourceInLayout(TSourcePosition window, int faceSize, const TCubeLayout& layout) {
  if (!window.HasSource() || faceSize <= 0) return window;
  const std::int64_t p = faceSize;
  const std::int64_t column = window.x / p;
  const std::int64_t row = window.y / p;
  const TCubeLayout& windowLayout = WindowLayout();
  for (const TCubeFace cubeFace : kFacesInNameOrder) {
    const TLayoutCell& cell = windowLayout.Cell(cubeFace);
    if (cell.column != column || cell.row != row) continue;
    const TCellPoint facePixel = OutOfCell(cell, {window.x - column * p, window.y - row * p}, p);
    const TCellPoint position = PicturePosition(layout, cubeFace, p, facePixel);
    return {static_cast<std::int32_t>(position.x), static_cast<std::int32_t>(position.y)};
  }
  // Four of the window layout's ten cells hold no face; a position there is returned as it came.
  return window;
}
