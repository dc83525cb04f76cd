/*
 * Gives the faces of a cube map views by which their pixels are read at face positions, however a
 * face lies in its source: a pointer to pixel (0, 0) and the steps to the next column and row. A
 * face whose cell lies wholly in a picture of fitting format is viewed in place, so that the
 * source must outlive the views. Otherwise its pixels are copied upright into zeroed memory kept
 * here, or, wholly beyond the picture, it reads one shared black pixel. The constructors set the
 * face size first, since placing, copying and shrinking all compute from it.
 */
#include "projection/CubeFaces.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "FaceSamples.h"

namespace {

// Where a face of p pixels lies in its cell of a picture of width x height: the cell's corner,
// the picture position of each face pixel, and the part of the cell within the picture.
struct TCellPlace {
  // Only the right and bottom edges are cut to the picture. With p = 100 and a width of 250,
  // column 2 spans 200 to 250, neither Inside nor Outside, while column 3 has left 300 and right
  // 250 and is Outside.
  TCellPlace(TCubeFace face, const TLayoutCell& cell, std::int64_t p, std::int64_t width,
             std::int64_t height)
      : face(face),
        p(p),
        left(std::int64_t{cell.column} * p),
        top(std::int64_t{cell.row} * p),
        right(std::min(left + p, width)),
        bottom(std::min(top + p, height)) {
    // Only this face's entry is filled, as Position asks for no other.
    single.columns = 1;
    single.rows = 1;
    single.cells[static_cast<std::size_t>(face)] = cell;
  }

  TCellPoint Position(std::int64_t x, std::int64_t y) const {
    return PicturePosition(single, face, p, {x, y});
  }
  bool Inside() const { return right == left + p && bottom == top + p; }
  bool Outside() const { return right <= left || bottom <= top; }

  TCubeFace face;
  std::int64_t p;
  TCubeLayout single;
  // left and top must stay declared before right and bottom, whose initialisers read them.
  std::int64_t left;
  std::int64_t top;
  std::int64_t right;
  std::int64_t bottom;
};

// A sample of the full value, the alpha of an opaque pixel.
template <class T>
T FullSample() {
  const float full = FullValue(kStoredDepth<T>);
  if constexpr (kReadAsLinearLight<T>) {
    // A type read as linear light wraps its stored value in `encoded`, so the full value is cast
    // to that member's type.
    return {static_cast<decltype(T::encoded)>(full)};
  } else {
    return static_cast<T>(full);
  }
}

// What a face beyond the picture reads at every pixel.
template <class T>
constexpr T kBlackPixel[4] = {};

}  // namespace

// Both steps are zero, so that every position reads the same zero samples, the alpha of a
// four-channel face included. The mark in black_ lets MakeSmaller pass the face on without
// averaging or memory.
template <TFaceSample T, int C>
requires TFaceChannels<C>
void TCubeFacesOf<T, C>::MakeBlack(TCubeFace face) {
  views_[static_cast<std::size_t>(face)] = {kBlackPixel<T>, 0, 0};
  black_[static_cast<std::size_t>(face)] = true;
}

// The block comes zeroed, and PlaceFace counts on it: what it does not write must read black.
// copies_ keeps the ownership; the pointer returned is only for filling. Throws EOutOfResources
// when the memory is not to be had.
template <TFaceSample T, int C>
requires TFaceChannels<C> T* TCubeFacesOf<T, C>::NewCopy(TCubeFace face) {
  TFaceSamples<T>& copy = copies_[static_cast<std::size_t>(face)];
  if constexpr (kBitmapFaces<T, C>) {
    copy = NewFacePixels(faceSize_);
  } else {
    copy.reset(static_cast<T*>(NewFaceStore(faceSize_, C, sizeof(T))));
  }
  // A copy is always upright and without padding: C samples to the next pixel, a full face row to
  // the next row.
  views_[static_cast<std::size_t>(face)] = {copy.get(), C, std::ptrdiff_t{faceSize_} * C};
  return copy.get();
}

