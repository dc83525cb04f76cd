/*
 * Gives the six cube faces a common form for reading: a start pointer and the byte steps to the
 * next pixel across and down, so that a reader need not know where a face lies or how its cell is
 * turned. Constructors point these views straight into 24-bit source bytes where they can, and
 * otherwise into copies owned here or at one shared black pixel. A view into a picture or into
 * cells borrows its memory, so that source must outlive this object. faceSize_ is set before the
 * helpers run, since they size and step by it.
 */
#include "projection/CubeFaces.h"

#include <algorithm>

namespace {

// What a face beyond the picture reads at every pixel.
constexpr std::uint8_t kBlackPixel[3] = {};

}  // namespace

void TCubeFaces::MakeBlack(TCubeFace face) {
  // Steps of zero bring every (x, y) back to the same three bytes, so a black face costs no memory
  // at any size.
  views_[static_cast<std::size_t>(face)] = {kBlackPixel, 0, 0};
  black_[static_cast<std::size_t>(face)] = true;
}

std::uint8_t* TCubeFaces::NewCopy(TCubeFace face) {
  TFacePixels& copy = copies_[static_cast<std::size_t>(face)];
  copy = NewFacePixels(faceSize_);
  // Rows are packed without padding: a face of size 4 steps 3 bytes across and 12 down. copies_
  // keeps the ownership; the view and the returned pointer only borrow.
  views_[static_cast<std::size_t>(face)] = {copy.get(), 3, std::ptrdiff_t{faceSize_} * 3};
  return copy.get();
}

std::size_t TCubeFaces::CopiedBytes() const {
  const auto p = static_cast<std::size_t>(faceSize_);
  // Faces viewed in place and black faces hold no copy and add nothing. Two copied faces of size
  // 512 give 2 * 512 * 512 * 3 = 1572864 bytes.
  return static_cast<std::size_t>(std::ranges::count_if(
             copies_, [](const TFacePixels& copy) { return copy != nullptr; })) *
         p * p * 3;
}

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
    if (store == nullptr) {
      // A cell beyond the picture, which the cells do not store.
      MakeBlack(face);
      continue;
    }
    // Positions within the cell: the face picture's pixel (x, y) at cell position (u, v).
    const auto offset = [&](std::int64_t x, std::int64_t y) {
      const TCellPoint at = IntoCell(cell, TCellPoint{x, y}, p);
      return static_cast<std::ptrdiff_t>((at.y * p + at.x) * 3);
    };
    // Measuring the steps between neighbouring pixels lets them carry the cell's turn. With p = 4
    // an unturned cell gives origin 0 and steps 3 and 12; a half turn gives origin 45 and steps -3
    // and -12.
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
    // Each picture holds a single face, so its cell moves to the picture's own corner, while the
    // turn the layout gives it stays. No pointer in the array may be null, as each is dereferenced
    // here.
    cell.column = 0;
    cell.row = 0;
    PlaceFace(face, *faces[static_cast<std::size_t>(index)], cell);
  }
}

// Shrinks each face by averaging blocks of factor x factor pixels. The division rounds down: size
// 10 with factor 4 gives 2, and the last two rows and columns are not read. A factor of zero or
// less gives size 0, so the loops dividing by the block size do not run. The result refers to none
// of the source's memory afterwards.
TCubeFaces::TCubeFaces(const TCubeFaces& source, int factor)
    : faceSize_(factor > 0 ? source.FaceSize() / factor : 0) {
  const auto p = static_cast<std::size_t>(faceSize_);
  const auto block = static_cast<std::size_t>(factor) * static_cast<std::size_t>(factor);
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    if (source.black_[static_cast<std::size_t>(index)]) {
      MakeBlack(face);
      continue;
    }
    const TFaceView& from = source.views_[static_cast<std::size_t>(index)];
    std::uint8_t* const copy = NewCopy(face);
    for (int y = 0; y < faceSize_; ++y) {
      for (int x = 0; x < faceSize_; ++x) {
        std::array<std::size_t, 3> sums{};
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx) {
            // Reading through the source's view undoes any turn, so the copy is written upright,
            // row by row.
            const std::uint8_t* pixel = from.Pixel(x * factor + dx, y * factor + dy);
            for (std::size_t channel = 0; channel < 3; ++channel) sums[channel] += pixel[channel];
          }
        }
        std::uint8_t* target =
            copy + (static_cast<std::size_t>(y) * p + static_cast<std::size_t>(x)) * 3;
        for (std::size_t channel = 0; channel < 3; ++channel) {
          // Adding half a block before dividing rounds to nearest: a 2 x 2 block summing to 7
          // gives (7 + 2) / 4 = 2, where plain division would give 1.
          target[channel] = static_cast<std::uint8_t>((sums[channel] + block / 2) / block);
        }
      }
    }
  }
}

