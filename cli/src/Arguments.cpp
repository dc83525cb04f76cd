/*
 * Turns the converter's command line into checked options, and gives the help text and the option
 * list from the same table. MakeParser binds each option either straight to TConvertOptions or,
 * where the value needs a check, to a text in TRawValues. ParseArguments runs that parser, answers
 * help and version first, then passes each text given to its own check and last tests how the
 * options go together. A wrong value or combination leaves as a TUsageError holding the message.
 * UsageText and ListedOptions build the parser too, but only walk through its options and parse
 * nothing.
 */
#include "Arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "Save.h"
#include "pictures/DeepFormats.h"
#include "projection/LayoutPictures.h"
#include "projection/Sampling.h"

namespace {

// The whole text must be one decimal number. from_chars skips no spaces and takes no plus sign,
// fails on an empty text and on a number too large for int, and `stop == end` refuses a tail as in
// "12px". Zero and negative numbers parse but fail the last test, and by then `value` has been
// overwritten, so a caller must not go on with it after false.
bool ParsePositive(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= 1;
}

// Splits at the first small x: "512x128" gives cross 3, width 512 and height 128. A second x, as
// in "1x2x3", stays in the height's text "2x3" and fails there, as does an empty side.
void ParseSize(const std::string& text, TConvertOptions& options) {
  const std::size_t cross = text.find('x');
  if (cross == std::string::npos ||
      !ParsePositive(std::string_view(text).substr(0, cross), options.width) ||
      !ParsePositive(std::string_view(text).substr(cross + 1), options.height)) {
    throw TUsageError{"invalid size '" + text + "' (expected WxH, each at least 1)"};
  }
  // Set only once both numbers have passed, so that later code can tell a size that was asked for
  // from the default one.
  options.sizeGiven = true;
}

// The lookup serves only as a test here; the options keep the name itself. The list of known names
// is put together from the format table only when the message needs it, so it follows the table.
void ParseFormat(const std::string& text, TConvertOptions& options) {
  if (!OutputFormatNamed(text)) {
    std::string names;
    for (const std::string& name : OutputFormatNames()) names += (names.empty() ? "" : ", ") + name;
    throw TUsageError{"unknown format '" + text + "' (expected one of " + names + ")"};
  }
  options.format = text;
}

// ParsePositive already refuses anything below 1, so only the upper end is left to test.
void ParseQuality(const std::string& text, TConvertOptions& options) {
  if (!ParsePositive(text, options.quality) || options.quality > 100) {
    throw TUsageError{"invalid quality '" + text + "' (expected 1 to 100)"};
  }
}

// Both ends come from the constants, and the message prints the same constants, so the range
// tested and the range told cannot part.
void ParsePngLevel(const std::string& text, TConvertOptions& options) {
  if (!ParsePositive(text, options.pngLevel) || options.pngLevel < kPngLowestLevel ||
      options.pngLevel > kPngHighestLevel) {
    throw TUsageError{"invalid PNG level '" + text + "' (expected " +
                      std::to_string(kPngLowestLevel) + " to " + std::to_string(kPngHighestLevel) +
                      ")"};
  }
}

// The upper end is kMaxWrittenTileSize, which the help line of --tile-size prints as well.
void ParseTileSize(const std::string& text, TConvertOptions& options) {
  if (!ParsePositive(text, options.tileSize) || options.tileSize > kMaxWrittenTileSize) {
    throw TUsageError{"invalid tile size '" + text + "' (expected 1 to " +
                      std::to_string(kMaxWrittenTileSize) + ")"};
  }
}

// No upper limit is set here beyond what an int holds.
void ParseFaceSize(const std::string& text, TConvertOptions& options) {
  if (!ParsePositive(text, options.faceSize)) {
    throw TUsageError{"invalid face size '" + text + "' (expected a whole number, at least 1)"};
  }
}

// "eac" and "auto" are settled before the table of layouts is asked. Each name leaves both flags
// in a definite state: "auto" clears eac, "eac" clears autoLayout, any other name clears both. For
// "eac" and "auto" `options.layout` keeps the value it had.
void ParseLayout(const std::string& text, TConvertOptions& options) {
  options.eac = text == "eac";
  if (text == "auto") {
    options.autoLayout = true;
    return;
  }
  options.autoLayout = false;
  // With eac there is no table entry to fetch; the flag alone carries the choice.
  if (options.eac) return;
  const std::optional<TCubeLayout> layout = LayoutNamed(text);
  if (!layout) {
    // The names in the message come from the table; eac and auto are added by hand, because they
    // are handled above and not looked up.
    std::string names;
    for (const TCubeLayout& known : CubeLayouts()) {
      names += (names.empty() ? "" : ", ") + std::string(known.name);
    }
    throw TUsageError{"unknown layout '" + text + "' (expected one of " + names + ", eac, auto)"};
  }
  options.layout = *layout;
}

// A count of jobs or threads.
int ParseCount(const std::string& text, const std::string& what) {
  // The result is at least 1, which is why ParseArguments can cast the number of jobs to unsigned
  // without a sign change. `what` is the plural noun for the message, "jobs" or "threads".
  int count = 0;
  if (!ParsePositive(text, count)) {
    throw TUsageError{"invalid number of " + what + " '" + text +
                      "' (expected a whole number, at least 1)"};
  }
  return count;
}

// Compares with the names that DepthName gives, so the spelling is not repeated here except in the
// message. A new depth has to be added to this list and to the message.
void ParseDepth(const std::string& text, TConvertOptions& options) {
  for (const TSampleDepth depth :
       {TSampleDepth::Bits8, TSampleDepth::Bits16, TSampleDepth::Half, TSampleDepth::Float}) {
    if (DepthName(depth) == text) {
      options.depth = depth;
      return;
    }
  }
  throw TUsageError{"unknown depth '" + text + "' (expected 8, 16, half or float)"};
}

// The filter is stored only when the name is known. Whether one was named at all is asked of the
// raw text later, since --to-cube has another default.
void ParseFilter(const std::string& text, TConvertOptions& options) {
  const std::optional<TSampleFilter> filter = FilterNamed(text);
  if (!filter) {
    throw TUsageError{"unknown filter '" + text + "' (expected nearest, bilinear or area)"};
  }
  options.filter = *filter;
}

// The turn of the sphere and the part of the panorama: --yaw, --pitch, --roll, --pano-area.

void ParseAngle(const std::string& text, const char* name, double& degrees) {
  // from_chars reads "inf" and "nan" as numbers, hence the isfinite test. Fractions, minus signs
  // and exponents are taken, a leading plus sign is not. The angle is not brought into a range:
  // 450 is stored as 450.
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, degrees);
  if (error != std::errc() || stop != end || !std::isfinite(degrees)) {
    throw TUsageError{"invalid " + std::string(name) + " '" + text + "' (expected degrees)"};
  }
}