// Faces viewed in place and black faces have no copy and count nothing. Two copied faces of 512
// pixels with three one-byte channels give 2 * 512 * 512 * 3 = 1572864.
template <TFaceSample T, int C>
requires TFaceChannels<C> std::size_t TCubeFacesOf<T, C>::CopiedBytes()
const {
  const auto p = static_cast<std::size_t>(faceSize_);
  return static_cast<std::size_t>(std::ranges::count_if(
             copies_, [](const TFaceSamples<T>& copy) { return copy != nullptr; })) *
         p * p * C * sizeof(T);
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(const TBitmap& cube,
                                                           const TCubeLayout& layout, int faceSize)
requires kBitmapFaces<T, C> : faceSize_(std::max(faceSize, 0)) {
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    PlaceFace(face, cube, layout.Cell(face));
  }
}

// The views point into the memory of `cells`, which must outlive them; no pixel is copied here.
template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(const TCubeCells& cells,
                                                           const TCubeLayout& layout)
requires kBitmapFaces<T, C> : faceSize_(cells.FaceSize()) {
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
    // Three positions are enough to describe a turned face. In a cell of 4 pixels turned by half,
    // (0, 0) lies at (3, 3), byte 45, (1, 0) at byte 42 and (0, 1) at byte 33: the steps are -3
    // and -12.
    const std::ptrdiff_t origin = offset(0, 0);
    views_[static_cast<std::size_t>(index)] = {store + origin, offset(1, 0) - origin,
                                               offset(0, 1) - origin};
  }
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(
    const std::array<const TBitmap*, kCubeFaceCount>& faces, int faceSize,
    const TCubeLayout& layout)
requires kBitmapFaces<T, C> : faceSize_(std::max(faceSize, 0)) {
  PlaceFaceFiles(faces, layout);
}

// Each face has a picture of its own, so its cell moves to the corner of that picture, while the
// rest of the cell, its turn included, stays as the layout has it. None of the pointers may be
// null.
template <TFaceSample T, int C>
requires TFaceChannels<C>
template <class Picture>
void TCubeFacesOf<T, C>::PlaceFaceFiles(const std::array<const Picture*, kCubeFaceCount>& faces,
                                        const TCubeLayout& layout) {
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    TLayoutCell cell = layout.Cell(face);
    cell.column = 0;
    cell.row = 0;
    PlaceFace(face, *faces[static_cast<std::size_t>(index)], cell);
  }
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(const TDeepPicture& cube,
                                                           const TCubeLayout& layout, int faceSize)
    : faceSize_(std::max(faceSize, 0)) {
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    PlaceFace(face, cube, layout.Cell(face));
  }
}

template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(
    const std::array<const TDeepPicture*, kCubeFaceCount>& faces, int faceSize,
    const TCubeLayout& layout)
    : faceSize_(std::max(faceSize, 0)) {
  PlaceFaceFiles(faces, layout);
}

// The size is rounded down: 10 pixels by a factor of 4 give 2, and the last two columns and rows
// of the source face are left out. A factor of zero or less gives faces of size 0.
template <TFaceSample T, int C>
requires TFaceChannels<C> TCubeFacesOf<T, C>::TCubeFacesOf(const TCubeFacesOf& source, int factor)
    : faceSize_(factor > 0 ? source.FaceSize() / factor : 0) {
  MakeSmaller(source, factor);
}

template <TFaceSample T, int C>
requires TFaceChannels<C>
template <class TEncoded>
requires(kReadAsLinearLight<TEncoded>&& std::is_same_v<T, float>)
    TCubeFacesOf<T, C>::TCubeFacesOf(const TCubeFacesOf<TEncoded, C>& source, int factor)
    : faceSize_(factor > 0 ? source.FaceSize() / factor : 0) {
  MakeSmaller(source, factor);
}