void TCubeFaces::PlaceFace(TCubeFace face, const TBitmap& picture, const TLayoutCell& cell) {
  const std::int64_t p = faceSize_;
  TFaceView& view = views_[static_cast<std::size_t>(face)];
  if (p == 0) return;
  // PicturePosition looks up its cell in a layout, so the given cell is wrapped in one; only this
  // face's entry is filled because only that one is read.
  TCubeLayout single;
  single.columns = 1;
  single.rows = 1;
  single.cells[static_cast<std::size_t>(face)] = cell;
  const auto position = [&](std::int64_t x, std::int64_t y) {
    return PicturePosition(single, face, p, {x, y});
  };
  const std::int64_t left = std::int64_t{cell.column} * p;
  const std::int64_t top = std::int64_t{cell.row} * p;
  // Reads through a view are not checked against the picture, so the whole cell must lie inside
  // before the bytes are used in place.
  const bool inside = left + p <= picture.Width() && top + p <= picture.Height();
  if (inside && picture.BitsPerPixel() == 24 && picture.HasStore()) {
    // Picture row y is stored at (height - 1 - y) rows from the store's start.
    const auto rowLength = static_cast<std::ptrdiff_t>(picture.RowLength());
    const auto byteOf = [&](TCellPoint point) {
      return (picture.Height() - 1 - point.y) * rowLength + point.x * 3;
    };
    const std::ptrdiff_t origin = byteOf(position(0, 0));
    // Rows are stored bottom up, so for an unturned cell the step down the face is minus one row
    // length.
    view = {picture.Store().data() + origin, byteOf(position(1, 0)) - origin,
            byteOf(position(0, 1)) - origin};
    return;
  }
  // The part of the cell that lies in the picture; the rest reads black, as the picture's
  // pixel read outside it gives, and is never written.
  const std::int64_t right = std::min<std::int64_t>(left + p, picture.Width());
  const std::int64_t bottom = std::min<std::int64_t>(top + p, picture.Height());
  if (right <= left || bottom <= top) {
    MakeBlack(face);
    return;
  }
  std::uint8_t* const copy = NewCopy(face);
  for (std::int64_t y = top; y < bottom; ++y) {
    for (std::int64_t x = left; x < right; ++x) {
      const TColor colour = picture.Pixels(static_cast<int>(x), static_cast<int>(y));
      // Black and negative colours leave the copy's bytes as they are, which relies on a new copy
      // starting as zeros.
      if (colour <= 0) continue;
      const TCellPoint facePixel = OutOfCell(cell, {x - left, y - top}, p);
      std::uint8_t* bytes = copy + (facePixel.y * p + facePixel.x) * 3;
      // A colour holds red in its lowest byte while the pixel bytes run blue, green, red: 0xFF8000
      // is stored as FF, 80, 00.
      bytes[0] = static_cast<std::uint8_t>(colour >> 16);
      bytes[1] = static_cast<std::uint8_t>(colour >> 8);
      bytes[2] = static_cast<std::uint8_t>(colour);
    }
  }
}