void ParsePanoramaArea(const std::string& text, TConvertOptions& options) {
  // Four whole numbers between commas: the left and top at least 0, the full sizes at least 1.
  std::array<int, 4> values{};
  std::size_t start = 0;
  bool valid = true;
  for (std::size_t index = 0; index < values.size(); ++index) {
    // The last number runs to the end of the text instead of to a comma. So in "0,0,4096,2048,7"
    // the fourth piece is "2048,7", where the number stops before the end and the area is refused.
    const std::size_t comma = index + 1 < values.size() ? text.find(',', start) : text.size();
    // Fewer than three commas: no end for this piece is known, so the loop stops before it would
    // form a pointer from npos.
    if (comma == std::string::npos) {
      valid = false;
      break;
    }
    const char* first = text.data() + start;
    const char* end = text.data() + comma;
    const auto [stop, error] = std::from_chars(first, end, values[index]);
    // `valid` only ever turns from true to false, so one bad piece is enough, whatever follows it.
    // Index 0 and 1 are the left and top and may be 0; index 2 and 3 are the full sizes and must
    // be at least 1.
    valid = valid && first != end && error == std::errc() && stop == end &&
            values[index] >= (index < 2 ? 0 : 1);
    start = comma + 1;
  }
  // The corner must lie inside the full picture: with a full width of 4096 the left may be 4095
  // but not 4096. Whether the part's own size fits is tested in ParseArguments, where the size is
  // known.
  if (!valid || values[0] >= values[2] || values[1] >= values[3]) {
    throw TUsageError{"invalid panorama area '" + text +
                      "' (expected LEFT,TOP,FULLWIDTH,FULLHEIGHT in pixels, LEFT below FULLWIDTH "
                      "and TOP below FULLHEIGHT)"};
  }
  options.panoramaArea = {values[0], values[1], values[2], values[3]};
}

// "a, b or c", each name after `prefix`.
std::string NamesInWords(const std::vector<std::string>& names, const std::string& prefix) {
  // With the prefix "." the names bmp, png and jpg become ".bmp, .png or .jpg". The test for index
  // 0 comes first, so a single name gets no "or", and an empty list gives an empty text.
  std::string words;
  for (std::size_t index = 0; index < names.size(); ++index) {
    words += (index == 0 ? "" : index + 1 == names.size() ? " or " : ", ") + prefix + names[index];
  }
  return words;
}

