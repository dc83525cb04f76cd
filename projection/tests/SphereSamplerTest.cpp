#include "projection/SphereSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JpegFixtures.h"
#include "SceneFixtures.h"
#include "WhiteBitmap.h"
#include "pictures/JpegReader.h"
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

namespace {

// The footprint samples of every pixel of a width x height panorama from faces of p: the larger
// of the two counts, the fewest of them.
int FewestSamplesOfAnyPixel(int p, int width, int height) {
  const double longitudeStep = 2 * std::numbers::pi / width;
  const double latitudeStep = std::numbers::pi / height;
  int fewest = kMaxFootprintSamples * 16;
  for (int row = 0; row < height; ++row) {
    const double latitude = PanoramaLatitude(row, height);
    for (int column = 0; column < width; ++column) {
      const double longitude = PanoramaLongitude(column, width);
      const TDirection direction = DirectionOfAngles(std::sin(longitude), std::cos(longitude),
                                                     std::sin(latitude), std::cos(latitude));
      const TFootprintSamples samples = AreaSamples(
          FacePointOfDirection(direction, p), p, std::cos(latitude), longitudeStep, latitudeStep);
      fewest = std::min(fewest, std::max(samples.alongLongitude, samples.alongLatitude));
    }
  }
  return fewest;
}

// The picture as a BMP file's bytes.
std::vector<std::uint8_t> BmpFileOf(const TBitmap& picture) {
  const std::vector<std::uint8_t> headers = picture.FileHeaders();
  std::vector<std::uint8_t> file(headers.begin(), headers.end());
  file.insert(file.end(), picture.Store().begin(), picture.Store().end());
  return file;
}

// The picture as a JPEG file's bytes (quality 90, 4:2:0).
std::vector<std::uint8_t> JpegFileOf(const TBitmap& picture) {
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

// A row reader that notes the rows it hands over: how many, and the widest.
class NotingReader : public TRowReader {
 public:
  explicit NotingReader(TRowReader& inner) : inner_(inner) {}
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  bool DecodesSmaller(int denominator) const override { return inner_.DecodesSmaller(denominator); }
  void DecodeSmaller(int denominator) override { inner_.DecodeSmaller(denominator); }
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override {
    inner_.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
      {
        const std::lock_guard lock(lock_);
        ++rows;
        widest = std::max(widest, row.Width());
      }
      visit(y, row, firstColumn);
    });
  }
  int rows = 0;
  int widest = 0;

 private:
  TRowReader& inner_;
  std::mutex lock_;
};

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

int MaxDifference(const TBitmap& first, const TBitmap& second) {
  int most = 0;
  for (std::size_t at = 0; at < first.Store().size(); ++at) {
    most = std::max(most, std::abs(first.Store()[at] - second.Store()[at]));
  }
  return most;
}

}  // namespace

// Every pixel of the area filter reads faces made at least AreaReduction smaller: its footprint
// takes at least twice as many samples across (it spans between 2 and 4 pixels of the level it
// reads, each of them two samples), and the pixel with the fewest reads that very level. Tall
// panoramas have pixels near the poles that read the faces themselves.
TEST(AreaReduction, NoPixelReadsFinerFacesAndSomePixelReadsThoseFaces) {
  struct Case {
    int p;
    int width;
    int height;
    int reduction;
  };
  const Case cases[] = {
      {2048, 512, 128, 16}, {1024, 512, 128, 8}, {2048, 4096, 2048, 1}, {2048, 1024, 512, 4},
      {33, 7, 3, 16},       {100, 64, 32, 4},    {512, 100, 300, 1},    {4096, 64, 32, 128},
      {1000, 1, 1, 512},    {128, 512, 128, 1},  {2000, 256, 1024, 1},  {2000, 512, 256, 8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.p) + " into " + std::to_string(row.width) + "x" +
                 std::to_string(row.height));
    const int reduction = AreaReduction(row.p, row.width, row.height);
    EXPECT_EQ(reduction, row.reduction);
    const int fewest = FewestSamplesOfAnyPixel(row.p, row.width, row.height);
    if (reduction == 1) {
      EXPECT_LT(fewest, 8) << "a pixel reads the faces themselves";
    } else {
      EXPECT_GE(fewest, 2 * reduction);
      // Unless the faces cannot be made smaller still.
      if (2 * reduction <= row.p) {
        EXPECT_LT(fewest, 4 * reduction);
      }
    }
  }
}

