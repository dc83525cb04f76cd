#include "cli/Convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <ostream>
#include <span>

#include "PngWriter.h"
#include "StreamedCube.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/Jpeg.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"

namespace {

constexpr const char* kProgram = "cubesphere-convert";
constexpr const char* kUsage =
    "usage: cubesphere-convert [--size WxH] [-o OUTPUT] CUBE\n"
    "       cubesphere-convert --help\n"
    "       cubesphere-convert --version\n"
    "\n"
    "Projects the cube picture CUBE (a JPEG or BMP file) onto a longitude/latitude panorama.\n"
    "  --size WxH  size of the panorama in pixels (default 512x128)\n"
    "  -o OUTPUT   file to write, ending in .bmp or .png (default: sphere.bmp in CUBE's folder)\n";

enum class OutputKind { Bmp, Png };

struct Options {
  int width = 512;
  int height = 128;
  std::string output;
  std::string cube;
};

struct UsageError {
  std::string reason;
};

bool ParsePositive(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= 1;
}

void ParseSize(const std::string& text, Options& options) {
  const std::size_t cross = text.find('x');
  if (cross == std::string::npos ||
      !ParsePositive(std::string_view(text).substr(0, cross), options.width) ||
      !ParsePositive(std::string_view(text).substr(cross + 1), options.height)) {
    throw UsageError{"invalid size '" + text + "' (expected WxH, each at least 1)"};
  }
}

Options ParseArguments(const std::vector<std::string>& arguments) {
  Options options;
  bool optionsEnded = false;
  std::vector<std::string> positional;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    const auto value = [&]() -> const std::string& {
      if (index + 1 >= arguments.size()) throw UsageError{"option " + argument + " needs a value"};
      return arguments[++index];
    };
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--size") {
      ParseSize(value(), options);
    } else if (argument.starts_with("--size=")) {
      ParseSize(argument.substr(7), options);
    } else if (argument == "-o") {
      options.output = value();
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  if (positional.size() != 1) {
    throw UsageError{positional.empty() ? "no cube picture given"
                                        : "more than one cube picture given"};
  }
  options.cube = positional.front();
  if (options.output.empty()) {
    const std::size_t slash = options.cube.find_last_of('/');
    options.output = slash == std::string::npos ? "sphere.bmp"
                                                : options.cube.substr(0, slash + 1) + "sphere.bmp";
  }
  return options;
}

OutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  if (extension == "bmp") return OutputKind::Bmp;
  if (extension == "png") return OutputKind::Png;
  throw UsageError{"output '" + output + "' must end in .bmp or .png"};
}

void SavePng(const TBitmap& sphere, const std::string& output) {
  const std::vector<std::uint8_t> file = EncodePng(sphere);
  ReplaceFileContent(output, {file});
}

// The sphere picture starts all white, as the window program makes it.
void MakeSphere(TBitmap& bmSphere, const Options& options) {
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(options.height);
  bmSphere.SetWidth(options.width);
}

void Convert(const Options& options, OutputKind kind, TConvertRoad road, TConvertRoad& taken,
             const std::function<void()>& onCubeOpened) {
  // The kind of picture by its name, then the one opening of its file, which both roads read:
  // a file put in its place meanwhile is never read.
  if (road == TConvertRoad::Streaming) taken = TConvertRoad::Streaming;
  const std::unique_ptr<TGraphic> picture = NewGraphicForFile(options.cube);
  TFileStream file(options.cube);
  if (onCubeOpened) onCubeOpened();

  TBitmap bmSphere;
  std::unique_ptr<TStreamedCube> streamed;
  if (road == TConvertRoad::Streaming) {
    streamed = TStreamedCube::Read(*picture, file, options.width, options.height);
  }
  if (streamed) {
    MakeSphere(bmSphere, options);
    streamed->ProjectInto(bmSphere);
  } else {
    taken = TConvertRoad::Ordinary;
    file.Seek(0);
    picture->LoadFromStream(file);

    TBitmap bmCube;
    bmCube.SetPixelFormat(TPixelFormat::pf24bit);
    bmCube.Assign(picture.get());

    MakeSphere(bmSphere, options);
    const int faceSize = bmCube.Height() / 2;
    ProjectCubeToSphere(bmCube, bmSphere, faceSize, bmSphere.Width(), bmSphere.Height());
  }

  if (kind == OutputKind::Bmp) {
    bmSphere.SaveToFile(options.output);
  } else {
    SavePng(bmSphere, options.output);
  }
}

}  // namespace

int RunConvert(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  return RunConvertBy(arguments, out, err, TConvertRoad::Streaming);
}

int RunConvertBy(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 TConvertRoad road, TConvertRoad* taken,
                 const std::function<void()>& onCubeOpened) {
  TConvertRoad ignored = road;
  TConvertRoad& takenRoad = taken != nullptr ? *taken : ignored;
  takenRoad = TConvertRoad::Ordinary;
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    out << kUsage;
    return kExitSuccess;
  }
  if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
    out << kProgram << " " << CUBESPHERE_VERSION << "\n";
    return kExitSuccess;
  }
  try {
    const Options options = ParseArguments(arguments);
    const OutputKind kind = KindOfOutput(options.output);
    RegisterJpegFormat();
    Convert(options, kind, road, takenRoad, onCubeOpened);
    return kExitSuccess;
  } catch (const UsageError& usage) {
    err << kProgram << ": " << usage.reason << "\n" << kUsage;
    return kExitUsage;
  } catch (const Exception& failure) {
    err << kProgram << ": " << failure.Message() << "\n";
  } catch (const std::bad_alloc&) {
    err << kProgram << ": " << EOutOfResources().Message() << "\n";
  }
  return kExitConversionFailed;
}