// "; read: EXR (.exr), ...; written: ...", as the table of deep formats has them.
std::string DeepFormatsText() {
  // Each of the two lists starts with "; " so that it can follow straight on the sentence in
  // UsageText. A list without entries leaves nothing behind, not even its heading.
  std::string read;
  std::string written;
  for (const TDeepFormat& format : DeepFormats()) {
    const std::string name = DeepFormatTitle(format);
    std::string extensions;
    for (const std::string_view extension : format.extensions) {
      extensions += (extensions.empty() ? "." : ", .") + std::string(extension);
    }
    const std::string entry = name + " (" + extensions + ")";
    // A null `read` or `write` means the format does not go that way; a format with both is named
    // in both lists.
    if (format.read != nullptr) read += (read.empty() ? "" : ", ") + entry;
    if (format.write != nullptr) written += (written.empty() ? "" : ", ") + entry;
  }
  std::string text;
  if (!read.empty()) text += "; read: " + read;
  if (!written.empty()) text += "; written: " + written;
  return text;
}

// "EXR: zip (default), none, ...; TIFF: deflate (default), ...", as the table of deep formats
// has them.
std::string CompressionsText() {
  // Formats that cannot be written, or that offer no choice of compression, are left out, as the
  // option concerns outputs only.
  std::string text;
  for (const TDeepFormat& format : DeepFormats()) {
    if (format.write == nullptr || format.compressions.empty()) continue;
    text +=
        (text.empty() ? "" : "; ") + DeepFormatTitle(format) + ": " + CompressionNamesText(format);
  }
  return text;
}

// Values that need checking are taken as text and checked after parsing, so that `--help`
// anywhere among the options wins over a wrong value and every message is our own.
struct TRawValues {
  // ParseArguments takes an empty text as "not given" and then leaves the default in
  // TConvertOptions alone. That also lets it tell a typed value from an equal default, as with
  // --layout auto.
  std::string size;
  std::string format;
  std::string quality;
  std::string pngLevel;
  std::string tileSize;
  std::string faceSize;
  std::string layout;
  std::string filter;
  std::string depth;
  std::string jobs;
  std::string threads;
  std::string yaw;
  std::string pitch;
  std::string roll;
  std::string panoramaArea;
  std::string convention;
  // Lists, since these two options may be repeated, once for each face; the other options keep
  // their last value only.
  std::vector<std::string> faceTurns;
  std::vector<std::string> faceFlips;
  std::string faceOrder;
  // Both are plain flags that do not end the parse; ParseArguments looks at them once the whole
  // line has been read.
  bool help = false;
  bool version = false;
};

// The faces as other programs' files hold them: --convention, --face-turn, --face-flip and
// --face-order.

std::optional<TCubeFace> FaceNamed(std::string_view name) {
  // Takes only our own face names, spelled exactly as FaceName gives them. The names of the other
  // conventions are not known here, so --face-turn and --face-flip use ours under every
  // convention.
  for (const TCubeFace face : kFacesInNameOrder) {
    if (FaceName(face) == name) return face;
  }
  return std::nullopt;
}

// Leaves `files.convention` as it was unless the name is known. Turns, flips and order are
// separate fields, so the order in which these parsers run does not change the result.
void ParseConvention(const std::string& text, TFaceFiles& files) {
  const std::optional<TFaceConvention> convention = ConventionNamed(text);
  if (!convention) {
    throw TUsageError{"unknown convention '" + text + "' (expected cubesphere, quake or opengl)"};
  }
  files.convention = *convention;
}

// FACE=VALUE, FACE one of our face names, each face given once; returns the face and VALUE.
std::pair<TCubeFace, std::string> FaceAndValue(const std::string& text, const std::string& option,
                                               const std::string& expected,
                                               std::array<bool, kCubeFaceCount>& given) {
  // Only the first equals sign parts face and value. Without one, the face is empty and the text
  // is refused before `substr` would use npos.
  const std::size_t equals = text.find('=');
  const std::optional<TCubeFace> face =
      equals == std::string::npos ? std::nullopt : FaceNamed(text.substr(0, equals));
  if (!face) {
    throw TUsageError{"invalid " + option + " '" + text + "' (expected FACE=" + expected +
                      ", FACE one of right, left, top, bottom, front, back)"};
  }
  // `given` belongs to the caller, one array for each option, so a face may have both a turn and a
  // flip. Two turns of the same face are refused, unlike other repeated options, where the last
  // one wins.
  bool& once = given[static_cast<std::size_t>(*face)];
  if (once) throw TUsageError{option + " names " + std::string(FaceName(*face)) + " twice"};
  once = true;
  return {*face, text.substr(equals + 1)};
}

// Faces that are not named keep the turn they had in `files`. With an empty list the function
// changes nothing, so ParseArguments calls it without a test.
void ParseFaceTurns(const std::vector<std::string>& values, TFaceFiles& files) {
  std::array<bool, kCubeFaceCount> given{};
  for (const std::string& text : values) {
    const auto [face, value] = FaceAndValue(text, "--face-turn", "Q", given);
    int turns = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, turns);
    if (value.empty() || error != std::errc() || stop != end) {
      throw TUsageError{"invalid --face-turn '" + text +
                        "' (expected FACE=Q, Q quarter turns clockwise)"};
    }
    // Whole turns drop out: 5 becomes 1 and 4 becomes 0. The remainder keeps the sign in C++, so
    // -1 stays -1 and -5 becomes -1; the stored number lies between -3 and 3.
    files.turns[static_cast<std::size_t>(face)] = turns % 4;
  }
}

