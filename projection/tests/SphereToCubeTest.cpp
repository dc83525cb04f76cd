#include "projection/SphereToCube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "SceneFixtures.h"
#include "pictures/Parallel.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"
#include "projection/Projection.h"
#include "projection/Sampling.h"
#include "projection/SphereSampler.h"

namespace {

constexpr double kPi = std::numbers::pi;

constexpr TSampleFilter kFilters[] = {TSampleFilter::Nearest, TSampleFilter::Bilinear,
                                      TSampleFilter::Area};

// Panoramas of any shape and pixel format; one pixel of a single colour is a whole sphere too.
TEST(SphereToCubeTest, AConstantPanoramaGivesConstantFaces) {
  struct Case {
    const char* name;
    int width;
    int height;
    int bitsPerPixel;
    int faceSize;
  };
  const Case cases[] = {
      {"2:1, 24-bit", 64, 32, 24, 16},
      {"4:1, 32-bit", 60, 15, 32, 9},
      {"tall, 8-bit", 5, 17, 8, 7},
      {"one pixel", 1, 1, 24, 3},
  };
  constexpr TColor colour = 0x00336699;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TBitmap panorama;
    panorama.NewStore(
        row.width, row.height, row.bitsPerPixel, {},
        row.bitsPerPixel == 8 ? std::vector<TColor>{clBlack, colour} : std::vector<TColor>{});
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) panorama.SetPixels(x, y, colour);
    }
    for (const TSampleFilter filter : kFilters) {
      SCOPED_TRACE(FilterName(filter));
      TFacePictures faces;
      ProjectSphereToFaces(panorama, row.faceSize, filter, faces);
      for (const TCubeFace face : kFacesInNameOrder) {
        const TBitmap& picture = faces[static_cast<std::size_t>(face)];
        ASSERT_EQ(picture.Width(), row.faceSize);
        ASSERT_EQ(picture.Height(), row.faceSize);
        ASSERT_EQ(picture.PixelFormat(), TPixelFormat::pf24bit);
        for (int y = 0; y < row.faceSize; ++y) {
          for (int x = 0; x < row.faceSize; ++x) {
            ASSERT_EQ(picture.Pixels(x, y), colour) << FaceName(face) << " " << x << ", " << y;
          }
        }
      }
    }
  }
}

// The scene made into a panorama of 4096 x 2048 and turned into faces of 512, against the scene
// rendered directly onto the faces.
class SmoothSceneTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    panorama_ = new TBitmap;
    RenderScenePanorama(SmoothScene, 4096, 2048, *panorama_);
    direct_ = new TFacePictures;
    for (const TCubeFace face : kFacesInNameOrder) {
      RenderSceneFace(SmoothScene, face, 512, (*direct_)[static_cast<std::size_t>(face)]);
    }
  }
  static void TearDownTestSuite() {
    delete panorama_;
    delete direct_;
  }
  static TBitmap* panorama_;
  static TFacePictures* direct_;
};

TBitmap* SmoothSceneTest::panorama_ = nullptr;
TFacePictures* SmoothSceneTest::direct_ = nullptr;

TEST_F(SmoothSceneTest, EveryFilterGivesTheSceneOnEveryFace) {
  struct Case {
    TSampleFilter filter;
    double leastDecibels;
  };
  // Half a face pixel off would cost about 56 dB here.
  const Case cases[] = {
      {TSampleFilter::Nearest, 58}, {TSampleFilter::Bilinear, 60}, {TSampleFilter::Area, 61}};
  for (const Case& row : cases) {
    SCOPED_TRACE(FilterName(row.filter));
    TFacePictures faces;
    ProjectSphereToFaces(*panorama_, 512, row.filter, faces);
    for (const TCubeFace face : kFacesInNameOrder) {
      SCOPED_TRACE(std::string(FaceName(face)));
      const double decibels = PeakSignalToNoise(faces[static_cast<std::size_t>(face)],
                                                (*direct_)[static_cast<std::size_t>(face)]);
      RecordProperty(std::string(FilterName(row.filter)) + "_" + std::string(FaceName(face)),
                     std::to_string(decibels));
      EXPECT_GE(decibels, row.leastDecibels);
    }
  }
}

