// Cube pictures in every layout, made here from the layouts' description (cells, turns, face
// axes), converted on both roads.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/PngEncoder.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"

namespace {

enum Face { Right, Left, Top, Bottom, Front, Back };
constexpr std::array<const char*, 6> kFaceNames = {"right",  "left",  "top",
                                                   "bottom", "front", "back"};

// Where a face lies: its cell and its quarter turns clockwise.
struct Cell {
  int column;
  int row;
  int turns;
};

struct Layout {
  const char* name;
  int columns;  // 0: six files
  int rows;
  std::array<Cell, 6> cells;  // by Face
};

// The window program's picture holds front, top and bottom a quarter turn clockwise; the
// vertical cross holds back half a turn.
const std::vector<Layout> kLayouts = {
    {"5x2", 5, 2, {{{0, 0, 0}, {2, 0, 0}, {4, 1, 1}, {2, 1, 1}, {3, 1, 1}, {1, 0, 0}}}},
    {"hcross", 4, 3, {{{2, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {3, 1, 0}}}},
    {"vcross", 3, 4, {{{2, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 2, 0}, {1, 1, 0}, {1, 3, 2}}}},
    {"6x1", 6, 1, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}}},
    {"1x6", 1, 6, {{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}}}},
    {"3x2", 3, 2, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}}},
    {"faces", 0, 0, {}},
};

// A colour for pixel (x, y) of a face picture of side p.
using FacePaint = std::function<TColor(Face face, int x, int y)>;

// Writes the six faces in `layout`: cube.bmp, or face_<name>.bmp for six files. The face
// picture's pixel (x, y) goes to (p - 1 - y, x) of its cell for each quarter turn.
void WriteLayout(const Layout& layout, int p, const FacePaint& paint) {
  if (layout.columns == 0) {
    for (int face = 0; face < 6; ++face) {
      TBitmap picture;
      picture.NewStore(p, p, 24, {}, {});
      for (int y = 0; y < p; ++y) {
        for (int x = 0; x < p; ++x) picture.SetPixels(x, y, paint(Face(face), x, y));
      }
      picture.SaveToFile(std::string("face_") + kFaceNames[face] + ".bmp");
    }
    return;
  }
  TBitmap cube;
  cube.NewStore(layout.columns * p, layout.rows * p, 24, {}, {});
  for (int face = 0; face < 6; ++face) {
    const Cell& cell = layout.cells[face];
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) {
        int cx = x;
        int cy = y;
        for (int turn = 0; turn < cell.turns; ++turn) {
          const int turned = p - 1 - cy;
          cy = cx;
          cx = turned;
        }
        cube.SetPixels(cell.column * p + cx, cell.row * p + cy, paint(Face(face), x, y));
      }
    }
  }
  cube.SaveToFile("cube.bmp");
}

struct Outcome {
  int exitCode;
  std::string err;
  TConvertRoad taken;
  std::vector<std::uint8_t> output;
};

Outcome Convert(const std::vector<std::string>& arguments, TConvertRoad road) {
  std::ostringstream out;
  std::ostringstream err;
  std::filesystem::remove("sphere.bmp");
  Outcome outcome{};
  outcome.exitCode = RunConvertBy(arguments, out, err, road, &outcome.taken);
  outcome.err = err.str();
  outcome.output = ReadFileBytes("sphere.bmp");
  return outcome;
}

std::vector<std::string> ArgumentsFor(const Layout& layout, const std::string& size) {
  if (layout.columns == 0) return {"--size", size, "--layout", "faces", "face_{face}.bmp"};
  return {"--size", size, "--layout", layout.name, "cube.bmp"};
}

// Every face pixel its own colour.
TColor DistinctColour(Face face, int x, int y) {
  return (x & 0xFF) | ((y & 0xFF) << 8) | ((face * 16 + (x >> 8) * 4 + (y >> 8)) << 16);
}