// The faces read made smaller give the panorama of the faces themselves, byte for byte: from
// the faces, from cells read made smaller by box means out of a BMP file, in layouts whose
// cells hold faces turned and sizes that leave a remainder. The cells hold only their smaller
// pixels.
TEST(AreaReduction, FacesReadMadeSmallerGiveTheBytesOfTheFacesThemselves) {
  struct Case {
    const char* name;
    TCubeLayout layout;
    int p;
    int width;
    int height;
  };
  const Case cases[] = {
      {"5x2, faces of 64", WindowLayout(), 64, 32, 16},
      {"5x2, faces of 50 (a remainder)", WindowLayout(), 50, 24, 8},
      {"vcross, faces of 70", CubeLayouts()[2], 70, 40, 12},
      {"6x1, faces of 96", CubeLayouts()[3], 96, 30, 16},
  };
  const Scene busy = [](const TDirection& d) {
    return SceneColour{127.5 + 120 * std::sin(40 * d.x + 3 * d.y), 127.5 + 120 * std::sin(35 * d.z),
                       127.5 + 100 * std::cos(30 * d.y - 20 * d.x)};
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int reduction = AreaReduction(row.p, row.width, row.height);
    ASSERT_GT(reduction, 1);
    const auto picture = RenderCube(row.layout, row.p, PainterOf(busy, row.p));
    const TCubeFaces faces(*picture, row.layout, row.p);
    const auto expected = Project(faces, TSampleFilter::Area, row.width, row.height);

    const TCubeFaces smaller(faces, reduction);
    auto fromSmaller = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(smaller, row.p, reduction, row.width, row.height), *fromSmaller,
                   3);
    EXPECT_TRUE(std::ranges::equal(expected->Store(), fromSmaller->Store()));

    const std::vector<std::uint8_t> file = BmpFileOf(*picture);
    TMemoryStream stream(file);
    TBitmapRowReader bmp(stream);
    NotingReader reader(bmp);
    const TCubeCells cells(reader, row.layout, row.p, reduction);
    const int q = row.p / reduction;
    EXPECT_EQ(cells.FaceSize(), q);
    EXPECT_EQ(cells.StoreBytes(), std::size_t{kCubeFaceCount} * q * q * 3);
    const TCubeFaces fromCells(cells, row.layout);
    auto read = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(fromCells, row.p, reduction, row.width, row.height), *read, 2);
    EXPECT_TRUE(std::ranges::equal(expected->Store(), read->Store()));
  }
}

// A JPEG cube picture read made smaller through the library's scaled decode gives nearly the
// panorama of the whole decode. Both make each panorama pixel of means over blocks of at
// least 8 x 8 face pixels: the scaled decode takes a block's mean from its coefficients (its
// luminance exactly the block's mean, before rounding), the whole decode from the pixels it
// rounds and clamps one by one, its colour planes spread across block edges by upsampling.
// The means differ by a level or two where the picture is smooth and a few levels in fine
// detail (up to 4 here), and the panorama, a weighted mean of them, by no more: a cell out of
// place or a row of blocks off by one would differ by tens of levels.
TEST(AreaReduction, JpegReadMadeSmallerIsCloseToTheWholeDecode) {
  struct Case {
    const char* name;
    TCubeLayout layout;
    int width;
    int height;
  };
  const int p = 256;
  const Case cases[] = {
      {"6x1 into 64 x 16 (faces made 16 times smaller)", CubeLayouts()[3], 64, 16},
      {"6x1 into 128 x 32 (8 times)", CubeLayouts()[3], 128, 32},
      {"5x2 into 64 x 16", WindowLayout(), 64, 16},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int reduction = AreaReduction(p, row.width, row.height);
    ASSERT_GE(reduction, 8);
    const Scene scene = [](const TDirection& d) {
      SceneColour colour = SmoothScene(d);
      colour.green += 40 * std::sin(90 * d.x) * std::sin(80 * d.y + 70 * d.z);
      return colour;
    };
    const auto picture = RenderCube(row.layout, p, PainterOf(scene, p));
    const std::vector<std::uint8_t> bytes = JpegFileOf(*picture);

    TJPEGImage image;
    TMemoryStream whole(bytes);
    image.LoadFromStream(whole);
    const TCubeFaces faces(image.DecodedBitmap(), row.layout, p);
    const auto expected = Project(faces, TSampleFilter::Area, row.width, row.height);

    TMemoryStream file(bytes);
    TJPEGRowReader jpeg(file, JPEGDefaults());
    NotingReader reader(jpeg);
    const TCubeCells cells(reader, row.layout, p, reduction);
    const int q = p / reduction;
    EXPECT_EQ(cells.StoreBytes(), std::size_t{kCubeFaceCount} * q * q * 3);
    // Decoded at an eighth of the picture's size: no row of full size ever came.
    EXPECT_LE(reader.widest, (picture->Width() + 7) / 8);
    EXPECT_LE(reader.rows, (picture->Height() + 7) / 8);
    // Decoded in bands on several threads, the rows of one mean come from different threads:
    // the means are the same.
    TMemoryStream again(bytes);
    TJPEGRowReader jpegAgain(again, JPEGDefaults());
    InBands inBands(jpegAgain);
    const TCubeCells cellsInBands(inBands, row.layout, p, reduction);
    EXPECT_GE(inBands.threads.size(), 2U);
    for (const TLayoutCell& cell : row.layout.cells) {
      EXPECT_TRUE(std::equal(cells.Cell(cell.column, cell.row),
                             cells.Cell(cell.column, cell.row) + q * q * 3,
                             cellsInBands.Cell(cell.column, cell.row)));
    }
    const TCubeFaces fromCells(cells, row.layout);
    auto read = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(fromCells, p, reduction, row.width, row.height), *read, 2);
    EXPECT_LE(MaxDifference(*expected, *read), 6);
    EXPECT_GT(PeakSignalToNoise(*expected, *read), 48);
  }
}