// Panorama to faces and back: faces of 512 made with the area filter from the 4096 x 2048
// panorama, read back with the area filter into 1024 x 512, through every layout.
TEST_F(SmoothSceneTest, TheRoundTripThroughEveryLayoutGivesTheScene) {
  constexpr int kFaceSize = 512;
  constexpr int kWidth = 1024;
  constexpr int kHeight = 512;
  TFacePictures faces;
  ProjectSphereToFaces(*panorama_, kFaceSize, TSampleFilter::Area, faces);
  const auto backAgain = [&](const TCubeFaces& cubeFaces, TBitmap& sphere) {
    const TSphereSampler sampler(cubeFaces, TSampleFilter::Area, kWidth, kHeight);
    sphere.NewStore(kWidth, kHeight, 24, {}, {});
    ProjectInBands(sampler, sphere, MachineThreads());
  };
  TBitmap fromFaces;
  std::array<const TBitmap*, kCubeFaceCount> separate{};
  for (std::size_t face = 0; face < faces.size(); ++face) separate[face] = &faces[face];
  backAgain(TCubeFaces(separate, kFaceSize, *LayoutNamed("faces")), fromFaces);

  TBitmap direct;
  RenderScenePanorama(SmoothScene, kWidth, kHeight, direct);
  const double decibels = PeakSignalToNoise(fromFaces, direct);
  RecordProperty("round_trip_decibels", std::to_string(decibels));
  // 36 dB is the goal; this smooth scene comes back at about 61 dB, and a face read half a
  // pixel off would already cost several dB.
  EXPECT_GE(decibels, 55);

  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    SCOPED_TRACE(std::string(layout.name));
    TBitmap cube;
    ComposeCubePicture(faces, layout, cube);
    TBitmap sphere;
    backAgain(TCubeFaces(cube, layout, kFaceSize), sphere);
    const auto expected = fromFaces.Store();
    const auto got = sphere.Store();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()));
  }
}

TEST_F(SmoothSceneTest, TheResultDoesNotDependOnTheThreads) {
  TFacePictures one;
  TFacePictures many;
  TBitmap small;
  RenderScenePanorama(SmoothScene, 300, 150, small);
  for (const TSampleFilter filter : kFilters) {
    SCOPED_TRACE(FilterName(filter));
    ProjectSphereToFaces(small, 37, filter, one, 1);
    ProjectSphereToFaces(small, 37, filter, many, 5);
    for (std::size_t face = 0; face < one.size(); ++face) {
      const auto a = one[face].Store();
      const auto b = many[face].Store();
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
  }
}

// A panorama of one-pixel checks turned into small faces: each face pixel covers many checks,
// and their mean is mid-gray. One sample per face pixel picks single checks instead.
TEST(SphereToCubeTest, AreaAveragesALargePanoramaIntoSmallFaces) {
  constexpr int width = 2048;
  constexpr int height = 1024;
  constexpr int faceSize = 16;
  TBitmap panorama;
  panorama.NewStore(width, height, 24, {}, {});
  for (int row = 0; row < height; ++row) {
    std::uint8_t* pixels = panorama.MutableScanLine(row);
    for (int column = 0; column < width; ++column) {
      std::fill_n(pixels + 3 * column, 3, ((row + column) % 2) != 0 ? 255 : 0);
    }
  }
  const auto largestStray = [&](TSampleFilter filter) {
    TFacePictures faces;
    ProjectSphereToFaces(panorama, faceSize, filter, faces);
    int largest = 0;
    for (const TCubeFace face : kFacesInNameOrder) {
      for (int y = 0; y < faceSize; ++y) {
        for (int x = 0; x < faceSize; ++x) {
          const TDirection direction = UnitDirection(
              DirectionOfFace(face, 2 * (x + 0.5) / faceSize - 1, 2 * (y + 0.5) / faceSize - 1));
          // Nearer the poles a face pixel covers fewer rows than columns; its mean is still
          // mid-gray, but judged here only where the checks are square on the sphere's scale.
          if (std::abs(direction.y) > std::sin(60 * kPi / 180)) continue;
          const int value = faces[static_cast<std::size_t>(face)].Pixels(x, y) & 0xFF;
          largest = std::max(largest, std::abs(value - 128));
        }
      }
    }
    return largest;
  };
  EXPECT_LE(largestStray(TSampleFilter::Area), 3);
  EXPECT_GE(largestStray(TSampleFilter::Nearest), 100);
}

// Every face picture lands in its layout's cell, turned as the layout says; the other cells are
// black.
// Face pictures whose pixels tell their face and place: none is black, none equals another.
void NumberFaces(int faceSize, TFacePictures& faces) {
  for (const TCubeFace face : kFacesInNameOrder) {
    TBitmap& picture = faces[static_cast<std::size_t>(face)];
    picture.NewStore(faceSize, faceSize, 24, {}, {});
    for (int y = 0; y < faceSize; ++y) {
      for (int x = 0; x < faceSize; ++x) {
        picture.SetPixels(x, y, 0x010000 * (static_cast<int>(face) + 1) + 0x100 * y + x + 1);
      }
    }
  }
}

TEST(SphereToCubeTest, TheCubePictureHoldsEachFaceInItsCell) {
  constexpr int faceSize = 5;
  TFacePictures faces;
  NumberFaces(faceSize, faces);
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    SCOPED_TRACE(std::string(layout.name));
    TBitmap cube;
    ComposeCubePicture(faces, layout, cube);
    ASSERT_EQ(cube.Width(), layout.columns * faceSize);
    ASSERT_EQ(cube.Height(), layout.rows * faceSize);
    int black = 0;
    for (int y = 0; y < cube.Height(); ++y) {
      for (int x = 0; x < cube.Width(); ++x) black += cube.Pixels(x, y) == clBlack ? 1 : 0;
    }
    EXPECT_EQ(black, (layout.columns * layout.rows - kCubeFaceCount) * faceSize * faceSize);
    for (const TCubeFace face : kFacesInNameOrder) {
      const TLayoutCell& cell = layout.Cell(face);
      for (int y = 0; y < faceSize; ++y) {
        for (int x = 0; x < faceSize; ++x) {
          const TCellPoint inCell = TurnIntoCell(TCellPoint{x, y}, faceSize, cell.turns);
          EXPECT_EQ(cube.Pixels(static_cast<int>(cell.column * faceSize + inCell.x),
                                static_cast<int>(cell.row * faceSize + inCell.y)),
                    faces[static_cast<std::size_t>(face)].Pixels(x, y));
        }
      }
    }
  }
}

