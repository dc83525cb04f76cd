#pragma once

// The converter's command line: every option, its value and its help line, parsed once, in
// order, by one parser. An option's value is the next argument whatever it looks like
// (`-o --version` writes the file `--version`), and every argument after `--` is a cube
// picture (`-- --help` converts the file `--help`).

#include <optional>
#include <string>
#include <vector>

#include "FaceFiles.h"
#include "pictures/DeepPicture.h"
#include "pictures/PngEncoder.h"
#include "projection/CubeLayout.h"
#include "projection/Panorama.h"

struct TConvertOptions {
  int width = 512;
  int height = 128;
  // --size was given: a stream's panorama is otherwise four faces by two.
  bool sizeGiven = false;
  // Empty: sphere.bmp in the cube picture's folder. For several inputs a template holding
  // {dir}, {name} or {ext}.
  std::string output;
  // The output's format as --format names it (bmp, png, jpeg, y4m), whatever the output's name;
  // empty: the name's extension.
  std::string format;
  // JPEG output only.
  int quality = 90;
  // PNG output only: libdeflate's level, kPngLowestLevel to kPngHighestLevel.
  int pngLevel = kPngDefaultLevel;
  // The compression of an output whose format names its compressions (EXR, TIFF), by its name
  // there; empty: the format's default.
  std::string compression;
  // Tiles of this side for an output whose format writes them (EXR); 0: scan lines.
  int tileSize = 0;
  // The cube pictures, in the order given (with toCube, the panoramas).
  std::vector<std::string> cubes;
  // The other way round: a panorama into a cube picture.
  bool toCube = false;
  // The side of a face with toCube (0: the panorama's width / 4), or of every face with fit.
  int faceSize = 0;
  // The layout named, as faceFiles makes it hold its faces.
  TCubeLayout layout = WindowLayout();
  // The layout of a cube picture taken from its shape (the default; never with toCube).
  bool autoLayout = true;
  // --layout eac: the equi-angular cube map, which no shape selects (`layout` then stays as it
  // was and is not read).
  bool eac = false;
  // How the files or cells hold their faces: convention, turns, mirrors and order.
  TFaceFiles faceFiles;
  // Six face files not all square and of one size are resampled to faceSize, or to the
  // largest one's size.
  bool fit = false;
  // Each conversion names the layout it read the cube picture in, on standard error.
  bool verbose = false;
  // nearest, and with toCube bilinear, unless one is given.
  TSampleFilter filter = TSampleFilter::Nearest;
  // The sphere turned as ffmpeg's v360 turns it (--yaw, --pitch, --roll), in both directions.
  TSphereTurn turn;
  // The part of the whole panorama that the panorama picture is (--pano-area): the panorama
  // made, or with toCube the panorama read (where not given, as its GPano metadata says).
  TPanoramaArea panoramaArea;
  // Conversions at once for several inputs; 0: as many as there are cores.
  unsigned jobs = 0;
  // No progress line and no summary.
  bool quiet = false;
  // A picture whose file ends early fails, where it is otherwise read as far as it goes, with a
  // warning.
  bool strict = false;
  // 0: every core.
  int threads = 0;
  // The depth of the samples written (--depth); none: the input's, as the output holds it.
  std::optional<TSampleDepth> depth;
  // 8- and 16-bit input filtered in linear light: decoded by the sRGB curve, filtered, encoded.
  bool linear = false;
};

// A command line that asks for nothing this program does; the reason is printed, and where to
// read the usage.
struct TUsageError {
  std::string reason;
};

enum class TRequest { Convert, Help, Version };

// Parses the arguments after the program name into `options`. Throws TUsageError.
TRequest ParseArguments(const std::vector<std::string>& arguments, TConvertOptions& options);

// The usage and the help lines of every option.
std::string UsageText();

// An option as the help lists it: its name ("--size", "-o") and the name of its value ("WxH"),
// empty for an option that takes none.
struct TListedOption {
  std::string name;
  std::string valueName;
};
// Every option, in the order of the help.
std::vector<TListedOption> ListedOptions();