// As with the turns, faces that are not named keep their value. The flip is stored as the single
// letter 'h' or 'v'.
void ParseFaceFlips(const std::vector<std::string>& values, TFaceFiles& files) {
  std::array<bool, kCubeFaceCount> given{};
  for (const std::string& text : values) {
    // The expected text is set behind "FACE=" in the message, so "h or FACE=v" reads there as
    // "FACE=h or FACE=v".
    const auto [face, value] = FaceAndValue(text, "--face-flip", "h or FACE=v", given);
    if (value != "h" && value != "v") {
      throw TUsageError{"invalid --face-flip '" + text +
                        "' (expected FACE=h, left to right, or FACE=v, top to bottom)"};
    }
    files.flips[static_cast<std::size_t>(face)] = value.front();
  }
}

// Sorting a copy tests for the six letters in one comparison: "rludfb" sorts to "bdflru", while a
// letter that is missing, doubled or foreign gives another text. `text` itself stays unsorted,
// because its order is the value wanted.
void ParseFaceOrder(const std::string& text, TFaceFiles& files) {
  std::string sorted = text;
  std::sort(sorted.begin(), sorted.end());
  if (sorted != "bdflru") {
    throw TUsageError{"invalid face order '" + text +
                      "' (expected the six letters r, l, u, d, f, b, each once)"};
  }
  files.order = text;
}

// The layout named, as the files hold their faces; the checks that need the layout.
void MakeFileLayout(const TRawValues& raw, TConvertOptions& options) {
  // Needs the layout and all the face options parsed already. For eac any face option is an error,
  // and `options.layout` is left alone because the eac flag stands for the layout.
  if (options.eac) {
    if (!raw.faceOrder.empty() || !raw.faceTurns.empty() || !raw.faceFlips.empty() ||
        !raw.convention.empty()) {
      throw TUsageError{
          "the equi-angular cube map (eac) has its own order and turns of its faces: no "
          "--convention, --face-turn, --face-flip or --face-order"};
    }
    return;
  }
  // With the automatic layout the picture's shape is not known yet, so the order cannot be tested
  // against a layout here.
  if (!raw.faceOrder.empty() && !options.autoLayout && !TakesFaceOrder(options.layout)) {
    throw TUsageError{"--face-order orders the cells of 6x1, 1x6 and 3x2 pictures only"};
  }
  // Works the convention, turns, flips and order into the layout named. With the automatic layout
  // there is none to work on yet; the settings then stay in `options.faceFiles`.
  if (!options.autoLayout) options.layout = FileLayout(options.layout, options.faceFiles);
}