// Every unused cell of every layout takes, along each side it shares with a used cell, that
// cell's edge pixels (a corner pixel those of either used cell it touches), and keeps no black;
// the used cells stay as they were.
TEST(SphereToCubeTest, UnusedCellsTakeTheEdgesOfTheCellsBesideThem) {
  constexpr int p = 6;
  TFacePictures faces;
  NumberFaces(p, faces);
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    SCOPED_TRACE(std::string(layout.name));
    TBitmap composed;
    ComposeCubePicture(faces, layout, composed);
    TBitmap filled;
    ComposeCubePicture(faces, layout, filled);
    FillUnusedCells(layout, p, filled);
    const auto used = [&](int column, int row) {
      if (column < 0 || column >= layout.columns || row < 0 || row >= layout.rows) return false;
      return std::any_of(layout.cells.begin(), layout.cells.end(), [&](const TLayoutCell& cell) {
        return cell.column == column && cell.row == row;
      });
    };
    for (int row = 0; row < layout.rows; ++row) {
      for (int column = 0; column < layout.columns; ++column) {
        const int left = column * p;
        const int top = row * p;
        for (int y = top; y < top + p; ++y) {
          for (int x = left; x < left + p; ++x) {
            if (used(column, row)) {
              ASSERT_EQ(filled.Pixels(x, y), composed.Pixels(x, y)) << x << "," << y;
              continue;
            }
            ASSERT_NE(filled.Pixels(x, y), clBlack) << x << "," << y;
            // The edge pixels across each used side this pixel touches.
            std::vector<TColor> across;
            if (x == left && used(column - 1, row)) across.push_back(filled.Pixels(x - 1, y));
            if (x == left + p - 1 && used(column + 1, row)) {
              across.push_back(filled.Pixels(x + 1, y));
            }
            if (y == top && used(column, row - 1)) across.push_back(filled.Pixels(x, y - 1));
            if (y == top + p - 1 && used(column, row + 1)) {
              across.push_back(filled.Pixels(x, y + 1));
            }
            if (across.empty()) continue;
            EXPECT_NE(std::find(across.begin(), across.end(), filled.Pixels(x, y)), across.end())
                << x << "," << y;
          }
        }
      }
    }
  }
}

// The window program's projection of a 5x2 cube picture made from a panorama reads, for each
// sphere pixel, a cube pixel whose direction lies near the sphere pixel's own: it rounds the
// face position to the nearest pixel (at most 1 pixel off along each side) and squeezes one
// side by 0.99 (at most 0.01 * faceSize pixels more). A face stored turned or mirrored puts most
// of its pixels much further off.
class WindowProjectionTest : public testing::Test {
 protected:
  static constexpr int kFaceSize = 512;
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 512;

  static void SetUpTestSuite() {
    TBitmap panorama;
    RenderScenePanorama(AxesScene, 4096, 2048, panorama);
    faces_ = new TFacePictures;
    ProjectSphereToFaces(panorama, kFaceSize, TSampleFilter::Area, *faces_);
  }
  static void TearDownTestSuite() { delete faces_; }

