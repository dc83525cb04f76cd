// Cube pictures as other programs write them: each face convention rendered here from its own
// source's geometry, turned, mirrored and reordered cells against plain ones, the layout taken
// from the picture's shape, and face files made one size by --fit.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DecodedPicture.h"
#include "FitFaces.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "projection/CubeLayout.h"
#include "projection/LayoutPictures.h"
#include "projection/SphereToCube.h"

namespace {

struct Outcome {
  int exitCode;
  std::string err;
  std::vector<std::uint8_t> output;
};

// Runs the converter, writing `output` (removed first), on the road given.
Outcome Convert(std::vector<std::string> arguments, const std::string& output = "pano.bmp",
                TConvertRoad road = TConvertRoad::Streaming) {
  std::filesystem::remove(output);
  arguments.insert(arguments.begin(), {"-o", output});
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome{};
  outcome.exitCode = RunConvertBy(arguments, out, err, road);
  outcome.err = err.str();
  outcome.output = ReadFileBytes(output);
  return outcome;
}

// A picture as colours (0x00BBGGRR), the top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<TColor> colours;

  TColor& At(int x, int y) { return colours[static_cast<std::size_t>(y) * width + x]; }
  TColor At(int x, int y) const { return colours[static_cast<std::size_t>(y) * width + x]; }
};

Picture Read(const std::string& fileName) {
  const DecodedPicture decoded = DecodePicture(fileName);
  Picture picture{decoded.width, decoded.height, {}};
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) picture.colours.push_back(decoded.Colour(x, y));
  }
  return picture;
}

void ToBitmap(const Picture& picture, TBitmap& bitmap) {
  bitmap.NewStore(picture.width, picture.height, 24, {}, {});
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) bitmap.SetPixels(x, y, picture.At(x, y));
  }
}

void Write(const Picture& picture, const std::string& fileName) {
  TBitmap bitmap;
  ToBitmap(picture, bitmap);
  bitmap.SaveToFile(fileName);
}

// Two pictures' agreement in dB.
double Agreement(const std::string& first, const std::string& second) {
  TBitmap firstBitmap;
  TBitmap secondBitmap;
  ToBitmap(Read(first), firstBitmap);
  ToBitmap(Read(second), secondBitmap);
  return PeakSignalToNoise(firstBitmap, secondBitmap);
}

// The p x p square at (left, top) mirrored ('h' left to right, 'v' top to bottom, 0 not), then
// turned `turns` quarter turns clockwise, moving the pixels themselves.
void MirrorAndTurn(Picture& picture, int left, int top, int p, char flip, int turns) {
  Picture square{p, p, std::vector<TColor>(static_cast<std::size_t>(p) * p)};
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) {
      const int fromX = flip == 'h' ? p - 1 - x : x;
      const int fromY = flip == 'v' ? p - 1 - y : y;
      square.At(x, y) = picture.At(left + fromX, top + fromY);
    }
  }
  for (int turn = 0; turn < ((turns % 4) + 4) % 4; ++turn) {
    Picture turned = square;
    // A clockwise turn takes pixel (x, y) to (p - 1 - y, x).
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) turned.At(p - 1 - y, x) = square.At(x, y);
    }
    square = turned;
  }
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) picture.At(left + x, top + y) = square.At(x, y);
  }
}

// A direction's colour: each channel one axis, so that any turned, mirrored or misplaced face
// shows.
SceneColour Sky(const TDirection& unit) {
  return AxesScene(unit);
}

TColor SkyColour(TDirection direction) {
  const SceneColour colour = Sky(UnitDirection(direction));
  return TColor{SceneChannel(colour.red)} | TColor{SceneChannel(colour.green)} << 8 |
         TColor{SceneChannel(colour.blue)} << 16;
}

// Writes a face file of side p, its pixel at a, b (the pixel centre across and down, each from
// -1 to 1) looking along direction(a, b).
void WriteFaceFile(const std::string& fileName, int p,
                   const std::function<TDirection(double, double)>& direction) {
  Picture face{p, p, std::vector<TColor>(static_cast<std::size_t>(p) * p)};
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) {
      face.At(x, y) = SkyColour(direction(2 * (x + 0.5) / p - 1, 2 * (y + 0.5) / p - 1));
    }
  }
  Write(face, fileName);
}

