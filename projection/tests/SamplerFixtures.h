#pragma once

// What the sphere sampler's tests share: cube pictures painted from a scene in any layout, their
// faces projected with a filter, and the pictures as BMP and JPEG files read in bands.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JpegFixtures.h"
#include "SceneFixtures.h"
#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "pictures/RowReader.h"
#include "projection/CubeFaces.h"
#include "projection/CubeLayout.h"
#include "projection/SphereSampler.h"

// A face pixel's colour, for scenes drawn on the faces themselves.
using FacePainter = std::function<SceneColour(TCubeFace face, int x, int y)>;

inline void PutPixel(TBitmap& bitmap, std::int64_t x, std::int64_t y, const SceneColour& colour) {
  SetScenePixel(bitmap.MutableScanLine(static_cast<int>(y)) + x * 3, colour);
}

inline FacePainter PainterOf(const Scene& scene, int p) {
  return [scene, p](TCubeFace face, int x, int y) {
    return scene(
        UnitDirection(DirectionOfFace(face, 2 * (x + 0.5) / p - 1, 2 * (y + 0.5) / p - 1)));
  };
}

// The cube picture of a layout with cells, the unused cells a colour no scene has.
inline std::unique_ptr<TBitmap> RenderCube(const TCubeLayout& layout, int p,
                                           const FacePainter& paint) {
  auto cube = MakeWhiteBitmap(layout.columns * p, layout.rows * p);
  for (int y = 0; y < cube->Height(); ++y) {
    for (int x = 0; x < cube->Width(); ++x) PutPixel(*cube, x, y, {255, 0, 255});
  }
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) {
        const TCellPoint at = PicturePosition(layout, face, p, {x, y});
        PutPixel(*cube, at.x, at.y, paint(face, x, y));
      }
    }
  }
  return cube;
}

// A cube map in a layout: the picture(s) and the faces read from them.
struct RenderedCube {
  std::vector<std::unique_ptr<TBitmap>> pictures;
  std::unique_ptr<TCubeFaces> faces;
};

inline RenderedCube Render(const TCubeLayout& layout, int p, const FacePainter& paint) {
  RenderedCube rendered;
  if (!layout.SeparateFiles()) {
    rendered.pictures.push_back(RenderCube(layout, p, paint));
    rendered.faces = std::make_unique<TCubeFaces>(*rendered.pictures.front(), layout, p);
    return rendered;
  }
  std::array<const TBitmap*, kCubeFaceCount> faces{};
  for (int index = 0; index < kCubeFaceCount; ++index) {
    auto picture = MakeWhiteBitmap(p, p);
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x)
        PutPixel(*picture, x, y, paint(static_cast<TCubeFace>(index), x, y));
    }
    faces[static_cast<std::size_t>(index)] = picture.get();
    rendered.pictures.push_back(std::move(picture));
  }
  rendered.faces = std::make_unique<TCubeFaces>(faces, p, layout);
  return rendered;
}

inline std::unique_ptr<TBitmap> Project(const TCubeFaces& faces, TSampleFilter filter, int width,
                                        int height, int threads = 4) {
  auto sphere = MakeWhiteBitmap(width, height);
  const TSphereSampler sampler(faces, filter, width, height);
  ProjectInBands(sampler, *sphere, threads);
  return sphere;
}

inline SceneColour PixelOf(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* pixel = bitmap.ScanLine(y) + x * 3;
  return {static_cast<double>(pixel[2]), static_cast<double>(pixel[1]),
          static_cast<double>(pixel[0])};
}

inline TDirection DirectionOfPanoramaPixel(int column, int row, int width, int height) {
  return UnitDirection(DirectionOfPanoramaPoint({column + 0.5, row + 0.5}, width, height));
}

inline double Psnr(const TBitmap& panorama, const Scene& scene) {
  TBitmap direct;
  RenderScenePanorama(scene, panorama.Width(), panorama.Height(), direct);
  return PeakSignalToNoise(panorama, direct);
}

inline const Scene kSmoothScene = SmoothScene;

inline constexpr std::array<TSampleFilter, 3> kFilters = {
    TSampleFilter::Nearest, TSampleFilter::Bilinear, TSampleFilter::Area};

inline std::string NameOf(const TCubeLayout& layout, TSampleFilter filter) {
  return std::string(layout.name) + " " + std::string(FilterName(filter));
}

// The picture as a BMP file's bytes.
inline std::vector<std::uint8_t> BmpFileOf(const TBitmap& picture) {
  const std::vector<std::uint8_t> headers = picture.FileHeaders();
  std::vector<std::uint8_t> file(headers.begin(), headers.end());
  file.insert(file.end(), picture.Store().begin(), picture.Store().end());
  return file;
}

// The picture as a JPEG file's bytes (quality 90, 4:2:0).
inline std::vector<std::uint8_t> JpegFileOf(const TBitmap& picture) {
  JpegRecipe recipe;
  recipe.width = picture.Width();
  recipe.height = picture.Height();
  recipe.paint = [&picture](int x, int y, std::uint8_t* samples) {
    const std::uint8_t* pixel = picture.ScanLine(y) + x * 3;
    samples[0] = pixel[2];
    samples[1] = pixel[1];
    samples[2] = pixel[0];
  };
  return CompressJpeg(recipe);
}

// A JPEG file's rows decoded in as many bands as pay, on threads of their own, which it notes.
class InBands : public TRowReader {
 public:
  explicit InBands(TJPEGRowReader& inner) : inner_(inner) {}
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  bool DecodesSmaller(int denominator) const override { return inner_.DecodesSmaller(denominator); }
  void DecodeSmaller(int denominator) override { inner_.DecodeSmaller(denominator); }
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override {
    inner_.ReadRows(
        demand,
        [&](int y, const TBitmap& row, int firstColumn) {
          {
            const std::lock_guard lock(lock_);
            threads.insert(std::this_thread::get_id());
          }
          visit(y, row, firstColumn);
        },
        TJPEGSplit::Always);
  }
  std::set<std::thread::id> threads;

 private:
  TJPEGRowReader& inner_;
  std::mutex lock_;
};