// The options in the order the help lists them. An option is one line here: its names, the
// place its value goes, the name of its value and its help line.
std::unique_ptr<CLI::App> MakeParser(TConvertOptions& options, TRawValues& raw) {
  // The parser keeps references to the fields of `options` and `raw` and writes through them while
  // it parses, so both objects must outlive it.
  auto app = std::make_unique<CLI::App>();
  // Called without a name, this removes the library's own help flag, which would end the parse by
  // an exception. The --help added further down is an ordinary flag instead.
  app->set_help_flag();
  // A repeated option takes its last value, as with getopt.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Options take over the defaults when they are added, so the policy above has to be set before
  // this first one.
  app->add_option("--size", raw.size,
                  "size of the panorama in pixels (default 512x128; for a stream, four faces by "
                  "two)")
      ->type_name("WxH");
  app->add_option(
         "-o", options.output,
         "file to write, ending in " + NamesInWords(OutputExtensionNames(), ".") +
             ", or - for standard output "
             "(default: sphere.bmp in CUBE's folder, sphere.y4m or with --to-cube cube.y4m "
             "beside a YUV4MPEG2 stream, standard output for standard input); "
             "a PNG or JPEG panorama twice as wide as high carries the "
             "metadata that panorama viewers read (GPano XMP), other shapes carry none; for "
             "several inputs a template holding {dir} (the input's folder), {name} (its "
             "name without extension) or {ext}")
      ->type_name("OUTPUT");
  app->add_option("--format", raw.format,
                  "write OUTPUT as " + NamesInWords(OutputFormatNames(), "") +
                      " (y4m: a YUV4MPEG2 stream), whatever its name; needed for a picture "
                      "written to standard output (-o -), where a YUV4MPEG2 stream gives "
                      "YUV4MPEG2")
      ->type_name("NAME");
  app->add_option("-j", raw.jobs, "with several inputs, convert N at once (default: the cores)")
      ->type_name("N");
  app->add_flag("--quiet", options.quiet,
                "with several inputs, no progress line and no summary on a terminal");
  app->add_flag("--strict", options.strict,
                "a picture whose file ends before its pixels do fails (exit code 1) instead of "
                "being converted with a warning");
  app->add_option("--quality", raw.quality, "JPEG quality, 1 to 100 (default 90)")->type_name("N");
  app->add_option("--png-level", raw.pngLevel,
                  "PNG compression level, 1 (fastest, largest) to 12 (slowest, smallest) "
                  "(default 10); measured on panoramas of photographs and of rendered scenes, "
                  "9 takes 0.5 to 0.8 times the processor time of 10 for files 3 to 11 per "
                  "cent larger, 6 (about zlib's default) 0.2 to 0.4 times for files 7 to 30 "
                  "per cent larger, and 11 and 12 write files up to 6 per cent smaller for up "
                  "to 2.7 times")
      ->type_name("N");
  // The name goes into the options as typed. What is valid depends on the output's format, and
  // nothing here checks it against that.
  app->add_option("--compression", options.compression,
                  "the compression of an EXR or TIFF output, by the name its format gives it (" +
                      CompressionsText() +
                      "); EXR's pxr24 rounds float samples to 24 bits, b44 and b44a lose some "
                      "of the light of half ones (and store float ones as they are), dwaa and "
                      "dwab of either; the others, and TIFF's, keep every sample")
      ->type_name("NAME");
  app->add_option("--tile-size", raw.tileSize,
                  "write an EXR output in tiles of N x N pixels (1 to " +
                      std::to_string(kMaxWrittenTileSize) +
                      "; OpenEXR's tools make 64), one level, instead of scan lines")
      ->type_name("N");
  app->add_flag("--to-cube", options.toCube,
                "turn the panorama PANORAMA (the whole sphere, of any size, or the part of it that "
                "its GPano metadata or --pano-area say) into a cube picture "
                "(default output: cube.bmp in PANORAMA's folder)");
  app->add_option("--layout", raw.layout,
                  "where the faces lie in the cube picture: auto (default for cube pictures: "
                  "the layout of the picture's shape, 5:2 5x2, 4:3 hcross, 3:4 vcross, 6:1 "
                  "6x1, 1:6 1x6, 3:2 3x2; any other shape is read as 5x2, with a warning), 5x2 "
                  "(default with --to-cube), hcross, vcross, 6x1, 1x6, 3x2, eac (the "
                  "equi-angular cube map of 360-degree video, exactly as ffmpeg's v360 eac: "
                  "never taken from a shape; --face-size N makes a 3N x 2N picture), or faces "
                  "(six files: CUBE, or with --to-cube OUTPUT, a pattern holding {face}, such as "
                  "sky_{face}.png)")
      ->type_name("NAME");
  app->add_option("--face-size", raw.faceSize,
                  "with --to-cube, the side of each face in pixels (default: the panorama's "
                  "width / 4); with --fit, the side every face is resampled to")
      ->type_name("P");
  app->add_option("--convention", raw.convention,
                  "how the faces are named and turned: cubesphere (default: right, left, top or "
                  "up, bottom or down, front, back, in any case, each face as our net draws "
                  "it), quake (NAME_ft _bk _lf _rt _up _dn: ft front, lf right, bk back, rt "
                  "left, up and dn turned), or opengl (px nx py ny pz nz, also posx or +x: the "
                  "OpenGL cube-map table of KTX and DDS files); names the files of --layout "
                  "faces and turns the cells of single pictures alike; with --to-cube, the "
                  "files written")
      ->type_name("NAME");
  // TakeAll replaces the take-the-last default, so that every FACE=Q reaches ParseFaceTurns. A
  // list option would otherwise go on taking the arguments behind it: in "--face-turn top=1
  // sky.png" the picture would be read as a second turn. With extra arguments off, each use takes
  // one value.
  app->add_option("--face-turn", raw.faceTurns,
                  "the file (or cell) holds FACE (right, left, top, bottom, front or back) "
                  "turned Q quarter turns clockwise, after the convention's own turns; "
                  "repeatable; with --to-cube the faces are written so")
      ->type_name("FACE=Q")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Takes one value for each use and keeps them all, for the same reasons as --face-turn.
  app->add_option("--face-flip", raw.faceFlips,
                  "the file (or cell) holds FACE mirrored, h left to right or v top to bottom, "
                  "before any turn; repeatable")
      ->type_name("FACE=h|v")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app->add_option("--face-order", raw.faceOrder,
                  "the faces in the cells of a 6x1, 1x6 or 3x2 picture, in reading order, as "
                  "ffmpeg's letters r l u d f b (default rludfb)")
      ->type_name("ORDER");
  app->add_flag("--fit", options.fit,
                "resample six face files that are not all square or not all one size (area "
                "filter) to one size: --face-size, or the largest face's");
  app->add_flag("--verbose", options.verbose,
                "name the layout each cube picture is read in, on standard error (for a "
                "stream, its frames and what they were made into)");
  app->add_option("--filter", raw.filter,
                  "how the picture is read: nearest (default, bilinear with --to-cube; on the "
                  "window program's road, a 5x2 picture into 512x128 with no turn, its projection "
                  "with its own rounding and its 0.99 factor on the side faces' rows, elsewhere "
                  "the pixel that holds each direction), "
                  "bilinear (the four nearest pixels weighted, across face edges too), or area "
                  "(the mean over each pixel's footprint, for large pictures made small); "
                  "off the window's road every filter uses the exact geometry of a cube map, pixel "
                  "centres at "
                  "(k + 0.5) / p across a face and at ((i + 0.5) / W - 0.5) x 360 degrees, "
                  "(0.5 - (j + 0.5) / H) x 180 degrees in the panorama")
      ->type_name("NAME");
  app->add_option("--depth", raw.depth,
                  "the samples written: 8 or 16 bits, half or float (default: the input's, "
                  "as deep as the output holds; BMP and JPEG hold 8 bits, PNG 8 and 16, TIFF 8, "
                  "16 and float, EXR half and float, HDR float); 8- and 16-bit samples are "
                  "sRGB-encoded, half and float linear light, converted by the sRGB curve where "
                  "they change kind (float clamped to [0, 1] first); alpha is kept where input "
                  "and output have it")
      ->type_name("D");
  app->add_flag("--linear", options.linear,
                "filter 8- and 16-bit input in linear light (the sRGB curve decoded before and "
                "encoded after): the area mean of a black and white checkerboard is 188, its "
                "brightness, not 128; half and float input is linear already");
  app->add_option("--yaw", raw.yaw,
                  "turn the sphere by D degrees about the vertical axis before it is read, as "
                  "ffmpeg's v360 yaw (with 90 the panorama's centre shows what lay to the right); "
                  "both directions, then --pitch, then --roll")
      ->type_name("D");
  app->add_option("--pitch", raw.pitch,
                  "turn the sphere by D degrees about the axis to the right, as v360's pitch")
      ->type_name("D");
  app->add_option("--roll", raw.roll,
                  "turn the sphere by D degrees about the axis to the front, as v360's roll")
      ->type_name("D");
  app->add_option("--pano-area", raw.panoramaArea,
                  "the panorama is a part of a whole panorama of FULLWIDTH x FULLHEIGHT pixels, "
                  "its top left pixel at LEFT, TOP (GPano's cropped area); its own size is the "
                  "part's (--size); with --to-cube, read from the panorama's GPano metadata where "
                  "not given, and what the part does not cover is black")
      ->type_name("L,T,FW,FH");
  app->add_option("--threads", raw.threads,
                  "threads that each picture is read, projected and compressed on, at most "
                  "(default: the cores, shared among the jobs); the output is the same for any "
                  "number")
      ->type_name("N");
  app->add_flag("--help", raw.help, "print this help and exit");
  app->add_flag("--version", raw.version, "print the version and exit");

  // A name without dashes makes this the positional argument, which collects all the inputs. It is
  // not marked as required, so --help works without an input, and ParseArguments reports a missing
  // one in its own words.
  app->add_option("CUBE", options.cubes, "the cube pictures")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return app;
}