// The panorama's agreement with the sky rendered directly, in dB.
double AgreementWithTheSky(const std::string& panoramaFile) {
  const Picture panorama = Read(panoramaFile);
  TBitmap made;
  ToBitmap(panorama, made);
  TBitmap sky;
  RenderScenePanorama(Sky, panorama.width, panorama.height, sky);
  return PeakSignalToNoise(made, sky);
}

struct FaceFile {
  const char* name;
  // Where the file's pixel at a, b looks, in our frame: x right, y up, z front.
  std::function<TDirection(double, double)> direction;
};

// Quake's files as its renderer draws them, in its own frame (x, y, z; z up), each file's
// column s from -1 to 1 and its row t from 1 at the top to -1: rt (1, -s, t), lf (-1, s, t),
// bk (s, 1, t), ft (-s, -1, t), up (-t, -s, 1), dn (t, -s, -1). Its ft file is our front,
// looking along -y, with -x to its right and z up.
TDirection FromQuake(double x, double y, double z) {
  return {-x, z, -y};
}

std::vector<FaceFile> QuakeFiles() {
  return {
      {"sky_rt", [](double s, double b) { return FromQuake(1, -s, -b); }},
      {"sky_lf", [](double s, double b) { return FromQuake(-1, s, -b); }},
      {"sky_bk", [](double s, double b) { return FromQuake(s, 1, -b); }},
      {"sky_ft", [](double s, double b) { return FromQuake(-s, -1, -b); }},
      {"sky_up", [](double s, double b) { return FromQuake(b, -s, 1); }},
      {"sky_dn", [](double s, double b) { return FromQuake(-b, -s, -1); }},
  };
}

// The OpenGL cube-map table: the face of the largest component ma, sc and tc across and down
// the face (the first row at tc = -1): +X (-rz, -ry), -X (rz, -ry), +Y (rx, rz), -Y (rx, -rz),
// +Z (rx, -ry), -Z (-rx, -ry); with +X right, +Y up and +Z front.
std::vector<FaceFile> OpenGLFiles() {
  return {
      {"sky_px",
       [](double sc, double tc) {
         return TDirection{1, -tc, -sc};
       }},
      {"sky_nx",
       [](double sc, double tc) {
         return TDirection{-1, -tc, sc};
       }},
      {"sky_posy",
       [](double sc, double tc) {
         return TDirection{sc, 1, tc};
       }},
      {"sky_-y",
       [](double sc, double tc) {
         return TDirection{sc, -1, -tc};
       }},
      {"sky_pz",
       [](double sc, double tc) {
         return TDirection{sc, -tc, 1};
       }},
      {"sky_negz",
       [](double sc, double tc) {
         return TDirection{-sc, -tc, -1};
       }},
  };
}

// Our own net, named in words and capitalised as lugaru-data's sets are: each face the view
// from inside, the side faces upright, top with front along its lower edge, bottom with front
// along its upper edge.
std::vector<FaceFile> WordFiles() {
  return {
      {"sky_Right",
       [](double s, double t) {
         return TDirection{1, -t, -s};
       }},
      {"sky_Left",
       [](double s, double t) {
         return TDirection{-1, -t, s};
       }},
      {"sky_Up",
       [](double s, double t) {
         return TDirection{s, 1, t};
       }},
      {"sky_Down",
       [](double s, double t) {
         return TDirection{s, -1, -t};
       }},
      {"sky_Front",
       [](double s, double t) {
         return TDirection{s, -t, 1};
       }},
      {"sky_Back",
       [](double s, double t) {
         return TDirection{-s, -t, -1};
       }},
  };
}

TEST(FaceFilesTest, EachConventionsFilesGiveTheSky) {
  struct Row {
    const char* name;
    std::vector<FaceFile> files;
    std::vector<std::string> options;
  };
  const std::vector<Row> rows = {
      {"quake", QuakeFiles(), {"--convention", "quake"}},
      {"opengl, the names in three spellings", OpenGLFiles(), {"--convention", "OpenGL"}},
      {"our net in words, capitalised", WordFiles(), {}},
  };
  constexpr int p = 32;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    for (const FaceFile& file : row.files) {
      WriteFaceFile(std::string(file.name) + ".bmp", p, file.direction);
    }
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"--layout", "faces", "--filter", "bilinear", "--size",
                                       "128x64", "sky_{face}.bmp"});
    const Outcome outcome = Convert(arguments);
    ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
    EXPECT_GT(AgreementWithTheSky("pano.bmp"), 45.0);
  }
}

