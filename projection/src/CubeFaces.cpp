#include "projection/CubeFaces.h"

TCubeFaces::TCubeFaces(const TBitmap& cube, const TCubeLayout& layout, int faceSize)
    : faceSize_(std::max(faceSize, 0)) {
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    PlaceFace(face, cube, layout.Cell(face));
  }
}

TCubeFaces::TCubeFaces(const TCubeCells& cells, const TCubeLayout& layout)
    : faceSize_(cells.FaceSize()) {
  const std::int64_t p = faceSize_;
  if (p == 0) return;
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    const TLayoutCell& cell = layout.Cell(face);
    const std::uint8_t* store = cells.Cell(cell.column, cell.row);
    // Positions within the cell: the face picture's pixel (x, y) at cell position (u, v).
    const auto offset = [&](std::int64_t x, std::int64_t y) {
      const TCellPoint at = IntoCell(cell, TCellPoint{x, y}, p);
      return static_cast<std::ptrdiff_t>((at.y * p + at.x) * 3);
    };
    const std::ptrdiff_t origin = offset(0, 0);
    views_[static_cast<std::size_t>(index)] = {store + origin, offset(1, 0) - origin,
                                               offset(0, 1) - origin};
  }
}

TCubeFaces::TCubeFaces(const std::array<const TBitmap*, kCubeFaceCount>& faces, int faceSize,
                       const TCubeLayout& layout)
    : faceSize_(std::max(faceSize, 0)) {
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    TLayoutCell cell = layout.Cell(face);
    cell.column = 0;
    cell.row = 0;
    PlaceFace(face, *faces[static_cast<std::size_t>(index)], cell);
  }
}

TCubeFaces::TCubeFaces(const TCubeFaces& source, int factor)
    : faceSize_(factor > 0 ? source.FaceSize() / factor : 0) {
  const auto p = static_cast<std::size_t>(faceSize_);
  const auto block = static_cast<std::size_t>(factor) * static_cast<std::size_t>(factor);
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const TFaceView& from = source.views_[static_cast<std::size_t>(index)];
    std::vector<std::uint8_t>& copy = copies_[static_cast<std::size_t>(index)];
    copy.assign(p * p * 3, 0);
    for (int y = 0; y < faceSize_; ++y) {
      for (int x = 0; x < faceSize_; ++x) {
        std::array<std::size_t, 3> sums{};
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx) {
            const std::uint8_t* pixel = from.Pixel(x * factor + dx, y * factor + dy);
            for (std::size_t channel = 0; channel < 3; ++channel) sums[channel] += pixel[channel];
          }
        }
        std::uint8_t* target =
            copy.data() + (static_cast<std::size_t>(y) * p + static_cast<std::size_t>(x)) * 3;
        for (std::size_t channel = 0; channel < 3; ++channel) {
          target[channel] = static_cast<std::uint8_t>((sums[channel] + block / 2) / block);
        }
      }
    }
    views_[static_cast<std::size_t>(index)] = {copy.data(), 3, static_cast<std::ptrdiff_t>(p * 3)};
  }
}

void TCubeFaces::PlaceFace(TCubeFace face, const TBitmap& picture, const TLayoutCell& cell) {
  const std::int64_t p = faceSize_;
  TFaceView& view = views_[static_cast<std::size_t>(face)];
  if (p == 0) return;
  TCubeLayout single;
  single.columns = 1;
  single.rows = 1;
  single.cells[static_cast<std::size_t>(face)] = cell;
  const auto position = [&](std::int64_t x, std::int64_t y) {
    return PicturePosition(single, face, p, {x, y});
  };
  const std::int64_t left = std::int64_t{cell.column} * p;
  const std::int64_t top = std::int64_t{cell.row} * p;
  const bool inside = left + p <= picture.Width() && top + p <= picture.Height();
  if (inside && picture.BitsPerPixel() == 24 && picture.HasStore()) {
    // Picture row y is stored at (height - 1 - y) rows from the store's start.
    const auto rowLength = static_cast<std::ptrdiff_t>(picture.RowLength());
    const auto byteOf = [&](TCellPoint point) {
      return (picture.Height() - 1 - point.y) * rowLength + point.x * 3;
    };
    const std::ptrdiff_t origin = byteOf(position(0, 0));
    view = {picture.Store().data() + origin, byteOf(position(1, 0)) - origin,
            byteOf(position(0, 1)) - origin};
    return;
  }
  std::vector<std::uint8_t>& copy = copies_[static_cast<std::size_t>(face)];
  copy.assign(static_cast<std::size_t>(p * p * 3), 0);
  for (std::int64_t y = 0; y < p; ++y) {
    for (std::int64_t x = 0; x < p; ++x) {
      const TCellPoint source = position(x, y);
      TColor colour = clInvalid;
      if (source.x < picture.Width() && source.y < picture.Height()) {
        colour = picture.Pixels(static_cast<int>(source.x), static_cast<int>(source.y));
      }
      if (colour < 0) colour = clBlack;
      std::uint8_t* bytes = copy.data() + (y * p + x) * 3;
      bytes[0] = static_cast<std::uint8_t>(colour >> 16);
      bytes[1] = static_cast<std::uint8_t>(colour >> 8);
      bytes[2] = static_cast<std::uint8_t>(colour);
    }
  }
  view = {copy.data(), 3, static_cast<std::ptrdiff_t>(p * 3)};
}