TEST(LayoutsTest, SameFacesGiveTheSamePanoramaInEveryLayoutOnBothRoads) {
  struct Case {
    const char* name;
    int p;
    std::string size;
  };
  const Case cases[] = {
      {"faces of 64", 64, "512x128"},
      {"odd faces, ties of extended precision", 100, "512x256"},
      {"faces larger than the panorama needs", 37, "301x77"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const Layout& strip = kLayouts[3];
    WriteLayout(strip, row.p, DistinctColour);
    const Outcome expected = Convert(ArgumentsFor(strip, row.size), TConvertRoad::Ordinary);
    ASSERT_EQ(expected.exitCode, kExitSuccess) << expected.err;
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(layout.name);
      // The window program's own road, its projection rather than the cube map's geometry
      // (NearestOffTheWindowRoadLeavesNoPixelWhite).
      if (std::string(layout.name) == "5x2" && row.size == "512x128") continue;
      WriteLayout(layout, row.p, DistinctColour);
      std::vector<std::vector<std::string>> commands = {ArgumentsFor(layout, row.size)};
      if (layout.columns != 0)
        commands.push_back({"--size", row.size, "--layout=auto", "cube.bmp"});
      for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments[3]);
        for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
          const Outcome got = Convert(arguments, road);
          ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
          EXPECT_EQ(got.taken, road);
          EXPECT_TRUE(got.output == expected.output);
        }
      }
    }
  }
}

// The window program's projection squeezes the side faces' rows by 1 %, which leaves pixels that
// no face takes, white in its panorama; off its road (a 5x2 picture into 512x128, unturned)
// nearest reads the face pixel that holds each direction, and no pixel stays white. On its road
// the converter writes the window program's projection, white pixels and all.
TEST(LayoutsTest, NearestOffTheWindowRoadLeavesNoPixelWhite) {
  struct Case {
    const char* name;
    const Layout& layout;
    int p;
    int width;
    int height;
  };
  const Case cases[] = {
      {"faces of 64 into 1024x512", kLayouts[0], 64, 1024, 512},
      {"faces of 32 into 256x128", kLayouts[0], 32, 256, 128},
      {"a horizontal cross into 512x128", kLayouts[1], 64, 512, 128},
      {"six files into 512x128", kLayouts[6], 64, 512, 128},
  };
  TempFolder folder;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    WriteLayout(row.layout, row.p, DistinctColour);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      const Outcome got = Convert(ArgumentsFor(row.layout, size), road);
      ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
      TBitmap sphere;
      TFileStream file("sphere.bmp");
      sphere.LoadFromStream(file);
      int white = 0;
      for (int j = 0; j < row.height; ++j) {
        for (int i = 0; i < row.width; ++i) white += sphere.Pixels(i, j) == 0xFFFFFF;
      }
      EXPECT_EQ(white, 0);
    }
  }
  // The window program's road: its own projection of the picture it loads.
  WriteLayout(kLayouts[0], 64, DistinctColour);
  TBitmap bmCube;
  TFileStream cubeFile("cube.bmp");
  bmCube.LoadFromStream(cubeFile);
  TBitmap bmSphere;
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(128);
  bmSphere.SetWidth(512);
  ProjectCubeToSphere(bmCube, bmSphere, 64, 512, 128);
  int windowWhite = 0;
  for (int j = 0; j < 128; ++j) {
    for (int i = 0; i < 512; ++i) windowWhite += bmSphere.Pixels(i, j) == 0xFFFFFF;
  }
  EXPECT_GT(windowWhite, 0);
  bmSphere.SaveToFile("window.bmp");
  for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
    const Outcome got = Convert({"cube.bmp"}, road);
    ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
    EXPECT_TRUE(got.output == ReadFileBytes("window.bmp"));
  }
}

// The faces' axes: pixel (x, y) of a face picture of side p looks along
// normal + s * right - t * up, s = 2 (x + 0.5) / p - 1, t = 2 (y + 0.5) / p - 1; x is to the
// right of front, y up, z toward front.
struct Axes {
  std::array<double, 3> normal;
  std::array<double, 3> right;
  std::array<double, 3> up;
};
const std::array<Axes, 6> kAxes = {{
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // right
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // left
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // bottom
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // front
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // back
}};

// A smooth scene: each channel follows one axis of the direction (any face turned or mirrored
// shows), with a slow wave.
std::array<double, 3> Scene(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  x /= length;
  y /= length;
  z /= length;
  return {127.5 + 100 * x + 20 * std::sin(3 * y), 127.5 + 100 * y + 20 * std::sin(3 * z),
          127.5 + 100 * z + 20 * std::sin(3 * x)};
}

TColor SceneColour(const std::array<double, 3>& channels) {
  const auto channel = [](double value) {
    return static_cast<TColor>(std::lround(std::clamp(value, 0.0, 255.0)));
  };
  return channel(channels[0]) | (channel(channels[1]) << 8) | (channel(channels[2]) << 16);
}