// The same check fails where a convention's turns are undone: the test tells a right mapping
// from a wrong one.
TEST(FaceFilesTest, QuakesFilesReadUnturnedDoNotGiveTheSky) {
  TempFolder folder;
  for (const FaceFile& file : QuakeFiles()) {
    WriteFaceFile(std::string(file.name) + ".bmp", 32, file.direction);
  }
  const Outcome outcome =
      Convert({"--convention", "quake", "--face-turn", "top=1", "--face-turn", "bottom=3",
               "--layout", "faces", "--filter", "bilinear", "--size", "128x64", "sky_{face}.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  EXPECT_LT(AgreementWithTheSky("pano.bmp"), 25.0);
}

// A cube picture, made by the converter from a smooth panorama.
void WriteCube(const std::string& layout, int p, const std::string& fileName) {
  TBitmap panorama;
  RenderScenePanorama(SmoothScene, 8 * p, 4 * p, panorama);
  panorama.SaveToFile("scene.bmp");
  const Outcome made = Convert({"--to-cube", "--layout", layout, "--face-size", std::to_string(p),
                                "--filter", "bilinear", "scene.bmp"},
                               fileName);
  ASSERT_EQ(made.exitCode, kExitSuccess) << made.err;
}

// How a set holds its faces: each face mirrored, then turned, as the options say.
struct Held {
  TCubeFace face;
  char flip;
  int turns;
};

const std::vector<Held> kHeld = {{TCubeFace::Top, 0, 1},     {TCubeFace::Front, 'h', 0},
                                 {TCubeFace::Back, 'v', 3},  {TCubeFace::Left, 0, 2},
                                 {TCubeFace::Right, 'h', 1}, {TCubeFace::Bottom, 'v', 0}};

std::vector<std::string> HeldOptions() {
  std::vector<std::string> options;
  for (const Held& held : kHeld) {
    const std::string face(FaceName(held.face));
    if (held.flip != 0) options.insert(options.end(), {"--face-flip", face + "=" + held.flip});
    if (held.turns != 0) {
      options.insert(options.end(), {"--face-turn", face + "=" + std::to_string(held.turns)});
    }
  }
  return options;
}

// The cells of a layout's picture (or six files) turned and mirrored as kHeld says, by moving
// their pixels.
void HoldAsKHeldSays(const TCubeLayout& layout, int p, const std::string& pattern) {
  for (const Held& held : kHeld) {
    const TLayoutCell& cell = layout.Cell(held.face);
    const bool separate = layout.SeparateFiles();
    const std::string name = separate ? FaceFileName(pattern, held.face) : pattern;
    Picture picture = Read(name);
    MirrorAndTurn(picture, separate ? 0 : cell.column * p, separate ? 0 : cell.row * p, p,
                  held.flip, held.turns);
    Write(picture, name);
  }
}

// With --to-cube the options write the cells so held; read back with the same options, they
// give the plain picture's panorama, byte for byte, in every layout, filter and road.
TEST(FaceFilesTest, TurnedAndMirroredCellsGiveTheUnturnedPanorama) {
  constexpr int p = 24;
  for (const TCubeLayout& layout : CubeLayouts()) {
    const std::string name(layout.name);
    SCOPED_TRACE(name);
    const bool separate = layout.SeparateFiles();
    const std::string plain = separate ? "plain_{face}.bmp" : "plain.bmp";
    const std::string held = separate ? "held_{face}.bmp" : "held.bmp";
    TempFolder folder;
    WriteCube(name, p, plain);
    std::vector<std::string> toHeld = {"--to-cube",       "--layout", name,      "--face-size",
                                       std::to_string(p), "--filter", "bilinear"};
    const std::vector<std::string> options = HeldOptions();
    toHeld.insert(toHeld.end(), options.begin(), options.end());
    toHeld.push_back("scene.bmp");
    const Outcome written = Convert(toHeld, held);
    ASSERT_EQ(written.exitCode, kExitSuccess) << written.err;
    if (!separate) {
      std::filesystem::copy_file(plain, "expected.bmp");
      HoldAsKHeldSays(layout, p, "expected.bmp");
      EXPECT_EQ(Read(held).colours, Read("expected.bmp").colours);
    } else {
      for (const TCubeFace face : kFacesInNameOrder) {
        std::filesystem::copy_file(FaceFileName(plain, face),
                                   FaceFileName("expected_{face}.bmp", face));
      }
      HoldAsKHeldSays(layout, p, "expected_{face}.bmp");
      for (const TCubeFace face : kFacesInNameOrder) {
        EXPECT_EQ(Read(FaceFileName(held, face)).colours,
                  Read(FaceFileName("expected_{face}.bmp", face)).colours)
            << FaceName(face);
      }
    }
    // nearest into 512 x 128 is the window program's road for 5x2.
    for (const auto& [filter, size] :
         std::vector<std::pair<const char*, const char*>>{{"nearest", "96x48"},
                                                          {"nearest", "512x128"},
                                                          {"bilinear", "96x48"},
                                                          {"area", "96x48"}}) {
      for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
        SCOPED_TRACE(std::string(filter) + " " + size +
                     (road == TConvertRoad::Streaming ? ", streaming" : ", ordinary"));
        const std::vector<std::string> common = {"--layout", name,     "--filter",
                                                 filter,     "--size", size};
        std::vector<std::string> plainArguments = common;
        plainArguments.push_back(plain);
        std::vector<std::string> heldArguments = common;
        heldArguments.insert(heldArguments.end(), options.begin(), options.end());
        heldArguments.push_back(held);
        const Outcome fromPlain = Convert(plainArguments, "from-plain.bmp", road);
        const Outcome fromHeld = Convert(heldArguments, "from-held.bmp", road);
        ASSERT_EQ(fromPlain.exitCode, kExitSuccess) << fromPlain.err;
        ASSERT_EQ(fromHeld.exitCode, kExitSuccess) << fromHeld.err;
        EXPECT_TRUE(fromHeld.output == fromPlain.output) << "the panoramas differ";
      }
    }
  }
}

// ffmpeg's reading of a Quake sky as a strip rt, lf, up, dn, ft, bk (its in_forder=lrudfb):
// the same faces, the same panorama as the six files.
TEST(FaceFilesTest, AStripInAnotherOrderGivesTheFilesPanorama) {
  constexpr int p = 16;
  TempFolder folder;
  const std::vector<FaceFile> files = QuakeFiles();
  for (const FaceFile& file : files) {
    WriteFaceFile(std::string(file.name) + ".bmp", p, file.direction);
  }
  const Outcome fromFiles =
      Convert({"--convention", "quake", "--layout", "faces", "--size", "96x48", "sky_{face}.bmp"});
  ASSERT_EQ(fromFiles.exitCode, kExitSuccess) << fromFiles.err;
  struct Row {
    const char* layout;
    int columns;
  };
  for (const Row& row : {Row{"6x1", 6}, Row{"3x2", 3}, Row{"1x6", 1}}) {
    SCOPED_TRACE(row.layout);
    Picture strip{row.columns * p, 6 / row.columns * p, {}};
    strip.colours.resize(static_cast<std::size_t>(strip.width) * strip.height);
    // rt, lf, up, dn, ft, bk, in reading order.
    const std::array<const char*, 6> order = {"sky_rt", "sky_lf", "sky_up",
                                              "sky_dn", "sky_ft", "sky_bk"};
    for (int cell = 0; cell < 6; ++cell) {
      const Picture face = Read(std::string(order[static_cast<std::size_t>(cell)]) + ".bmp");
      for (int y = 0; y < p; ++y) {
        for (int x = 0; x < p; ++x) {
          strip.At(cell % row.columns * p + x, cell / row.columns * p + y) = face.At(x, y);
        }
      }
    }
    Write(strip, "strip.bmp");
    const Outcome fromStrip = Convert({"--convention", "quake", "--face-order", "lrudfb", "--size",
                                       "96x48", "--layout", row.layout, "strip.bmp"});
    ASSERT_EQ(fromStrip.exitCode, kExitSuccess) << fromStrip.err;
    EXPECT_TRUE(fromStrip.output == fromFiles.output) << "the panoramas differ";
  }
}

TEST(FaceFilesTest, TheLayoutComesFromThePicturesShape) {
  struct Row {
    const char* name;
    // The layout the picture is made in, and its size; empty: a picture of no layout's shape.
    const char* layout;
    int width;
    int height;
    const char* verbose;
  };
  const std::vector<Row> rows = {
      {"5:2", "5x2", 80, 32, "read in the layout 5x2 (80 x 32 pixels, the layout of its shape)"},
      {"4:3", "hcross", 64, 48,
       "read in the layout hcross (64 x 48 pixels, the layout of its shape)"},
      {"3:4", "vcross", 48, 64,
       "read in the layout vcross (48 x 64 pixels, the layout of its shape)"},
      {"6:1", "6x1", 96, 16, "read in the layout 6x1 (96 x 16 pixels, the layout of its shape)"},
      {"1:6", "1x6", 16, 96, "read in the layout 1x6 (16 x 96 pixels, the layout of its shape)"},
      {"3:2", "3x2", 48, 32, "read in the layout 3x2 (48 x 32 pixels, the layout of its shape)"},
      {"no layout's shape", "", 90, 32,
       "read in the layout 5x2 (90 x 32 pixels, of no layout's shape)"},
      {"5x2 with an extra row", "", 80, 33,
       "read in the layout 5x2 (80 x 33 pixels, of no layout's shape)"},
  };
  const std::string warning =
      "cubesphere-convert: warning: the cube picture's {size} pixels have none of the layouts' "
      "shapes (5:2 5x2, 4:3 hcross, 3:4 vcross, 6:1 6x1, 1:6 1x6, 3:2 3x2); read as 5x2\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const bool shaped = *row.layout != '\0';
    if (shaped) {
      WriteCube(row.layout, 16, "cube.bmp");
    } else {
      TBitmap picture;
      RenderScenePanorama(SmoothScene, row.width, row.height, picture);
      picture.SaveToFile("cube.bmp");
    }
    ASSERT_EQ(Read("cube.bmp").width, row.width);
    ASSERT_EQ(Read("cube.bmp").height, row.height);
    const std::string named = shaped ? row.layout : "5x2";
    for (const char* filter : {"nearest", "bilinear"}) {
      SCOPED_TRACE(filter);
      const Outcome byName =
          Convert({"--layout", named, "--filter", filter, "cube.bmp"}, "by-name.bmp");
      const Outcome byShape = Convert({"--verbose", "--filter", filter, "cube.bmp"});
      ASSERT_EQ(byShape.exitCode, kExitSuccess) << byShape.err;
      EXPECT_TRUE(byShape.output == byName.output) << "the panoramas differ";
      EXPECT_EQ(byName.err, "");
      std::string expected = "cubesphere-convert: " + std::string(row.verbose) + "\n";
      if (!shaped) {
        std::string line = warning;
        line.replace(line.find("{size}"), 6,
                     std::to_string(row.width) + " x " + std::to_string(row.height));
        expected = line + expected;
      }
      EXPECT_EQ(byShape.err, expected);
      // Without --verbose only the warning is left.
      const Outcome quiet = Convert({"--filter", filter, "cube.bmp"});
      EXPECT_EQ(quiet.err, shaped ? "" : expected.substr(0, expected.find('\n') + 1));
    }
  }
}

