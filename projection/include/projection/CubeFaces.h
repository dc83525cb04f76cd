#pragma once

// The six face pictures of a cube map as they lie in a cube picture's pixels: a view per face
// reads face pixel (x, y) wherever the layout put it and however it turned it.
//
// Faces hold samples of one stored type, T: 8 or 16 bits (std::uint8_t, std::uint16_t) or float
// (half and float pictures), C of them a pixel: three colour channels, or three and alpha last
// (straight, not multiplied into the colour; 0 transparent, the type's full value opaque). The
// channels' order is the picture's own: 8-bit bitmaps hold blue, green, red; deep pictures red,
// green, blue. Every filter reads every kind of faces through the same code.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "pictures/Bitmap.h"
#include "pictures/DeepPicture.h"
#include "projection/CubeCells.h"
#include "projection/CubeLayout.h"

// 8- and 16-bit sRGB-encoded samples read as the linear light they encode, so that the filters
// mean light, not its encoding: stored as the integers they are, each read through a table of
// the sRGB curve (alpha as its fraction of the full value), the faces sampled into float.
template <class TInteger>
struct TLinearLightOf {
  TInteger encoded;
};
using TLinearLight8 = TLinearLightOf<std::uint8_t>;
using TLinearLight16 = TLinearLightOf<std::uint16_t>;

// Whether faces of T are read as linear light.
template <class T>
inline constexpr bool kReadAsLinearLight =
    std::is_same_v<T, TLinearLight8> || std::is_same_v<T, TLinearLight16>;

// The stored types of face samples.
template <class T>
concept TFaceSample = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, float> || kReadAsLinearLight<T>;

// The type that faces of T are sampled into: T, or float for linear light.
template <class T>
using TSampledOf = std::conditional_t<kReadAsLinearLight<T>, float, T>;

// The channels of face pixels: colour, or colour and alpha.
template <int C>
concept TFaceChannels = C == 3 || C == 4;

// The samples of face pixel (x, y) at origin + x * stepX + y * stepY (steps in samples), for x
// and y from 0 to p - 1.
template <TFaceSample T, int C>
requires TFaceChannels<C>
struct TFaceViewOf {
  const T* origin = nullptr;
  std::ptrdiff_t stepX = 0;
  std::ptrdiff_t stepY = 0;

  const T* Pixel(int x, int y) const { return origin + x * stepX + y * stepY; }
};

// The 8-bit faces of cube pictures held in bitmaps: blue, green and red.
using TFaceView = TFaceViewOf<std::uint8_t, 3>;

// Whether faces of T and C are the 8-bit opaque faces of bitmaps.
template <class T, int C>
inline constexpr bool kBitmapFaces = std::is_same_v<T, std::uint8_t>&& C == 3;

// The depth of deep pictures whose samples are stored as T: float faces serve half and float.
template <TFaceSample T>
inline constexpr TSampleDepth kStoredDepth =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, TLinearLight8>     ? TSampleDepth::Bits8
    : std::is_same_v<T, std::uint16_t> || std::is_same_v<T, TLinearLight16> ? TSampleDepth::Bits16
                                                                            : TSampleDepth::Float;

template <TFaceSample T, int C>
requires TFaceChannels<C>
class TCubeFacesOf {
 public:
  using TView = TFaceViewOf<T, C>;

  // The faces of faceSize pixels of the cube picture `cube` in `layout` (one with cells). The
  // picture must outlive the faces and stay unchanged. Face pixels beyond the picture read
  // black, as the picture's pixel read outside it gives: a face wholly beyond it is one black
  // pixel read everywhere, and a face copied out of the picture (one partly beyond it, or of a
  // picture not of 24 bits) is stored only where the picture has pixels, the rest left to the
  // system's zero pages. A copy larger than a bitmap's store fails (EOutOfResources) before
  // anything of it is had.
  TCubeFacesOf(const TBitmap& cube, const TCubeLayout& layout,
               int faceSize) requires kBitmapFaces<T, C>;
  // The faces held in the used cells of a cube picture in `layout`, which must outlive them.
  TCubeFacesOf(const TCubeCells& cells, const TCubeLayout& layout) requires kBitmapFaces<T, C>;
  // Six separate face pictures, indexed by TCubeFace, each faceSize x faceSize, each turned
  // and mirrored as its cell in `layout` (of separate files) says.
  TCubeFacesOf(const std::array<const TBitmap*, kCubeFaceCount>& faces, int faceSize,
               const TCubeLayout& layout) requires kBitmapFaces<T, C>;
  // The same of deep pictures whose samples are stored as T (TStoredSample of their depth).
  // Where a picture has C channels and holds the whole face, the face is read where it lies;
  // otherwise it is copied: gray is read as equal colour channels, and a picture without alpha
  // is opaque. Beyond the picture the faces read 0 in every channel: black, and with alpha
  // transparent.
  TCubeFacesOf(const TDeepPicture& cube, const TCubeLayout& layout, int faceSize);
  TCubeFacesOf(const std::array<const TDeepPicture*, kCubeFaceCount>& faces, int faceSize,
               const TCubeLayout& layout);
  // The faces of `source` made smaller by `factor`: each pixel the mean of factor x factor
  // pixels (colour weighted by alpha where there is alpha), integers rounded; a remainder of
  // source pixels at the right and bottom edges is left out. A face of `source` that is all
  // black (beyond its picture) stays one black pixel.
  TCubeFacesOf(const TCubeFacesOf& source, int factor);
  // The same of faces read as linear light, into float: the means of their light.
  template <class TEncoded>
  requires(kReadAsLinearLight<TEncoded>&& std::is_same_v<T, float>)
      TCubeFacesOf(const TCubeFacesOf<TEncoded, C>& source, int factor);
  TCubeFacesOf(const TCubeFacesOf&) = delete;
  TCubeFacesOf& operator=(const TCubeFacesOf&) = delete;

  int FaceSize() const { return faceSize_; }
  const TView& View(TCubeFace face) const { return views_[static_cast<std::size_t>(face)]; }
  // The bytes of the faces copied out, whether the system has given them pages yet or not.
  std::size_t CopiedBytes() const;

 private:
  void PlaceFace(TCubeFace face, const TBitmap& picture,
                 const TLayoutCell& cell) requires kBitmapFaces<T, C>;
  void PlaceFace(TCubeFace face, const TDeepPicture& picture, const TLayoutCell& cell);
  // Six separate face pictures, each in a cell of its own.
  template <class Picture>
  void PlaceFaceFiles(const std::array<const Picture*, kCubeFaceCount>& faces,
                      const TCubeLayout& layout);
  template <TFaceSample, int D>
  requires TFaceChannels<D>
  friend class TCubeFacesOf;

  // The faces of `source` made smaller by `factor`, as the constructors above say.
  template <class TSource>
  void MakeSmaller(const TCubeFacesOf<TSource, C>& source, int factor);
  // A face read as one black pixel.
  void MakeBlack(TCubeFace face);
  // A zero-filled copy of faceSize x faceSize pixels for the face, which its view then reads.
  T* NewCopy(TCubeFace face);

  int faceSize_ = 0;
  std::array<TView, kCubeFaceCount> views_{};
  // The faces read as one black pixel.
  std::array<bool, kCubeFaceCount> black_{};
  // Faces copied out as face pictures.
  std::array<TFaceSamples<T>, kCubeFaceCount> copies_{};
};

// The 8-bit faces of cube pictures held in bitmaps.
using TCubeFaces = TCubeFacesOf<std::uint8_t, 3>;
