#include "projection/CubeLayout.h"

#include <cmath>

namespace {

using enum TCubeFace;

// Indexed by TCubeFace: top, bottom, front, right, back, left.
constexpr std::array<TCubeLayout, 7> kLayouts = {{
    {"5x2", 5, 2, {{{4, 1, 1}, {2, 1, 1}, {3, 1, 1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}},
    {"hcross", 4, 3, {{{1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {0, 1, 0}}}},
    {"vcross", 3, 4, {{{1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {1, 3, 2}, {0, 1, 0}}}},
    {"6x1", 6, 1, {{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 0, 0}, {5, 0, 0}, {1, 0, 0}}}},
    {"1x6", 1, 6, {{{0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 0, 0}, {0, 5, 0}, {0, 1, 0}}}},
    {"3x2", 3, 2, {{{2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {2, 1, 0}, {1, 0, 0}}}},
    // Six files, each one face picture as it is.
    {"faces", 0, 0, {}},
}};

constexpr std::size_t Index(TCubeFace face) {
  return static_cast<std::size_t>(face);
}

constexpr std::array<TFaceAxes, kCubeFaceCount> kAxes = {{
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // bottom
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // front
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // right
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // back
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // left
}};

}  // namespace

std::span<const TCubeLayout> CubeLayouts() {
  return kLayouts;
}

const TCubeLayout& WindowLayout() {
  return kLayouts.front();
}

std::optional<TCubeLayout> LayoutNamed(std::string_view name) {
  for (const TCubeLayout& layout : kLayouts) {
    if (layout.name == name) return layout;
  }
  return std::nullopt;
}

std::string_view FaceName(TCubeFace face) {
  switch (face) {
    case Top:
      return "top";
    case Bottom:
      return "bottom";
    case Front:
      return "front";
    case Right:
      return "right";
    case Back:
      return "back";
    case Left:
      return "left";
  }
  return "";
}

TCellPoint PicturePosition(const TCubeLayout& layout, TCubeFace cubeFace, std::int64_t p,
                           TCellPoint face) {
  const TLayoutCell& cell = layout.Cell(cubeFace);
  const TCellPoint inCell = TurnIntoCell(face, p, cell.turns);
  return {cell.column * p + inCell.x, cell.row * p + inCell.y};
}

TFaceAxes FaceAxes(TCubeFace face) {
  return kAxes[Index(face)];
}

TFaceHit FaceOfDirection(TDirection direction) {
  TCubeFace best = kFacesInNameOrder.front();
  double largest = -1;
  for (const TCubeFace face : kFacesInNameOrder) {
    const double along = Dot(direction, kAxes[Index(face)].normal);
    if (along > largest) {
      largest = along;
      best = face;
    }
  }
  const TFaceAxes& axes = kAxes[Index(best)];
  return {best, Dot(direction, axes.right) / largest, -Dot(direction, axes.up) / largest};
}

TDirection DirectionOfFace(TCubeFace face, double s, double t) {
  const TFaceAxes& axes = kAxes[Index(face)];
  return {axes.normal.x + s * axes.right.x - t * axes.up.x,
          axes.normal.y + s * axes.right.y - t * axes.up.y,
          axes.normal.z + s * axes.right.z - t * axes.up.z};
}