// The option's name and the name of its value: "-o OUTPUT", "--quiet".
std::string NamesOf(const CLI::Option& option) {
  // The arguments ask for every name of the option and not for the positional one. A flag takes no
  // value, so its largest type size is 0 and no value name follows.
  std::string names = option.get_name(false, true);
  if (!option.get_type_name().empty() && option.get_type_size_max() > 0) {
    names += " " + option.get_type_name();
  }
  return names;
}

// "  -o OUTPUT     description", the description wrapped to 79 columns. Names too long for
// the column stand on a line of their own, so that two spaces always part names and
// description (as help2man, which makes the manual page from this text, reads them).
std::string HelpLine(const CLI::Option& option) {
  // Descriptions start after 16 columns. "  -o OUTPUT" is 11 long and gets 5 spaces; "
  // --png-level N" is 15, which leaves no room for two spaces, so its description starts on the
  // next line. Names may thus fill at most 14 columns, the indent included.
  constexpr std::size_t kColumn = 16;
  constexpr std::size_t kWidth = 79;
  std::string text = "  " + NamesOf(option);
  std::size_t lineStart = 0;
  // Reading word by word makes any run of spaces in a description one space, so the breaks in the
  // source strings do not show.
  std::istringstream words(option.get_description());
  bool firstWord = true;
  for (std::string word; words >> word; firstWord = false) {
    // The length of the current line only: `lineStart` moves on with each break, while `text`
    // holds all the lines.
    const std::size_t column = text.size() - lineStart;
    if (firstWord && column + 2 <= kColumn) {
      // Pads with at least two spaces, as the condition leaves them free.
      text += std::string(kColumn - column, ' ');
    } else if (firstWord || column + 1 + word.size() > kWidth) {
      // Reached when the names are too long for the column, or when a space and the next word
      // would pass column 79. A word is never split, so one longer than the 63 columns left would
      // stand out beyond the edge.
      text += "\n";
      lineStart = text.size();
      text += std::string(kColumn, ' ');
    } else {
      text += " ";
    }
    text += word;
  }
  return text + "\n";
}

}  // namespace

