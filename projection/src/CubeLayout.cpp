/*
 * Holds the table of cube layouts, which say in what cell of a picture each face lies and how it
 * is turned there, and looks them up by name or position. PicturePosition combines a cell with a
 * pixel of its face to find the pixel in the whole picture.
 */
#include "projection/CubeLayout.h"

namespace {

// Indexed by TCubeFace: top, bottom, front, right, back, left.
constexpr std::array<TCubeLayout, 7> kLayouts = {{
    {"5x2", 5, 2, {{{4, 1, 1}, {2, 1, 1}, {3, 1, 1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}},
    {"hcross", 4, 3, {{{1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {0, 1, 0}}}},
    {"vcross", 3, 4, {{{1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {1, 3, 2}, {0, 1, 0}}}},
    {"6x1", 6, 1, {{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 0, 0}, {5, 0, 0}, {1, 0, 0}}}},
    {"1x6", 1, 6, {{{0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 0, 0}, {0, 5, 0}, {0, 1, 0}}}},
    {"3x2", 3, 2, {{{2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {2, 1, 0}, {1, 0, 0}}}},
    // Six files, each one face picture as it is, stacked as 1x6 stacks them.
    {"faces", 0, 0, {{{0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 0, 0}, {0, 5, 0}, {0, 1, 0}}}},
}};

}  // namespace

std::span<const TCubeLayout> CubeLayouts() {
  return kLayouts;
}

// Depends on the table's order: 5x2 has to stay the first entry.
const TCubeLayout& WindowLayout() {
  return kLayouts.front();
}

std::optional<TCubeLayout> LayoutNamed(std::string_view name) {
  for (const TCubeLayout& layout : kLayouts) {
    if (layout.name == name) return layout;
  }
  return std::nullopt;
}

TCellPoint PicturePosition(const TCubeLayout& layout, TCubeFace cubeFace, std::int64_t p,
                           TCellPoint face) {
  const TLayoutCell& cell = layout.Cell(cubeFace);
  const TCellPoint inCell = IntoCell(cell, face, p);
  // For the right face of hcross, cell (2, 1) without a turn, p = 4 takes face pixel (1, 3) to (2
  // * 4 + 1, 1 * 4 + 3) = (9, 7).
  return {cell.column * p + inCell.x, cell.row * p + inCell.y};
}
