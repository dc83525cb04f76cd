#include "cli/Convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <ostream>
#include <span>

#include "Arguments.h"
#include "PngWriter.h"
#include "SameFile.h"
#include "StreamedCube.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/Jpeg.h"
#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"
#include "projection/Projection.h"

namespace {

constexpr const char* kProgram = "cubesphere-convert";

enum class OutputKind { Bmp, Png };

std::string DefaultOutput(const std::string& cube) {
  const std::size_t slash = cube.find_last_of('/');
  return slash == std::string::npos ? "sphere.bmp" : cube.substr(0, slash + 1) + "sphere.bmp";
}

OutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  if (extension == "bmp") return OutputKind::Bmp;
  if (extension == "png") return OutputKind::Png;
  throw TUsageError{"output '" + output + "' must end in .bmp or .png"};
}

void SavePng(const TBitmap& sphere, const std::string& output) {
  const std::vector<std::uint8_t> file = EncodePng(sphere);
  ReplaceFileContent(output, {file});
}

// The sphere picture starts all white, as the window program makes it.
void MakeSphere(TBitmap& bmSphere, const TConvertOptions& options) {
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(options.height);
  bmSphere.SetWidth(options.width);
}

void Convert(const TConvertOptions& options, const std::string& cube, const std::string& output,
             OutputKind kind, TConvertRoad road, TConvertRoad& taken) {
  TBitmap bmSphere;
  std::unique_ptr<TStreamedCube> streamed;
  if (road == TConvertRoad::Streaming) {
    taken = TConvertRoad::Streaming;
    streamed = TStreamedCube::Read(cube, options.width, options.height);
  }
  if (streamed) {
    MakeSphere(bmSphere, options);
    streamed->ProjectInto(bmSphere);
  } else {
    taken = TConvertRoad::Ordinary;
    TPicture picture;
    picture.LoadFromFile(cube);

    TBitmap bmCube;
    bmCube.SetPixelFormat(TPixelFormat::pf24bit);
    bmCube.Assign(picture.Graphic());

    MakeSphere(bmSphere, options);
    const int faceSize = bmCube.Height() / 2;
    ProjectCubeToSphere(bmCube, bmSphere, faceSize, bmSphere.Width(), bmSphere.Height());
  }

  if (kind == OutputKind::Bmp) {
    bmSphere.SaveToFile(output);
  } else {
    SavePng(bmSphere, output);
  }
}

}  // namespace

int RunConvert(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  return RunConvertBy(arguments, out, err, TConvertRoad::Streaming);
}

int RunConvertBy(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 TConvertRoad road, TConvertRoad* taken) {
  TConvertRoad ignored = road;
  TConvertRoad& takenRoad = taken != nullptr ? *taken : ignored;
  takenRoad = TConvertRoad::Ordinary;
  try {
    TConvertOptions options;
    switch (ParseArguments(arguments, options)) {
      case TRequest::Help:
        out << UsageText();
        return kExitSuccess;
      case TRequest::Version:
        out << kProgram << " " << CUBESPHERE_VERSION << "\n";
        return kExitSuccess;
      case TRequest::Convert:
        break;
    }
    const std::string& cube = options.cubes.front();
    const std::string output = options.output.empty() ? DefaultOutput(cube) : options.output;
    const OutputKind kind = KindOfOutput(output);
    if (NameTheSameFile(output, cube)) {
      throw TUsageError{"output '" + output + "' is the cube picture itself"};
    }
    RegisterJpegFormat();
    Convert(options, cube, output, kind, road, takenRoad);
    return kExitSuccess;
  } catch (const TUsageError& usage) {
    err << kProgram << ": " << usage.reason << "\n" << UsageText();
    return kExitUsage;
  } catch (const Exception& failure) {
    err << kProgram << ": " << failure.Message() << "\n";
  } catch (const std::bad_alloc&) {
    err << kProgram << ": " << EOutOfResources().Message() << "\n";
  }
  return kExitConversionFailed;
}