TEST(LayoutsTest, SmoothSceneInEveryLayoutMatchesTheSceneRenderedDirectly) {
  static constexpr int p = 96;
  const int width = 384;
  const int height = 192;
  const FacePaint paint = [](Face face, int x, int y) {
    const Axes& axes = kAxes[face];
    const double s = 2 * (x + 0.5) / p - 1;
    const double t = 2 * (y + 0.5) / p - 1;
    std::array<double, 3> d{};
    for (int k = 0; k < 3; ++k) d[k] = axes.normal[k] + s * axes.right[k] - t * axes.up[k];
    return SceneColour(Scene(d[0], d[1], d[2]));
  };
  // The scene changes by at most some 3.3 levels a face pixel (|d colour / d angle| <= 160
  // across a face pixel of at most 2 / p radians); off the window program's road nearest reads
  // the face pixel that holds the direction, at most half a pixel's diagonal away.
  constexpr int kTolerance = 4;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    TempFolder folder;
    WriteLayout(layout, p, paint);
    const Outcome got =
        Convert(ArgumentsFor(layout, std::to_string(width) + "x" + std::to_string(height)),
                TConvertRoad::Streaming);
    ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
    TBitmap sphere;
    TFileStream file("sphere.bmp");
    sphere.LoadFromStream(file);
    int far = 0;
    int worst = 0;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        // Pixel centres: column i at longitude ((i + 0.5) / W - 0.5) x 360 degrees, row j at
        // latitude (0.5 - (j + 0.5) / H) x 180 degrees.
        const double longitude = ((i + 0.5) / width - 0.5) * 2 * std::numbers::pi;
        const double latitude = (0.5 - (j + 0.5) / height) * std::numbers::pi;
        const TColor expected =
            SceneColour(Scene(std::cos(latitude) * std::sin(longitude), std::sin(latitude),
                              std::cos(latitude) * std::cos(longitude)));
        const TColor colour = sphere.Pixels(i, j);
        int difference = 0;
        for (int shift : {0, 8, 16}) {
          difference = std::max(
              difference, std::abs(((colour >> shift) & 0xFF) - ((expected >> shift) & 0xFF)));
        }
        worst = std::max(worst, difference);
        far += difference > kTolerance;
      }
    }
    EXPECT_EQ(far, 0) << "worst difference " << worst;
  }
}

void WritePicture(const std::string& name, int width, int height) {
  TBitmap picture;
  picture.NewStore(width, height, 24, {}, {});
  picture.SaveToFile(name);
}