  // The largest difference of any channel between the window program's panorama of the faces
  // and the scene in the direction of each panorama pixel, as the window program aims them.
  static int LargestDifference(const TFacePictures& faces) {
    TBitmap cube;
    ComposeCubePicture(faces, WindowLayout(), cube);
    TBitmap sphere;
    sphere.SetPixelFormat(TPixelFormat::pf24bit);
    sphere.SetHeight(kHeight);
    sphere.SetWidth(kWidth);
    ProjectCubeToSphere(cube, sphere, kFaceSize, kWidth, kHeight);
    int largest = 0;
    for (int row = 0; row < kHeight; ++row) {
      const std::uint8_t* pixels = sphere.ScanLine(row);
      const double latitude = -(static_cast<double>(row) / kHeight - 0.5) * kPi;
      for (int column = 0; column < kWidth; ++column) {
        const double longitude = (static_cast<double>(column) / kWidth - 0.5) * 2 * kPi;
        const SceneColour colour =
            AxesScene(UnitDirection(DirectionOfLongitudeLatitude(longitude, latitude)));
        const double channels[3] = {colour.blue, colour.green, colour.red};
        for (int channel = 0; channel < 3; ++channel) {
          largest = std::max(largest, std::abs(int{pixels[3 * column + channel]} -
                                               SceneChannel(channels[channel])));
        }
      }
    }
    return largest;
  }

  static TFacePictures* faces_;
};

TFacePictures* WindowProjectionTest::faces_ = nullptr;

// The bound: the read pixel lies at most hypot(1, 1 + 0.01 * faceSize) face pixels (6.1 at
// faces of 512) from the direction, which in this scene moves a channel by at most
// 127.5 * 2 / faceSize per face pixel: 3.1 levels; one level more for the rounding of the
// panorama and of the faces.
constexpr int kWindowBound = 5;

TEST_F(WindowProjectionTest, SeesTheSceneThroughACubeMadeFromItsPanorama) {
  const double offset = std::hypot(1.0, 1 + 0.01 * kFaceSize);
  ASSERT_LE(127.5 * 2 / kFaceSize * offset + 1, kWindowBound);
  EXPECT_LE(LargestDifference(*faces_), kWindowBound);
}

// Each face in turn stored turned by one, two or three quarter turns, or mirrored across its
// vertical, horizontal or either diagonal axis: the window program's panorama leaves the bound.
TEST_F(WindowProjectionTest, NoticesAnyOneFaceTurnedOrMirrored) {
  struct Wrong {
    const char* name;
    TCellPoint (*move)(TCellPoint point, std::int64_t p);
  };
  const Wrong wrongs[] = {
      {"a quarter turn",
       [](TCellPoint point, std::int64_t p) { return TurnIntoCell(point, p, 1); }},
      {"half a turn", [](TCellPoint point, std::int64_t p) { return TurnIntoCell(point, p, 2); }},
      {"three quarter turns",
       [](TCellPoint point, std::int64_t p) { return TurnIntoCell(point, p, 3); }},
      {"mirrored left to right",
       [](TCellPoint point, std::int64_t p) {
         return TCellPoint{p - 1 - point.x, point.y};
       }},
      {"mirrored top to bottom",
       [](TCellPoint point, std::int64_t p) {
         return TCellPoint{point.x, p - 1 - point.y};
       }},
      {"mirrored across the diagonal",
       [](TCellPoint point, std::int64_t) {
         return TCellPoint{point.y, point.x};
       }},
      {"mirrored across the other diagonal",
       [](TCellPoint point, std::int64_t p) {
         return TCellPoint{p - 1 - point.y, p - 1 - point.x};
       }},
  };
  for (const TCubeFace face : kFacesInNameOrder) {
    SCOPED_TRACE(std::string(FaceName(face)));
    for (const Wrong& wrong : wrongs) {
      SCOPED_TRACE(wrong.name);
      TFacePictures faces;
      for (std::size_t index = 0; index < faces.size(); ++index) {
        faces[index].Assign(&(*faces_)[index]);
      }
      TBitmap& moved = faces[static_cast<std::size_t>(face)];
      moved.NewStore(kFaceSize, kFaceSize, 24, {}, {});
      const TBitmap& original = (*faces_)[static_cast<std::size_t>(face)];
      for (int y = 0; y < kFaceSize; ++y) {
        for (int x = 0; x < kFaceSize; ++x) {
          const TCellPoint target = wrong.move({x, y}, kFaceSize);
          moved.SetPixels(static_cast<int>(target.x), static_cast<int>(target.y),
                          original.Pixels(x, y));
        }
      }
      EXPECT_GT(LargestDifference(faces), kWindowBound);
    }
  }
}

}  // namespace