// The bilinear pixels picked from the rows give the bytes of the sampler's bilinear filter on
// the faces of the same picture: in every layout with cells, at a face size that is not a
// power of two, from a picture narrower than its cells (what lies beyond reads black), from
// BMP rows and from JPEG rows decoded in bands on several threads.
TEST(BilinearPicks, GiveTheBytesOfTheBilinearFilterOnTheFaces) {
  const int p = 45;
  const Scene busy = [](const TDirection& d) {
    return SceneColour{127.5 + 120 * std::sin(20 * d.x + 3 * d.y), 127.5 + 120 * std::sin(17 * d.z),
                       127.5 + 100 * std::cos(15 * d.y - 10 * d.x)};
  };
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    std::vector<std::unique_ptr<TBitmap>> pictures;
    pictures.push_back(RenderCube(layout, p, PainterOf(busy, p)));
    const TBitmap* full = pictures.front().get();
    // Narrower by a third of a cell, so that some face pixels lie beyond the picture.
    pictures.push_back(MakeWhiteBitmap(full->Width() - p / 3, full->Height()));
    for (int y = 0; y < full->Height(); ++y) {
      std::copy_n(full->ScanLine(y), pictures.back()->Width() * 3,
                  pictures.back()->MutableScanLine(y));
    }
    for (const auto& picture : pictures) {
      for (const auto& [width, height] : {std::pair{64, 32}, {37, 11}}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(picture->Width()) +
                     " wide, into " + std::to_string(width) + "x" + std::to_string(height));
        const TCubeFaces faces(*picture, layout, p);
        const auto expected = Project(faces, TSampleFilter::Bilinear, width, height);

        const std::vector<std::uint8_t> bmp = BmpFileOf(*picture);
        TMemoryStream bmpStream(bmp);
        TBitmapRowReader bmpReader(bmpStream);
        TBilinearPicks fromBmp(layout, p, width, height);
        fromBmp.Read(bmpReader);
        auto got = MakeWhiteBitmap(width, height);
        fromBmp.ProjectInto(*got, 3);
        EXPECT_TRUE(std::ranges::equal(expected->Store(), got->Store())) << "BMP";

        // The JPEG file's own decode against its rows picked.
        const std::vector<std::uint8_t> jpeg = JpegFileOf(*picture);
        TJPEGImage image;
        TMemoryStream whole(jpeg);
        image.LoadFromStream(whole);
        const TCubeFaces decodedFaces(image.DecodedBitmap(), layout, p);
        const auto decoded = Project(decodedFaces, TSampleFilter::Bilinear, width, height);
        TMemoryStream jpegStream(jpeg);
        TJPEGRowReader jpegReader(jpegStream, JPEGDefaults());
        TBilinearPicks fromJpeg(layout, p, width, height);
        InBands inBands(jpegReader);
        fromJpeg.Read(inBands);
        auto gotJpeg = MakeWhiteBitmap(width, height);
        fromJpeg.ProjectInto(*gotJpeg, 1);
        EXPECT_TRUE(std::ranges::equal(decoded->Store(), gotJpeg->Store())) << "JPEG";
      }
    }
  }
  // Four picks a pixel cost less than the faces when the panorama is far smaller.
  EXPECT_TRUE(TBilinearPicks::Pay(2048, 512, 128));
  EXPECT_FALSE(TBilinearPicks::Pay(2048, 4096, 2048));
  EXPECT_FALSE(TBilinearPicks::Pay(0, 512, 128));
}
