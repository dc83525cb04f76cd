#include "cli/Convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <ostream>
#include <span>
#include <string_view>

#include "Arguments.h"
#include "SameFile.h"
#include "StreamedCube.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/Jpeg.h"
#include "pictures/PictureEncoders.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"
#include "projection/SphereToCube.h"

namespace {

constexpr const char* kProgram = "cubesphere-convert";

enum class OutputKind { Bmp, Png, Jpeg };

// A file of this name in the input's folder.
std::string BesideInput(const std::string& input, const std::string& name) {
  const std::size_t slash = input.find_last_of('/');
  return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

std::string DefaultOutput(const std::string& cube) {
  return BesideInput(cube, "sphere.bmp");
}

constexpr std::string_view kFacePlaceholder = "{face}";

std::string DefaultCubeOutput(const std::string& panorama, const TCubeLayout& layout) {
  return BesideInput(panorama, layout.SeparateFiles() ? "cube_{face}.bmp" : "cube.bmp");
}

// The pattern with every {face} replaced by the face's name.
std::string FaceFileName(const std::string& pattern, TCubeFace face) {
  std::string name;
  std::size_t from = 0;
  for (std::size_t at = pattern.find(kFacePlaceholder); at != std::string::npos;
       at = pattern.find(kFacePlaceholder, from)) {
    name += pattern.substr(from, at - from);
    name += FaceName(face);
    from = at + kFacePlaceholder.size();
  }
  return name + pattern.substr(from);
}

OutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  if (extension == "bmp") return OutputKind::Bmp;
  if (extension == "png") return OutputKind::Png;
  if (extension == "jpg" || extension == "jpeg") return OutputKind::Jpeg;
  throw TUsageError{"output '" + output + "' must end in .bmp, .png, .jpg or .jpeg"};
}

// `xmp`, when not empty, goes into PNG and JPEG files; BMP files have no place for it.
void SavePicture(const TBitmap& picture, const std::string& output, OutputKind kind, int quality,
                 const std::string& xmp = {}) {
  if (kind == OutputKind::Bmp) {
    picture.SaveToFile(output);
    return;
  }
  const std::vector<std::uint8_t> file =
      kind == OutputKind::Png ? EncodePng(picture, xmp) : EncodeJpeg(picture, quality, xmp);
  ReplaceFileContent(output, {file});
}

// A whole-sphere panorama tells viewers so in its metadata.
void SavePanorama(const TBitmap& sphere, const std::string& output, OutputKind kind, int quality) {
  SavePicture(sphere, output, kind, quality,
              IsWholeSpherePanorama(sphere.Width(), sphere.Height())
                  ? PanoramaXmp(sphere.Width(), sphere.Height())
                  : std::string());
}

// The sphere picture starts all white, as the window program makes it.
void MakeSphere(TBitmap& bmSphere, const TConvertOptions& options) {
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(options.height);
  bmSphere.SetWidth(options.width);
}

void Convert(const TConvertOptions& options, const std::string& cube, const std::string& output,
             OutputKind kind, TConvertRoad road, TConvertRoad& taken,
             const std::function<void()>& onCubeOpened) {
  // The kind of picture by its name, then the one opening of its file, which both roads read:
  // a file put in its place meanwhile is never read.
  if (road == TConvertRoad::Streaming) taken = TConvertRoad::Streaming;
  const std::unique_ptr<TGraphic> picture = NewGraphicForFile(cube);
  TFileStream file(cube);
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

  SavePanorama(bmSphere, output, kind, options.quality);
}

// One panorama into one cube picture (or six face files for a layout of separate files).
void ConvertToCube(const TConvertOptions& options, const std::string& panoramaFile,
                   const std::string& output) {
  const TCubeLayout& layout = options.layout;
  if (layout.SeparateFiles() && output.find(kFacePlaceholder) == std::string::npos) {
    throw TUsageError{"output '" + output + "' must hold {face} for the layout faces"};
  }
  const OutputKind kind = KindOfOutput(output);
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      if (NameTheSameFile(FaceFileName(output, face), panoramaFile)) {
        throw TUsageError{"output '" + FaceFileName(output, face) +
                          "' is the input picture itself"};
      }
    }
  }

  const std::unique_ptr<TGraphic> picture = NewGraphicForFile(panoramaFile);
  TFileStream file(panoramaFile);
  picture->LoadFromStream(file);
  TBitmap panorama;
  panorama.SetPixelFormat(TPixelFormat::pf24bit);
  panorama.Assign(picture.get());
  if (panorama.Width() == 0 || panorama.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);

  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  // Too large a picture fails before the faces are made.
  if (!TBitmap::StoreFits(faceSize, faceSize, 24) ||
      (!layout.SeparateFiles() && !CubePictureFits(layout, faceSize))) {
    throw EOutOfResources();
  }
  TFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, options.filter, faces);
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      SavePicture(faces[static_cast<std::size_t>(face)], FaceFileName(output, face), kind,
                  options.quality);
    }
    return;
  }
  TBitmap cube;
  ComposeCubePicture(faces, layout, cube);
  SavePicture(cube, output, kind, options.quality);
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
    const std::string output = !options.output.empty() ? options.output
                               : options.toCube        ? DefaultCubeOutput(cube, options.layout)
                                                       : DefaultOutput(cube);
    if (NameTheSameFile(output, cube)) {
      throw TUsageError{"output '" + output + "' is the input picture itself"};
    }
    RegisterJpegFormat();
    if (options.toCube) {
      ConvertToCube(options, cube, output);
      return kExitSuccess;
    }
    const OutputKind kind = KindOfOutput(output);
    Convert(options, cube, output, kind, road, takenRoad, onCubeOpened);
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
