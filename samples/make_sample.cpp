// Draws the sample: an outdoor scene rendered as a longitude/latitude panorama (a sky with a
// sun, hills on the horizon, a grid on the ground, signs at north, east, south and west, rings
// straight up and straight down with their signs), then turned into the cube picture of two
// rows of five cells by the converter itself (`--to-cube --filter area`). North is the front
// face. The signs are lettered by the small font below, upright as seen from inside.
//
//   make_sample CUBE.jpg|CUBE.bmp [faceSize [PANORAMA.bmp|.png|.jpg]]
//
// The panorama is rendered at twice the faces' resolution (8 * faceSize x 4 * faceSize), each
// pixel the mean of 3 x 3 samples, and kept as PANORAMA when one is named.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "Font5x7.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/FileWriter.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PngEncoder.h"
#include "projection/Panorama.h"

namespace {

constexpr double kPi = std::numbers::pi;

double Radians(double degrees) {
  return degrees * kPi / 180;
}

struct Vector {
  double x = 0;
  double y = 0;
  double z = 0;
};

Vector operator+(Vector a, Vector b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vector operator*(double factor, Vector a) {
  return {factor * a.x, factor * a.y, factor * a.z};
}
double Dot(Vector a, Vector b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector Cross(Vector a, Vector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector Unit(Vector a) {
  return (1 / std::sqrt(Dot(a, a))) * a;
}

// Colours as red, green, blue from 0 to 255.
using Colour = Vector;

Colour Mix(Colour a, Colour b, double share) {
  return ((1 - share) * a) + (share * b);
}

Vector DirectionAt(double longitudeDegrees, double latitudeDegrees) {
  const TDirection direction =
      DirectionOfLongitudeLatitude(Radians(longitudeDegrees), Radians(latitudeDegrees));
  return {direction.x, direction.y, direction.z};
}

// Font cells of board around the text and between letters.
constexpr int kMargin = 2;
constexpr int kSpacing = 1;

// A sign facing the viewer, centred on a direction, lettered upright as seen from inside.
struct Sign {
  std::string_view text;
  Vector centre;
  Colour board;
  Colour ink;
};

// A font cell's size in the plane of the sign (which touches the unit sphere).
constexpr double kCell = 0.03;

// The sign's colour in the direction, if the direction meets the sign.
bool SignColour(const Sign& sign, Vector direction, Colour& colour) {
  const double along = Dot(direction, sign.centre);
  if (along <= 0) return false;
  const Vector right = Unit(Cross({0, 1, 0}, sign.centre));
  const Vector up = Cross(sign.centre, right);
  // The direction's point on the plane that touches the sphere at the sign's centre.
  const double x = Dot(direction, right) / along / kCell;
  const double y = -Dot(direction, up) / along / kCell;
  const int letters = static_cast<int>(sign.text.size());
  const double width = letters * kGlyphWidth + (letters - 1) * kSpacing + 2 * kMargin;
  const double height = kGlyphHeight + 2 * kMargin;
  const double column = x + width / 2;
  const double row = y + height / 2;
  if (column < 0 || column >= width || row < 0 || row >= height) return false;
  constexpr double kBorder = 0.5;
  if (column < kBorder || column >= width - kBorder || row < kBorder || row >= height - kBorder) {
    colour = sign.ink;
    return true;
  }
  colour = sign.board;
  const int textColumn = static_cast<int>(std::floor(column)) - kMargin;
  const int textRow = static_cast<int>(std::floor(row)) - kMargin;
  if (textColumn < 0 || textRow < 0 || textRow >= kGlyphHeight) return true;
  const int letter = textColumn / (kGlyphWidth + kSpacing);
  const int inLetter = textColumn % (kGlyphWidth + kSpacing);
  if (letter < letters && inLetter < kGlyphWidth &&
      GlyphCellSet(sign.text[static_cast<std::size_t>(letter)], inLetter, textRow)) {
    colour = sign.ink;
  }
  return true;
}

constexpr double kSignLatitude = 12;
constexpr double kEyeHeight = 1.6;
constexpr double kPostDistance = 6;
constexpr double kRingLatitude = 80;

const std::array<Sign, 6> kSigns = {{
    {"N", DirectionAt(0, kSignLatitude), {245, 240, 225}, {190, 30, 30}},
    {"E", DirectionAt(90, kSignLatitude), {245, 240, 225}, {30, 30, 30}},
    {"S", DirectionAt(180, kSignLatitude), {245, 240, 225}, {30, 30, 30}},
    {"W", DirectionAt(-90, kSignLatitude), {245, 240, 225}, {30, 30, 30}},
    {"UP", DirectionAt(0, 62), {250, 215, 60}, {30, 30, 30}},
    {"DOWN", DirectionAt(0, -62), {250, 215, 60}, {30, 30, 30}},
}};

const Vector kSun = DirectionAt(35, 32);

double HillHeight(double longitude) {
  return Radians(2.2 + 1.4 * std::sin(3 * longitude + 0.5) + 0.8 * std::sin(7 * longitude + 2) +
                 0.4 * std::sin(17 * longitude));
}

Colour SceneColour(Vector direction) {
  for (const Sign& sign : kSigns) {
    Colour colour;
    if (SignColour(sign, direction, colour)) return colour;
  }
  const double latitude = std::asin(std::clamp(direction.y, -1.0, 1.0));
  const double longitude = std::atan2(direction.x, direction.z);
  // Rings straight up and straight down.
  const double fromPole = kPi / 2 - std::abs(latitude);
  if (fromPole > Radians(90 - kRingLatitude - 1.5) && fromPole < Radians(90 - kRingLatitude)) {
    return {250, 215, 60};
  }
  // The posts under the four horizon signs, down to the ground.
  for (int post = 0; post < 4; ++post) {
    const double postLongitude = post * kPi / 2;
    double offset = std::remainder(longitude - postLongitude, 2 * kPi);
    const double groundLatitude = -std::atan(kEyeHeight / kPostDistance);
    if (std::abs(offset) < Radians(0.5) && latitude < Radians(kSignLatitude) &&
        latitude > groundLatitude) {
      return {95, 70, 45};
    }
  }
  if (latitude >= 0) {
    if (latitude < HillHeight(longitude)) return Mix({70, 105, 85}, {120, 140, 150}, 0.35);
    const double sunAngle = std::acos(std::clamp(Dot(direction, kSun), -1.0, 1.0));
    if (sunAngle < Radians(2.5)) return {255, 250, 225};
    const Colour sky = Mix({200, 222, 240}, {55, 105, 200}, std::pow(direction.y, 0.6));
    return Mix(sky, {255, 235, 170}, 0.6 * std::exp(-sunAngle / 0.12));
  }
  // The ground: a plane kEyeHeight below the eye, grass with a grid of lines every 2 m, fading
  // into haze with distance.
  const double distance = kEyeHeight / -direction.y;
  const double groundX = distance * direction.x;
  const double groundZ = distance * direction.z;
  const double reach = std::hypot(groundX, groundZ);
  const auto nearLine = [](double coordinate) {
    return std::abs(coordinate / 2 - std::round(coordinate / 2)) * 2 < 0.04;
  };
  Colour ground = {105, 145, 75};
  if (nearLine(groundX) || nearLine(groundZ)) {
    ground = Mix({235, 235, 220}, ground, std::clamp(reach / 40, 0.0, 1.0));
  }
  return Mix(ground, {185, 198, 200}, 1 - std::exp(-reach / 90));
}

void RenderPanorama(int width, int height, TBitmap& panorama) {
  constexpr int kSamples = 3;
  panorama.NewStore(width, height, 24, {}, {});
  for (int row = 0; row < height; ++row) {
    std::uint8_t* pixels = panorama.MutableScanLine(row);
    for (int column = 0; column < width; ++column) {
      Colour sum;
      for (int down = 0; down < kSamples; ++down) {
        for (int across = 0; across < kSamples; ++across) {
          const TDirection direction = DirectionOfPanoramaPoint(
              {column + (across + 0.5) / kSamples, row + (down + 0.5) / kSamples}, width, height);
          sum = sum + SceneColour({direction.x, direction.y, direction.z});
        }
      }
      const Colour mean = (1.0 / (kSamples * kSamples)) * sum;
      const auto channel = [](double value) {
        return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
      };
      pixels[3 * column] = channel(mean.z);
      pixels[3 * column + 1] = channel(mean.y);
      pixels[3 * column + 2] = channel(mean.x);
    }
  }
}

// BMP files through the program's own writer, PNG and JPEG (quality 90) files through its
// encoders.
void WritePicture(const TBitmap& bitmap, const std::string& fileName) {
  if (fileName.ends_with(".png")) {
    ReplaceFileContent(fileName, {EncodePng(bitmap)});
  } else if (fileName.ends_with(".jpg")) {
    ReplaceFileContent(fileName, {EncodeJpeg(bitmap, 90)});
  } else {
    bitmap.SaveToFile(fileName);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: make_sample CUBE.jpg|CUBE.bmp [faceSize [PANORAMA.bmp|.png|.jpg]]\n");
    return 2;
  }
  const std::string output = argv[1];
  const int faceSize = argc >= 3 ? std::atoi(argv[2]) : 128;
  if (faceSize < 16 || faceSize > 4096) {
    std::fprintf(stderr, "make_sample: faceSize must be 16 to 4096\n");
    return 2;
  }
  // The converter reads the panorama from a BMP file, exactly as it was rendered.
  std::string panoramaFile =
      (std::filesystem::temp_directory_path() / "make_sample-XXXXXX.bmp").string();
  const int descriptor = ::mkstemps(panoramaFile.data(), 4);
  if (descriptor < 0) {
    std::perror("make_sample: temporary file");
    return 1;
  }
  ::close(descriptor);
  try {
    TBitmap panorama;
    RenderPanorama(8 * faceSize, 4 * faceSize, panorama);
    if (argc == 4) WritePicture(panorama, argv[3]);
    panorama.SaveToFile(panoramaFile);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_sample: %s\n", failure.what());
    std::filesystem::remove(panoramaFile);
    return 1;
  }
  const int exitCode = RunConvert({"--to-cube", "--filter", "area", "--face-size",
                                   std::to_string(faceSize), "-o", output, panoramaFile},
                                  std::cout, std::cerr);
  std::filesystem::remove(panoramaFile);
  return exitCode;
}