// Face pixels doubled, each one a 2 x 2 block.
void WriteDoubled(const std::string& from, const std::string& to) {
  const Picture face = Read(from);
  Picture doubled{2 * face.width, 2 * face.height, {}};
  doubled.colours.resize(static_cast<std::size_t>(doubled.width) * doubled.height);
  for (int y = 0; y < doubled.height; ++y) {
    for (int x = 0; x < doubled.width; ++x) doubled.At(x, y) = face.At(x / 2, y / 2);
  }
  Write(doubled, to);
}

// The area filter makes a doubled face its own again and doubles a face exactly, so that
// fitted sets give the panorama of sets made the same size by hand, byte for byte.
TEST(FaceFilesTest, FitMakesTheFacesOneSize) {
  constexpr int p = 16;
  TempFolder folder;
  WriteCube("faces", p, "f_{face}.bmp");
  for (const TCubeFace face : kFacesInNameOrder) {
    WriteDoubled(FaceFileName("f_{face}.bmp", face), FaceFileName("double_{face}.bmp", face));
    std::filesystem::copy_file(FaceFileName("f_{face}.bmp", face),
                               FaceFileName("mixed_{face}.bmp", face));
  }
  // One face twice the others' size.
  std::filesystem::copy_file("double_front.bmp", "mixed_front.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* filter : {"nearest", "bilinear"}) {
    SCOPED_TRACE(filter);
    const std::vector<std::string> common = {"--layout", "faces",  "--filter",
                                             filter,     "--size", "96x48"};
    const auto run = [&](std::vector<std::string> more) {
      more.insert(more.begin(), common.begin(), common.end());
      return Convert(more);
    };
    const Outcome refused = run({"mixed_{face}.bmp"});
    EXPECT_EQ(refused.exitCode, kExitConversionFailed);
    EXPECT_NE(refused.err.find("(--fit resamples the faces to one size)"), std::string::npos)
        << refused.err;
    const Outcome small = run({"f_{face}.bmp"});
    const Outcome large = run({"double_{face}.bmp"});
    const Outcome fittedSmall = run({"--fit", "--face-size", "16", "mixed_{face}.bmp"});
    const Outcome fittedLarge = run({"--fit", "mixed_{face}.bmp"});
    ASSERT_EQ(fittedSmall.exitCode, kExitSuccess) << fittedSmall.err;
    ASSERT_EQ(fittedLarge.exitCode, kExitSuccess) << fittedLarge.err;
    EXPECT_TRUE(fittedSmall.output == small.output) << "made smaller, the panoramas differ";
    EXPECT_TRUE(fittedLarge.output == large.output) << "made larger, the panoramas differ";
  }
  // A face a row short, as OpenArena's 512 x 511 faces are: fitted, the panorama stays close
  // to the square set's.
  const std::vector<std::string> bilinear = {"--layout", "faces", "--filter",    "bilinear",
                                             "--size",   "96x48", "f_{face}.bmp"};
  ASSERT_EQ(Convert(bilinear, "square.bmp").exitCode, kExitSuccess);
  Picture shortFace = Read("f_top.bmp");
  shortFace.height -= 1;
  shortFace.colours.resize(static_cast<std::size_t>(shortFace.width) * shortFace.height);
  Write(shortFace, "f_top.bmp");
  std::vector<std::string> fitArguments = bilinear;
  fitArguments.insert(fitArguments.begin(), "--fit");
  const Outcome fitted = Convert(fitArguments);
  ASSERT_EQ(fitted.exitCode, kExitSuccess) << fitted.err;
  EXPECT_GT(Agreement("pano.bmp", "square.bmp"), 30.0);
  EXPECT_LT(Agreement("pano.bmp", "square.bmp"), 1e9) << "the short face was not resampled";
}

TEST(FaceFilesTest, TheAreaFilterWeighsThePixelsThatAFootprintCuts) {
  // 3 x 1 pixels into 2 x 2: each output pixel covers one and a half source pixels across.
  TBitmap from;
  from.NewStore(3, 1, 24, {}, {});
  from.SetPixels(0, 0, 0x000000);
  from.SetPixels(1, 0, 0x5A5A5A);
  from.SetPixels(2, 0, 0xB4B4B4);
  TBitmap fitted;
  ResampleByArea(from, 2, fitted);
  ASSERT_EQ(fitted.Width(), 2);
  ASSERT_EQ(fitted.Height(), 2);
  for (int y = 0; y < 2; ++y) {
    // (0 + 90 / 2) / 1.5 and (90 / 2 + 180) / 1.5.
    EXPECT_EQ(fitted.Pixels(0, y), TColor{0x1E1E1E});
    EXPECT_EQ(fitted.Pixels(1, y), TColor{0x969696});
  }
}

}  // namespace