// Reads through the source's views, so a source face may be turned or bottom-up, and writes
// upright copies that no longer need the source. The furthest source pixel read is faceSize_ *
// factor - 1, which the rounded-down size keeps within the source face.
template <TFaceSample T, int C>
requires TFaceChannels<C>
template <class TSource>
void TCubeFacesOf<T, C>::MakeSmaller(const TCubeFacesOf<TSource, C>& source, int factor) {
  const auto p = static_cast<std::size_t>(faceSize_);
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    if (source.black_[static_cast<std::size_t>(index)]) {
      MakeBlack(face);
      continue;
    }
    const TFaceViewOf<TSource, C>& from = source.views_[static_cast<std::size_t>(index)];
    T* const copy = NewCopy(face);
    for (int y = 0; y < faceSize_; ++y) {
      for (int x = 0; x < faceSize_; ++x) {
        TBlockMean<T, C> mean;
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx) {
            const TSource* pixel = from.Pixel(x * factor + dx, y * factor + dy);
            if constexpr (std::is_same_v<TSource, T>) {
              mean.Add(pixel);
            } else {
              // Linear light: the mean of the light the samples encode.
              std::array<T, C> light;
              CopyPixel<TSource, C>(pixel, light.data());
              mean.Add(light.data());
            }
          }
        }
        // The divisor is the number of pixels added, widened before multiplying so that the
        // product cannot overflow an int.
        mean.Store(static_cast<std::uint64_t>(factor) * static_cast<std::uint64_t>(factor),
                   copy + (static_cast<std::size_t>(y) * p + static_cast<std::size_t>(x)) * C);
      }
    }
  }
}

// Views the picture in place only when the whole cell is inside it and its store holds 24-bit
// pixels; any other case goes through Pixels, one pixel at a time. A face size of 0 places
// nothing.
template <TFaceSample T, int C>
requires TFaceChannels<C>
void TCubeFacesOf<T, C>::PlaceFace(TCubeFace face, const TBitmap& picture,
                                   const TLayoutCell& cell) requires kBitmapFaces<T, C> {
  const std::int64_t p = faceSize_;
  TFaceView& view = views_[static_cast<std::size_t>(face)];
  if (p == 0) return;
  const TCellPlace place(face, cell, p, picture.Width(), picture.Height());
  const auto position = [&](std::int64_t x, std::int64_t y) { return place.Position(x, y); };
  const std::int64_t left = place.left;
  const std::int64_t top = place.top;
  if (place.Inside() && picture.BitsPerPixel() == 24 && picture.HasStore()) {
    // Picture row y is stored at (height - 1 - y) rows from the store's start.
    const auto rowLength = static_cast<std::ptrdiff_t>(picture.RowLength());
    // The store is bottom-up, so going down an upright face steps backwards. With a height of 4
    // and rows of 12 bytes, (0, 0) is at byte 36, (1, 0) at 39 and (0, 1) at 24, giving steps of 3
    // and -12.
    const auto byteOf = [&](TCellPoint point) {
      return (picture.Height() - 1 - point.y) * rowLength + point.x * 3;
    };
    const std::ptrdiff_t origin = byteOf(position(0, 0));
    view = {picture.Store().data() + origin, byteOf(position(1, 0)) - origin,
            byteOf(position(0, 1)) - origin};
    return;
  }
  // The part of the cell that lies in the picture; the rest reads black, as the picture's
  // pixel read outside it gives, and is never written.
  const std::int64_t right = place.right;
  const std::int64_t bottom = place.bottom;
  if (place.Outside()) {
    MakeBlack(face);
    return;
  }
  std::uint8_t* const copy = NewCopy(face);
  for (std::int64_t y = top; y < bottom; ++y) {
    for (std::int64_t x = left; x < right; ++x) {
      const TColor colour = picture.Pixels(static_cast<int>(x), static_cast<int>(y));
      // Zero is black, which the copy already holds; negative values are left black likewise.
      if (colour <= 0) continue;
      // The loop runs over picture pixels, so the turn is undone here to find the upright face
      // pixel.
      const TCellPoint facePixel = OutOfCell(cell, {x - left, y - top}, p);
      std::uint8_t* bytes = copy + (facePixel.y * p + facePixel.x) * 3;
      // Samples are kept blue, green, red, while a TColor has red in its lowest byte: 0xFF8040 is
      // stored as FF, 80, 40.
      bytes[0] = static_cast<std::uint8_t>(colour >> 16);
      bytes[1] = static_cast<std::uint8_t>(colour >> 8);
      bytes[2] = static_cast<std::uint8_t>(colour);
    }
  }
}

