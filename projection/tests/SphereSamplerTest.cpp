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

#include "AreaReference.h"
#include "SamplerFixtures.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "projection/CubeCells.h"

namespace {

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

// Fine checks of 2 x 2 pixels on faces of 512 seen in a 256 x 64 panorama: a panorama pixel
// covers some 12 x 25 face pixels near the horizon, fewer toward the poles, where a footprint
// is narrow along longitude and holds checks of one colour more than of the other (up to 17
// levels from grey). Area gives each footprint's mean, to within a few levels where the
// footprints near the poles are wedges less than a face pixel wide, where nearest picks one
// check.
TEST(SphereSampler, AreaIsTheMeanOfAFineCheckerboardWhereNearestAliases) {
  const int p = 512;
  const auto level = [](int x, int y) { return (x / 2 + y / 2) % 2 == 0 ? 0.0 : 255.0; };
  const FacePainter checks = [&](TCubeFace, int x, int y) {
    return SceneColour{level(x, y), level(x, y), level(x, y)};
  };
  const RenderedCube cube = Render(WindowLayout(), p, checks);
  const auto area = Project(*cube.faces, TSampleFilter::Area, 256, 64);
  const auto nearest = Project(*cube.faces, TSampleFilter::Nearest, 256, 64);
  const ReferencePanorama mean = ReferenceAreaPanorama(
      ReferenceFacesOf(p, 1, [&](TCubeFace, int x, int y, double* value) { *value = level(x, y); }),
      WholePanorama(256, 64));
  double areaWorst = 0;
  double nearestWorst = 0;
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 256; ++column) {
      const double expected = *mean.Pixel(column, row);
      areaWorst = std::max(areaWorst, std::abs(PixelOf(*area, column, row).green - expected));
      nearestWorst =
          std::max(nearestWorst, std::abs(PixelOf(*nearest, column, row).green - expected));
    }
  }
  EXPECT_LE(areaWorst, 4.5);
  EXPECT_GT(nearestWorst, 100);
}

// A steep ramp across the edge between the front and the right face (longitude 45 degrees):
// a face that stopped at its edge would repeat its last pixel there and step; an area mean
// that weighed the two faces' parts of a footprint wrongly would bend there.
TEST(SphereSampler, SmoothFiltersShowNoStepAcrossAFaceEdge) {
  const Scene ramp = [](const TDirection& d) {
    const double level = 128 + 1200 * (d.x - d.z);
    return SceneColour{level, 255 - level, 128};
  };
  struct Case {
    const char* name;
    TSampleFilter filter;
    int p;
    int width;
    // The columns on either side of the edge, the rows on either side of the horizon.
    int columns;
    int rows;
    // Levels from the ramp's own, rounded.
    double tolerance;
  };
  const Case cases[] = {
      // About 20 levels for each face pixel across the edge.
      {"bilinear, faces coarser than the panorama", TSampleFilter::Bilinear, 64, 2048, 12, 40, 4},
      // A footprint of some 1.6 face pixels (the tent reaches 4 of them across), about 7
      // levels each: the mean of a ramp over a footprint is the ramp at its centre, to within
      // the rounding of the two, where the faces' parts are weighed right.
      {"area, faces finer than the panorama", TSampleFilter::Area, 256, 512, 6, 20, 1.5},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const RenderedCube cube = Render(WindowLayout(), row.p, PainterOf(ramp, row.p));
    const int height = row.width / 2;
    const auto sphere = Project(*cube.faces, row.filter, row.width, height);
    const int edgeColumn = row.width * 5 / 8;
    double worst = 0;
    for (int y = height / 2 - row.rows; y < height / 2 + row.rows; ++y) {
      for (int x = edgeColumn - row.columns; x < edgeColumn + row.columns; ++x) {
        const SceneColour expected = ramp(DirectionOfPanoramaPixel(x, y, row.width, height));
        worst = std::max(worst, std::abs(PixelOf(*sphere, x, y).red - SceneChannel(expected.red)));
      }
    }
    EXPECT_LE(worst, row.tolerance);
  }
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
    const std::vector<std::uint8_t> file = BmpFileOf(*picture);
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