TEST(LayoutsTest, SizesThatDoNotFitFailWithTheSizeAndTheShape) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> arguments;
    std::string message;
  };
  const auto faces = [](const std::map<std::string, std::pair<int, int>>& sizes) {
    return [sizes] {
      for (const char* face : kFaceNames) {
        const auto size = sizes.contains(face) ? sizes.at(face) : std::pair{16, 16};
        WritePicture(std::string("f_") + face + ".bmp", size.first, size.second);
      }
    };
  };
  // Five faces of 16 x 16 (BMP files, whatever the extension) and one file of these bytes.
  const auto facesWithOne = [](const char* odd, const char* extension,
                               std::vector<std::uint8_t> bytes) {
    return [odd, extension, bytes] {
      for (const char* face : kFaceNames) {
        const std::string name = std::string("f_") + face + extension;
        if (face == std::string(odd)) {
          WriteFileBytes(name, bytes);
        } else {
          WritePicture(name, 16, 16);
        }
      }
    };
  };
  const Case cases[] = {
      {"horizontal cross one column too wide",
       [] { WritePicture("c.bmp", 65, 48); },
       {"--layout", "hcross", "c.bmp"},
       "Cube picture of 65 x 48 pixels does not fit the layout hcross (4 x 3 square faces)"},
      {"vertical cross given a horizontal cross",
       [] { WritePicture("c.bmp", 64, 48); },
       {"--layout", "vcross", "c.bmp"},
       "Cube picture of 64 x 48 pixels does not fit the layout vcross (3 x 4 square faces)"},
      {"strip of six given two rows",
       [] { WritePicture("c.bmp", 96, 32); },
       {"--layout", "6x1", "c.bmp"},
       "Cube picture of 96 x 32 pixels does not fit the layout 6x1 (6 x 1 square faces)"},
      {"column of six",
       [] { WritePicture("c.bmp", 16, 95); },
       {"--layout", "1x6", "c.bmp"},
       "Cube picture of 16 x 95 pixels does not fit the layout 1x6 (1 x 6 square faces)"},
      {"three by two",
       [] { WritePicture("c.bmp", 48, 33); },
       {"--layout", "3x2", "c.bmp"},
       "Cube picture of 48 x 33 pixels does not fit the layout 3x2 (3 x 2 square faces)"},
      {"a face not square",
       faces({{"top", {16, 15}}}),
       {"--layout", "faces", "f_{face}.bmp"},
       "Face picture f_top.bmp is 16 x 15 pixels, not square (--fit resamples the faces to one "
       "size)"},
      {"two faces of different sizes",
       faces({{"back", {17, 17}}}),
       {"--layout", "faces", "f_{face}.bmp"},
       "Face pictures f_right.bmp (16 x 16) and f_back.bmp (17 x 17) differ in size (--fit "
       "resamples the faces to one size)"},
      {"the first face not square",
       faces({{"right", {20, 16}}, {"back", {17, 17}}}),
       {"--layout", "faces", "f_{face}.bmp"},
       "Face picture f_right.bmp is 20 x 16 pixels, not square (--fit resamples the faces to one "
       "size)"},
      {"one row in the window layout, faces of nothing",
       [] { WritePicture("c.bmp", 5, 1); },
       {"c.bmp"},
       "Cube picture of 5 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
      {"one row, bilinear",
       [] { WritePicture("c.bmp", 5, 1); },
       {"--filter", "bilinear", "c.bmp"},
       "Cube picture of 5 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
      {"one row, area",
       [] { WritePicture("c.bmp", 5, 1); },
       {"--filter", "area", "c.bmp"},
       "Cube picture of 5 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
      {"a missing face file",
       [] {
         for (const char* face : {"right", "left", "top", "front", "back"}) {
           WritePicture(std::string("f_") + face + ".bmp", 16, 16);
         }
       },
       {"--layout", "faces", "f_{face}.bmp"},
       "Cannot open file f_bottom.bmp: No such file or directory"},
      {"a face file that is no bitmap",
       facesWithOne("bottom", ".bmp", std::vector<std::uint8_t>(40, 'x')),
       {"--layout", "faces", "f_{face}.bmp"},
       "f_bottom.bmp: Bitmap image is not valid"},
      {"the first face file cut short in its header",
       facesWithOne("right", ".bmp", {'B', 'M', 0, 0}),
       {"--layout", "faces", "f_{face}.bmp"},
       "f_right.bmp: Stream read error"},
      {"a face file of no format",
       facesWithOne("back", ".gif", {'G', 'I', 'F'}),
       {"--layout", "faces", "f_{face}.gif"},
       "f_back.gif: Unknown picture file extension (.gif)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    row.write();
    WriteFileBytes("sphere.bmp", {'o', 'l', 'd'});
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(RunConvertBy(row.arguments, out, err, road), kExitConversionFailed);
      EXPECT_EQ(err.str(), "cubesphere-convert: " + row.message + "\n");
      EXPECT_EQ(ReadFileBytes("sphere.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
  }
}

TEST(LayoutsTest, SixFilesNeedAPattern) {
  TempFolder folder;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunConvert({"--layout", "faces", "sky.bmp"}, out, err), kExitUsage);
  EXPECT_TRUE(err.str().starts_with(
      "cubesphere-convert: cube picture 'sky.bmp' must hold {face} for the layout faces\n"))
      << err.str();
}

// The same pictures as PNG files (written by our encoder, with every row filter) read as their
// BMP files do, on both roads.
TEST(LayoutsTest, PngPicturesGiveTheirBmpsPanorama) {
  TempFolder folder;
  const int p = 40;
  for (const Layout& layout : {kLayouts[0], kLayouts[1], kLayouts[6]}) {
    SCOPED_TRACE(layout.name);
    WriteLayout(layout, p, DistinctColour);
    const Outcome expected = Convert(ArgumentsFor(layout, "256x128"), TConvertRoad::Ordinary);
    ASSERT_EQ(expected.exitCode, kExitSuccess) << expected.err;
    std::vector<std::string> names = {"cube"};
    if (layout.columns == 0) {
      names.clear();
      for (const char* face : kFaceNames) names.push_back(std::string("face_") + face);
    }
    for (const std::string& name : names) {
      TBitmap picture;
      TFileStream file(name + ".bmp");
      picture.LoadFromStream(file);
      const std::vector<std::uint8_t> png = EncodePng(picture);
      WriteFileBytes(name + ".png", png);
      std::filesystem::remove(name + ".bmp");
    }
    std::vector<std::string> arguments = ArgumentsFor(layout, "256x128");
    arguments.back().replace(arguments.back().size() - 3, 3, "png");
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      const Outcome got = Convert(arguments, road);
      ASSERT_EQ(got.exitCode, kExitSuccess) << got.err;
      EXPECT_TRUE(got.output == expected.output);
    }
  }
}

}  // namespace