// `options` comes in with its defaults and is changed in place. After a throw, or when help or
// version is the answer, it may be partly filled, so it is fit for use only when Convert is
// returned.
TRequest ParseArguments(const std::vector<std::string>& arguments, TConvertOptions& options) {
  TRawValues raw;
  const std::unique_ptr<CLI::App> app = MakeParser(options, raw);
  // The parser takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  // The two special errors derive from ParseError, so their handlers must stand before the general
  // one. All three become TUsageError, and callers need not know the library's types.
  try {
    app->parse(reversed);
  } catch (const CLI::ExtrasError&) {
    // Arguments without dashes all go to CUBE, so what remains over is an option nobody added; the
    // first of them is named.
    throw TUsageError{"unknown option " + app->remaining().front()};
  } catch (const CLI::ArgumentMismatch&) {
    // The only mismatch left is an option at the end without its value.
    throw TUsageError{"option " + arguments.back() + " needs a value"};
  } catch (const CLI::ParseError& failure) {
    throw TUsageError{failure.what()};
  }
  // Asked before any value is checked, so "--help --quality 500" still gives the help. Help wins
  // over version when both are given.
  if (raw.help) return TRequest::Help;
  if (raw.version) return TRequest::Version;

  // The checks run in this fixed order, not in the order typed, so of several wrong values the
  // first one here is reported.
  if (!raw.size.empty()) ParseSize(raw.size, options);
  if (!raw.format.empty()) ParseFormat(raw.format, options);
  if (!raw.quality.empty()) ParseQuality(raw.quality, options);
  if (!raw.pngLevel.empty()) ParsePngLevel(raw.pngLevel, options);
  if (!raw.tileSize.empty()) ParseTileSize(raw.tileSize, options);
  if (!raw.faceSize.empty()) ParseFaceSize(raw.faceSize, options);
  if (!raw.layout.empty()) ParseLayout(raw.layout, options);
  if (!raw.filter.empty()) ParseFilter(raw.filter, options);
  if (!raw.depth.empty()) ParseDepth(raw.depth, options);
  if (!raw.jobs.empty()) options.jobs = static_cast<unsigned>(ParseCount(raw.jobs, "jobs"));
  if (!raw.threads.empty()) options.threads = ParseCount(raw.threads, "threads");
  if (!raw.yaw.empty()) ParseAngle(raw.yaw, "yaw", options.turn.yaw);
  if (!raw.pitch.empty()) ParseAngle(raw.pitch, "pitch", options.turn.pitch);
  if (!raw.roll.empty()) ParseAngle(raw.roll, "roll", options.turn.roll);
  if (!raw.panoramaArea.empty()) ParsePanoramaArea(raw.panoramaArea, options);
  // Only when writing a panorama are width and height the size of the part. Downwards the part
  // must end inside the full picture: top 1500 and height 600 make 2100 and are refused for a full
  // height of 2048. Across, only the width itself is held against the full width; the left is not
  // added.
  if (!options.toCube && !options.panoramaArea.IsWhole()) {
    const TPanoramaArea& area = options.panoramaArea;
    if (options.width > area.fullWidth || area.top + options.height > area.fullHeight) {
      throw TUsageError{"the panorama of " + std::to_string(options.width) + "x" +
                        std::to_string(options.height) + " does not fit its --pano-area"};
    }
  }
  // Reading a panorama, nearest loses much against bilinear; no earlier road holds it there.
  if (options.toCube && raw.filter.empty()) options.filter = TSampleFilter::Bilinear;
  // The word for the inputs in the message about missing ones below.
  const char* input = options.toCube ? "panorama" : "cube picture";
  // From here on the combinations are tested. The raw text is asked, because the options hold a
  // width and height also when no --size was given.
  if (options.toCube && !raw.size.empty()) throw TUsageError{"--size makes no cube picture"};
  if (!options.toCube && !options.fit && !raw.faceSize.empty()) {
    throw TUsageError{"--face-size needs --to-cube or --fit"};
  }
  if (options.toCube && options.fit) throw TUsageError{"--fit reads face files only"};
  // The automatic layout may be the default or may have been typed, and only the raw text tells
  // which. Typed, it is an error with --to-cube; as the default it is switched off quietly. That
  // must happen before MakeFileLayout, which leaves the layout alone while the flag is set.
  if (options.toCube && options.autoLayout) {
    if (raw.layout == "auto") throw TUsageError{"--layout auto reads cube pictures only"};
    options.autoLayout = false;
  }

  // All four face settings have to be in `faceFiles` before MakeFileLayout builds the layout from
  // them.
  if (!raw.convention.empty()) ParseConvention(raw.convention, options.faceFiles);
  ParseFaceTurns(raw.faceTurns, options.faceFiles);
  ParseFaceFlips(raw.faceFlips, options.faceFiles);
  if (!raw.faceOrder.empty()) ParseFaceOrder(raw.faceOrder, options.faceFiles);
  MakeFileLayout(raw, options);

  // Tested after the options, so a wrong option is reported even when the input is missing too.
  if (options.cubes.empty()) throw TUsageError{std::string("no ") + input + " given"};
  // With separate files each input is a pattern that stands for six files, so each must hold the
  // placeholder. With --to-cube the inputs are panoramas and the pattern is the output, which is
  // not tested here.
  if (!options.toCube && options.layout.SeparateFiles()) {
    for (const std::string& cube : options.cubes) {
      if (cube.find(kFacePlaceholder) == std::string::npos) {
        throw TUsageError{"cube picture '" + cube + "' must hold {face} for the layout faces"};
      }
    }
  }
  return TRequest::Convert;
}

