#include "projection/Projection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/PixelCodec.h"

// The projection applied to bitmaps: the evaluators of Projection.cpp name each sphere pixel's
// source, and this reads and writes the pixels.

namespace {

// Reads cube pixels as TBitmap::Pixels gives them, with the 24-bit rows read directly.
class TCubeReader {
 public:
  explicit TCubeReader(const TBitmap& cube)
      : cube_(cube),
        direct_(cube.BitsPerPixel() == 24 && cube.HasStore()),
        bytes_(cube.Store().data()),
        rowLength_(cube.RowLength()) {}

  bool Direct() const { return direct_; }

  // The three bytes (blue, green, red) of an inside pixel of a 24-bit picture, or null outside.
  const std::uint8_t* DirectPixel(TSourcePosition source) const {
    if (source.x >= cube_.Width() || source.y >= cube_.Height()) return nullptr;
    const auto rowFromBottom = static_cast<std::size_t>(cube_.Height() - 1 - source.y);
    return bytes_ + rowFromBottom * rowLength_ + static_cast<std::size_t>(source.x) * 3;
  }

  TColor Pixel(TSourcePosition source) const { return cube_.Pixels(source.x, source.y); }

 private:
  const TBitmap& cube_;
  bool direct_;
  const std::uint8_t* bytes_;
  std::size_t rowLength_;
};

constexpr std::array<std::uint8_t, 3> kBlackBytes = {0, 0, 0};

}  // namespace

void ProjectCubeToSphere(const TBitmap& bmCube, TBitmap& bmSphere, int faceSize, int sphereWidth,
                         int sphereHeight) {
  if (faceSize <= 0 || sphereWidth <= 0 || sphereHeight <= 0) return;
  if (&bmCube == &bmSphere) {
    // Projecting a picture onto itself: later reads see earlier writes, so every write is
    // made, in the pixel loop's order.
    ForEachTake(faceSize, sphereWidth, sphereHeight,
                [&bmSphere](int column, int row, const TFaceTake& take) {
                  bmSphere.SetPixels(column, row, bmSphere.Pixels(take.source.x, take.source.y));
                });
    return;
  }
  // Writes outside the sphere picture change nothing, so only its inside is evaluated. The cube
  // picture is never written, so only the last face to take a pixel matters.
  const int columns = std::min(sphereWidth, bmSphere.Width());
  const int rows = std::min(sphereHeight, bmSphere.Height());
  if (columns <= 0 || rows <= 0 || !bmSphere.HasStore()) return;

  const TProjectionRows projection(faceSize, sphereWidth, sphereHeight, columns);
  const TCubeReader cube(bmCube);
  const bool directSphere = bmSphere.BitsPerPixel() == 24;
  std::vector<TSourcePosition> sources(static_cast<std::size_t>(columns));
  for (int row = 0; row < rows; ++row) {
    projection.Evaluate(row, sources);
    const bool anySource = std::any_of(sources.begin(), sources.end(),
                                       [](TSourcePosition source) { return source.HasSource(); });
    if (!anySource) continue;
    if (!directSphere) {
      for (int column = 0; column < columns; ++column) {
        const TSourcePosition source = sources[static_cast<std::size_t>(column)];
        if (source.HasSource()) bmSphere.SetPixels(column, row, cube.Pixel(source));
      }
      continue;
    }
    // A pixel read gives an ordinary colour or clInvalid; a write stores the first as it is
    // and the second as black.
    std::uint8_t* line = bmSphere.MutableScanLine(row);
    for (int column = 0; column < columns; ++column) {
      const TSourcePosition source = sources[static_cast<std::size_t>(column)];
      if (!source.HasSource()) continue;
      std::uint8_t* target = line + static_cast<std::size_t>(column) * 3;
      if (cube.Direct()) {
        const std::uint8_t* pixel = cube.DirectPixel(source);
        std::memcpy(target, pixel != nullptr ? pixel : kBlackBytes.data(), 3);
      } else {
        StoreBgr(target, OrdinaryColour(cube.Pixel(source)));
      }
    }
  }
}