// Viewing in place also needs the picture's channel count to equal C, as the view's steps count
// whole pixels of C samples. Other counts are converted in a copy: gray is repeated, and alpha is
// added or dropped to suit C.
template <TFaceSample T, int C>
requires TFaceChannels<C>
void TCubeFacesOf<T, C>::PlaceFace(TCubeFace face, const TDeepPicture& picture,
                                   const TLayoutCell& cell) {
  const std::int64_t p = faceSize_;
  TView& view = views_[static_cast<std::size_t>(face)];
  if (p == 0) return;
  const TCellPlace place(face, cell, p, picture.Width(), picture.Height());
  const int channels = picture.Channels();
  if (place.Inside() && channels == C && !picture.Empty()) {
    const T* const samples = picture.Row<T>(0).data();
    // Counted in samples, not bytes, from the top row downwards, with rows following each other
    // without padding.
    const auto sampleOf = [&](TCellPoint point) {
      return static_cast<std::ptrdiff_t>((point.y * picture.Width() + point.x) * C);
    };
    const std::ptrdiff_t origin = sampleOf(place.Position(0, 0));
    view = {samples + origin, sampleOf(place.Position(1, 0)) - origin,
            sampleOf(place.Position(0, 1)) - origin};
    return;
  }
  if (place.Outside()) {
    MakeBlack(face);
    return;
  }
  const std::int64_t left = place.left;
  const std::int64_t top = place.top;
  const std::int64_t right = place.right;
  const std::int64_t bottom = place.bottom;
  // Read row by row, so that the picture's stored type is checked once a row.
  const T opaque = FullSample<T>();
  T* const copy = NewCopy(face);
  for (std::int64_t y = top; y < bottom; ++y) {
    const T* row = picture.Row<T>(static_cast<int>(y)).data();
    for (std::int64_t x = left; x < right; ++x) {
      const T* pixel = row + x * channels;
      const TCellPoint facePixel = OutOfCell(cell, {x - left, y - top}, p);
      T* target = copy + (facePixel.y * p + facePixel.x) * C;
      // One or two channels mean gray, repeated into all three colours. With C = 4, gray 0.5 with
      // alpha 0.25 becomes 0.5, 0.5, 0.5, 0.25; without alpha the last sample is the opaque value.
      // Pixels beyond the picture are not visited and keep alpha 0.
      const bool gray = channels <= 2;
      for (int channel = 0; channel < 3; ++channel) target[channel] = pixel[gray ? 0 : channel];
      if constexpr (C == 4) {
        const bool alpha = channels == 2 || channels == 4;
        target[3] = alpha ? pixel[channels - 1] : opaque;
      }
    }
  }
}

// Member by member: a class instantiated whole would take in the bitmaps' constructors too.
#define CUBESPHERE_FACES_OF(T, C)                                                          \
  template TCubeFacesOf<T, C>::TCubeFacesOf(const TDeepPicture&, const TCubeLayout&, int); \
  template TCubeFacesOf<T, C>::TCubeFacesOf(                                               \
      const std::array<const TDeepPicture*, kCubeFaceCount>&, int, const TCubeLayout&);    \
  template TCubeFacesOf<T, C>::TCubeFacesOf(const TCubeFacesOf&, int);                     \
  template std::size_t TCubeFacesOf<T, C>::CopiedBytes() const;
// Other source files link to these instantiations, so a new kind of sample needs its place in the
// lists. Linear-light kinds get no smaller faces of their own kind: theirs are made as float.
CUBESPHERE_FOR_EACH_FACE_KIND(CUBESPHERE_FACES_OF)
#define CUBESPHERE_LINEAR_FACES_OF(T, C)                                                   \
  template TCubeFacesOf<T, C>::TCubeFacesOf(const TDeepPicture&, const TCubeLayout&, int); \
  template TCubeFacesOf<T, C>::TCubeFacesOf(                                               \
      const std::array<const TDeepPicture*, kCubeFaceCount>&, int, const TCubeLayout&);    \
  template std::size_t TCubeFacesOf<T, C>::CopiedBytes() const;                            \
  template TCubeFacesOf<float, C>::TCubeFacesOf(const TCubeFacesOf<T, C>&, int);
CUBESPHERE_FOR_EACH_LINEAR_FACE_KIND(CUBESPHERE_LINEAR_FACES_OF)

template TCubeFacesOf<std::uint8_t, 3>::TCubeFacesOf(const TBitmap&, const TCubeLayout&, int);
template TCubeFacesOf<std::uint8_t, 3>::TCubeFacesOf(const TCubeCells&, const TCubeLayout&);
template TCubeFacesOf<std::uint8_t, 3>::TCubeFacesOf(
    const std::array<const TBitmap*, kCubeFaceCount>&, int, const TCubeLayout&);