// The options and raw values only give the parser something to bind to. Since the option lines
// come from the parser that ParseArguments uses, the help cannot list an option that is not taken.
std::string UsageText() {
  TConvertOptions options;
  TRawValues raw;
  const std::unique_ptr<CLI::App> app = MakeParser(options, raw);
  // The sentence before DeepFormatsText has no full stop of its own: the lists, or nothing, follow
  // it, and the stop comes after them.
  std::string text =
      "Usage: cubesphere-convert [OPTIONS] CUBE...\n"
      "  or:  cubesphere-convert --to-cube [OPTIONS] PANORAMA...\n"
      "  or:  cubesphere-convert --help\n"
      "  or:  cubesphere-convert --version\n"
      "\n"
      "Projects the cube picture CUBE (a JPEG, PNG or BMP file) onto a longitude/latitude\n"
      "panorama.\n"
      "With --to-cube, turns the longitude/latitude panorama PANORAMA (column 0 at -180\n"
      "degrees, the top row at +90 degrees) into a cube picture; the faces use the cube map's\n"
      "exact geometry, and cells that no face uses are black (in a JPEG file they hold the\n"
      "edges of the faces beside them, whose colours the decoder blends with theirs).\n"
      "Several inputs are converted each as it would be alone, several at once; a failing\n"
      "one is named and the others go on (exit code 1 when any failed, 130 when interrupted).\n"
      "Arguments after -- are cube pictures, also when they begin with -.\n"
      "\n"
      "Pictures read: JPEG (.jpg, .jpeg), PNG (.png) and BMP (.bmp), and icons (.ico) and\n"
      "metafiles (.wmf, .emf) as the window program reads them. Written: BMP (.bmp), PNG\n"
      "(.png) and JPEG (.jpg, .jpeg), as the output's name ends or --format says.\n"
      "An input - reads standard input (its kind known by its first bytes) and -o - writes\n"
      "standard output.\n"
      "YUV4MPEG2 streams (.y4m, ffmpeg's -f yuv4mpegpipe; 4:2:0, 4:2:2, 4:4:4, 4:1:1, gray,\n"
      "alpha, 8 to 16 bits) are converted frame by frame, both ways, into YUV4MPEG2, every\n"
      "plane in its own sampling and chroma siting, the header's fields kept.\n"
      "Pictures of 16 bits, of half or float light, or with alpha are projected in their own\n"
      "depth and written as deep as the output holds (--depth, --linear)" +
      DeepFormatsText() +
      ".\n"
      "\n"
      "Options:\n";
  // The inputs are left out here, as the usage lines at the top name them already.
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_positional()) continue;
    text += HelpLine(*option);
  }
  return text;
}

// Gives each option's names and the name of its value as data, in the order the help has them. The
// texts are stored as strings in the list, since the parser ends with this function.
std::vector<TListedOption> ListedOptions() {
  TConvertOptions options;
  TRawValues raw;
  const std::unique_ptr<CLI::App> app = MakeParser(options, raw);
  std::vector<TListedOption> listed;
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_positional()) continue;
    // An empty value name marks an option that takes no value.
    const bool takesValue = option->get_type_size_max() > 0;
    listed.push_back({option->get_name(false, true), takesValue ? option->get_type_name() : ""});
  }
  return listed;
}
