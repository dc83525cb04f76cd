#include "projection/SphereSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "SceneFixtures.h"
#include "WhiteBitmap.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "projection/CubeCells.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// A face pixel's colour, for scenes drawn on the faces themselves.
using FacePainter = std::function<SceneColour(TCubeFace face, int x, int y)>;

void PutPixel(TBitmap& bitmap, std::int64_t x, std::int64_t y, const SceneColour& colour) {
  SetScenePixel(bitmap.MutableScanLine(static_cast<int>(y)) + x * 3, colour);
}

FacePainter PainterOf(const Scene& scene, int p) {
  return [scene, p](TCubeFace face, int x, int y) {
    return scene(
        UnitDirection(DirectionOfFace(face, 2 * (x + 0.5) / p - 1, 2 * (y + 0.5) / p - 1)));
  };
}

// The cube picture of a layout with cells, the unused cells a colour no scene has.
std::unique_ptr<TBitmap> RenderCube(const TCubeLayout& layout, int p, const FacePainter& paint) {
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

RenderedCube Render(const TCubeLayout& layout, int p, const FacePainter& paint) {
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
  rendered.faces = std::make_unique<TCubeFaces>(faces, p);
  return rendered;
}

std::unique_ptr<TBitmap> Project(const TCubeFaces& faces, TSampleFilter filter, int width,
                                 int height, int threads = 4) {
  auto sphere = MakeWhiteBitmap(width, height);
  const TSphereSampler sampler(faces, filter, width, height);
  ProjectInBands(sampler, *sphere, threads);
  return sphere;
}

SceneColour PixelOf(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* pixel = bitmap.ScanLine(y) + x * 3;
  return {static_cast<double>(pixel[2]), static_cast<double>(pixel[1]),
          static_cast<double>(pixel[0])};
}

TDirection DirectionOfPanoramaPixel(int column, int row, int width, int height) {
  return UnitDirection(DirectionOfPanoramaPoint({column + 0.5, row + 0.5}, width, height));
}

double Psnr(const TBitmap& panorama, const Scene& scene) {
  TBitmap direct;
  RenderScenePanorama(scene, panorama.Width(), panorama.Height(), direct);
  return PeakSignalToNoise(panorama, direct);
}

const Scene kSmoothScene = SmoothScene;

constexpr std::array<TSampleFilter, 3> kFilters = {TSampleFilter::Nearest, TSampleFilter::Bilinear,
                                                   TSampleFilter::Area};

std::string NameOf(const TCubeLayout& layout, TSampleFilter filter) {
  return std::string(layout.name) + " " + std::string(FilterName(filter));
}

TEST(SphereSampler, ConstantSceneGivesConstantPanoramaForEveryFilterAndLayout) {
  const Scene constant = [](const TDirection&) { return SceneColour{10, 200, 90}; };
  for (const TCubeLayout& layout : CubeLayouts()) {
    // Faces of 128 (the nearest projection takes every pixel of 512 x 128 from them).
    const RenderedCube cube = Render(layout, 128, PainterOf(constant, 128));
    for (const TSampleFilter filter : kFilters) {
      SCOPED_TRACE(NameOf(layout, filter));
      const auto sphere = Project(*cube.faces, filter, 512, 128);
      int others = 0;
      for (int row = 0; row < 128; ++row) {
        for (int column = 0; column < 512; ++column) {
          const SceneColour got = PixelOf(*sphere, column, row);
          others += got.red != 10 || got.green != 200 || got.blue != 90;
        }
      }
      EXPECT_EQ(others, 0);
    }
  }
}

TEST(SphereSampler, SmoothSceneMatchesTheSceneRenderedDirectly) {
  for (const TCubeLayout& layout : CubeLayouts()) {
    const RenderedCube cube = Render(layout, 128, PainterOf(kSmoothScene, 128));
    for (const TSampleFilter filter : {TSampleFilter::Bilinear, TSampleFilter::Area}) {
      SCOPED_TRACE(NameOf(layout, filter));
      for (const auto& [width, height] : {std::pair{256, 128}, {1024, 512}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        EXPECT_GT(Psnr(*Project(*cube.faces, filter, width, height), kSmoothScene), 40);
      }
    }
  }
}

// Fine checks of 2 x 2 pixels on faces of 1024 seen in a 512 x 128 panorama: a panorama pixel
// covers some 12 x 25 face pixels near the horizon.
TEST(SphereSampler, AreaAveragesAFineCheckerboardWhereNearestAliases) {
  const int p = 1024;
  const FacePainter checks = [](TCubeFace, int x, int y) {
    const double level = (x / 2 + y / 2) % 2 == 0 ? 0 : 255;
    return SceneColour{level, level, level};
  };
  const RenderedCube cube = Render(WindowLayout(), p, checks);
  const auto area = Project(*cube.faces, TSampleFilter::Area, 512, 128);
  const auto nearest = Project(*cube.faces, TSampleFilter::Nearest, 512, 128);
  double areaWorst = 0;
  double nearestWorst = 0;
  for (int row = 0; row < 128; ++row) {
    if (std::abs(PanoramaLatitude(row, 128)) > 60 * kDegree) continue;
    for (int column = 0; column < 512; ++column) {
      areaWorst = std::max(areaWorst, std::abs(PixelOf(*area, column, row).green - 127.5));
      nearestWorst = std::max(nearestWorst, std::abs(PixelOf(*nearest, column, row).green - 127.5));
    }
  }
  EXPECT_LE(areaWorst, 4.5);
  EXPECT_GT(nearestWorst, 100);
}

// A steep ramp across the edge between the front and the right face (longitude 45 degrees):
// a face that stopped at its edge would repeat its last pixel there and step.
TEST(SphereSampler, BilinearShowsNoStepAcrossAFaceEdge) {
  const int p = 64;
  // About 20 levels for each face pixel across the edge.
  const Scene ramp = [](const TDirection& d) {
    const double level = 128 + 1200 * (d.x - d.z);
    return SceneColour{level, 255 - level, 128};
  };
  const RenderedCube cube = Render(WindowLayout(), p, PainterOf(ramp, p));
  const int width = 2048;
  const int height = 1024;
  const auto sphere = Project(*cube.faces, TSampleFilter::Bilinear, width, height);
  const int edgeColumn = width * 5 / 8;
  double worst = 0;
  for (int row = height / 2 - 40; row < height / 2 + 40; ++row) {
    for (int column = edgeColumn - 12; column < edgeColumn + 12; ++column) {
      const SceneColour expected = ramp(DirectionOfPanoramaPixel(column, row, width, height));
      worst =
          std::max(worst, std::abs(PixelOf(*sphere, column, row).red - SceneChannel(expected.red)));
    }
  }
  EXPECT_LE(worst, 4);
}

TEST(SphereSampler, ResultDoesNotDependOnTheNumberOfThreads) {
  const RenderedCube cube = Render(CubeLayouts()[1], 40, PainterOf(kSmoothScene, 40));
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    const auto alone = Project(*cube.faces, filter, 300, 150, 1);
    for (const int threads : {2, 3, 16}) {
      const auto shared = Project(*cube.faces, filter, 300, 150, threads);
      EXPECT_TRUE(std::ranges::equal(alone->Store(), shared->Store())) << threads << " threads";
    }
  }
}

// The nearest filter is the window program's projection, byte for byte, whatever the layout.
TEST(SphereSampler, NearestIsTheWindowProjectionInEveryLayout) {
  struct Case {
    const char* name;
    int p;
    int width;
    int height;
  };
  const Case cases[] = {
      {"faces of 128", 128, 512, 128},
      {"faces of 100, ties of extended precision", 100, 512, 128},
      {"odd faces", 63, 300, 77},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const FacePainter paint = PainterOf(kSmoothScene, row.p);
    const auto window = RenderCube(WindowLayout(), row.p, paint);
    auto expected = MakeWhiteBitmap(row.width, row.height);
    ProjectCubeToSphere(*window, *expected, row.p, row.width, row.height);
    for (const TCubeLayout& layout : CubeLayouts()) {
      SCOPED_TRACE(layout.name);
      const RenderedCube cube = Render(layout, row.p, paint);
      const auto got = Project(*cube.faces, TSampleFilter::Nearest, row.width, row.height);
      EXPECT_TRUE(std::ranges::equal(expected->Store(), got->Store()));
    }
  }
}

TEST(SphereSampler, NearestReadsBlackBeyondANarrowPictureAsTheWindowProjectionDoes) {
  const int p = 32;
  const auto full = RenderCube(WindowLayout(), p, PainterOf(kSmoothScene, p));
  // Four cells wide: the top face's cell lies beyond the picture.
  auto narrow = MakeWhiteBitmap(4 * p, 2 * p + 1);
  for (int y = 0; y < 2 * p; ++y) {
    std::copy_n(full->ScanLine(y), 4 * p * 3, narrow->MutableScanLine(y));
  }
  auto expected = MakeWhiteBitmap(256, 64);
  ProjectCubeToSphere(*narrow, *expected, p, 256, 64);
  const TCubeFaces faces(*narrow, WindowLayout(), p);
  EXPECT_TRUE(std::ranges::equal(expected->Store(),
                                 Project(faces, TSampleFilter::Nearest, 256, 64)->Store()));
}

// The used cells read row by row from a BMP file give the faces of the whole picture.
TEST(CubeCells, CellsReadFromTheFileGiveTheWholePicturesFaces) {
  const int p = 32;
  struct Case {
    const char* name;
    TCubeLayout layout;
    int width;
    int height;
  };
  const Case cases[] = {
      {"5x2", WindowLayout(), 5 * p, 2 * p},
      {"5x2 with the extra row", WindowLayout(), 5 * p, 2 * p + 1},
      {"5x2 four cells wide", WindowLayout(), 4 * p, 2 * p},
      {"5x2 wider than its cells", WindowLayout(), 5 * p + 3, 2 * p},
      {"hcross", CubeLayouts()[1], 4 * p, 3 * p},
      {"vcross", CubeLayouts()[2], 3 * p, 4 * p},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto full = RenderCube(row.layout, p, PainterOf(kSmoothScene, p));
    auto picture = MakeWhiteBitmap(row.width, row.height);
    for (int y = 0; y < std::min(row.height, full->Height()); ++y) {
      std::copy_n(full->ScanLine(y), std::min(row.width, full->Width()) * 3,
                  picture->MutableScanLine(y));
    }
    const std::vector<std::uint8_t> headers = picture->FileHeaders();
    std::vector<std::uint8_t> file(headers.begin(), headers.end());
    file.insert(file.end(), picture->Store().begin(), picture->Store().end());
    TMemoryStream stream(file);
    TBitmapRowReader reader(stream);
    const TCubeCells cells(reader, row.layout, p);
    const TCubeFaces fromCells(cells, row.layout);
    const TCubeFaces fromPicture(*picture, row.layout, p);
    for (const TSampleFilter filter : kFilters) {
      SCOPED_TRACE(FilterName(filter));
      EXPECT_TRUE(std::ranges::equal(Project(fromCells, filter, 160, 80)->Store(),
                                     Project(fromPicture, filter, 160, 80)->Store()));
    }
  }
}

}  // namespace
