#include "cli/Convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "Arguments.h"
#include "Batch.h"
#include "OutputNames.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/JpegEncoder.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "pictures/PictureFormats.h"
#include "pictures/PngEncoder.h"
#include "pictures/PngReader.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"
#include "projection/CubeCells.h"
#include "projection/CubeFaces.h"
#include "projection/LayoutPictures.h"
#include "projection/Projection.h"
#include "projection/SphereSampler.h"
#include "projection/SphereToCube.h"
#include "projection/StreamedCube.h"

namespace {

constexpr const char* kProgram = "cubesphere-convert";

enum class TOutputKind { Bmp, Png, Jpeg };

// A file of this name in the input's folder.
std::string BesideInput(const std::string& input, const std::string& name) {
  const std::size_t slash = input.find_last_of('/');
  return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

std::string DefaultOutput(const std::string& cube) {
  return BesideInput(cube, "sphere.bmp");
}

std::string DefaultCubeOutput(const std::string& panorama, const TCubeLayout& layout) {
  return BesideInput(panorama, layout.SeparateFiles() ? "cube_{face}.bmp" : "cube.bmp");
}

TOutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  if (extension == "bmp") return TOutputKind::Bmp;
  if (extension == "png") return TOutputKind::Png;
  if (extension == "jpg" || extension == "jpeg") return TOutputKind::Jpeg;
  throw TUsageError{"output '" + output + "' must end in .bmp, .png, .jpg or .jpeg"};
}

// `xmp`, when not empty, goes into PNG and JPEG files; BMP files have no place for it. PNG and
// JPEG files are compressed on `threads` threads.
void SavePicture(const TBitmap& picture, const std::string& output, TOutputKind kind,
                 const TConvertOptions& options, int threads, const std::string& xmp = {}) {
  if (kind == TOutputKind::Bmp) {
    picture.SaveToFile(output);
    return;
  }
  const std::vector<std::uint8_t> file = kind == TOutputKind::Png
                                             ? EncodePng(picture, xmp, options.pngLevel, threads)
                                             : EncodeJpeg(picture, options.quality, xmp, threads);
  ReplaceFileContent(output, {file});
}

void SaveFile(const TFilePieces& file, const std::string& output) {
  const std::vector<std::span<const std::uint8_t>> parts(file.begin(), file.end());
  ReplaceFileContent(output, std::span<const std::span<const std::uint8_t>>(parts));
}

std::size_t BitmapBytes(const TBitmap& bitmap) {
  return static_cast<std::size_t>(bitmap.Width()) * 3 * static_cast<std::size_t>(bitmap.Height());
}

// A whole-sphere panorama tells viewers so in its metadata.
std::string PanoramaXmpOf(int width, int height) {
  return IsWholeSpherePanorama(width, height) ? PanoramaXmp(width, height) : std::string();
}

// PNG is compressed in pieces on `threads` threads, as many as the memory that the faces
// took before (`freedBytes`) and a tenth more of it and of the panorama pay for, and the rows
// of the panorama already compressed, which are let go of; the file is written as it is
// compressed.
void SavePanorama(TBitmap& sphere, const std::string& output, TOutputKind kind,
                  const TConvertOptions& options, int threads, std::size_t freedBytes) {
  const std::string xmp = PanoramaXmpOf(sphere.Width(), sphere.Height());
  if (kind != TOutputKind::Png) {
    SavePicture(sphere, output, kind, options, threads, xmp);
    return;
  }
  std::vector<TPngChunk> chunks;
  if (!xmp.empty()) chunks.push_back(XmpPngChunk(xmp));
  const std::size_t allowance = freedBytes + (BitmapBytes(sphere) + freedBytes) / 10;
  std::size_t discarded = 0;
  const TPngRowsRead discard = [&](int row) {
    const std::size_t before = discarded;
    discarded = sphere.DiscardRows(0, row);
    return discarded - before;
  };
  ReplaceFileContentAsMade(output, [&](const TFileBytes& bytes) {
    EncodePngInPieces(sphere, threads, chunks, bytes, kPngPieceBytes, TPngRowFilters::Smaller,
                      allowance, discard, options.pngLevel);
  });
}

// Whether the panorama is made in bands from the faces on many threads: the smooth filters,
// and panoramas too large for the streaming road's map.
bool MadeInBands(const TConvertOptions& options) {
  return options.filter != TSampleFilter::Nearest ||
         static_cast<std::uint64_t>(options.width) * static_cast<std::uint64_t>(options.height) >
             kMaxStreamedSpherePixels;
}

// The sphere picture starts all white, as the window program makes it.
void MakeSphere(TBitmap& bmSphere, const TConvertOptions& options) {
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(options.height);
  bmSphere.SetWidth(options.width);
}

// The panorama's rows as the sampler makes them, on the white that MakeSphere's bitmap starts
// with.
TPictureRows SampledRows(const TSphereSampler& sampler) {
  return [&sampler](int row, std::uint8_t* scratch) {
    const std::span<std::uint8_t> bgr(scratch, static_cast<std::size_t>(sampler.Width()) * 3);
    std::fill(bgr.begin(), bgr.end(), std::uint8_t{0xFF});
    sampler.SampleRow(row, bgr);
    return scratch;
  };
}

// What a road that projects in bands makes of its sampler: the sphere bitmap, or a JPEG file
// straight from the sampled rows, without the bitmap.
using TSphereMaker = std::function<void(const TSphereSampler&)>;

// Whether the cube is read from six face files.
bool ReadsFaceFiles(const TConvertOptions& options) {
  return !options.autoLayout && options.layout.SeparateFiles();
}

// The files a conversion reads: the cube picture, or the six face files in name order.
std::vector<std::string> CubeFileNames(const TConvertOptions& options, const std::string& cube) {
  if (!ReadsFaceFiles(options)) return {cube};
  std::vector<std::string> names;
  for (const TCubeFace face : kFacesInNameOrder) names.push_back(FaceFileName(cube, face));
  return names;
}

// The picture read from the start of its file (a JPEG file is decoded only when drawn).
void LoadPicture(TGraphic& picture, TStream& file) {
  file.Seek(0);
  picture.LoadFromStream(file);
}

// The picture as a 24-bit bitmap, as the window program copies it into bmCube; gives the
// bitmap's bytes.
std::size_t DrawInto(TGraphic& picture, TBitmap& bitmap) {
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.Assign(&picture);
  return BitmapBytes(bitmap);
}

// The picture in a file, whole, as a 24-bit bitmap.
void LoadWhole(TGraphic& picture, TStream& file, TBitmap& bitmap) {
  LoadPicture(picture, file);
  DrawInto(picture, bitmap);
}

// The area filter's faces of faceSize read made smaller by `reduction` (AreaReduction's above
// 1): `faces`, decoded smaller by `denominator`, which divides it, made smaller by the rest.
void ProjectSmallerFaces(const TCubeFaces& faces, int faceSize, int reduction, int denominator,
                         const TConvertOptions& options, const TSphereMaker& makeSphere) {
  if (reduction == denominator) {
    makeSphere(TSphereSampler(faces, faceSize, reduction, options.width, options.height));
    return;
  }
  const TCubeFaces smaller(faces, reduction / denominator);
  makeSphere(TSphereSampler(smaller, faceSize, reduction, options.width, options.height));
}

// A JPEG cube picture for the area filter where every pixel reads its faces made smaller: the
// picture decoded smaller by the library, as the streaming road's row reader decodes it, so
// that both roads give the same file. False, having decoded nothing, where that does not
// apply. `freedBytes` gets the bytes of the decoded picture, freed on return.
bool ProjectSmallerDecode(const TConvertOptions& options, TGraphic& picture,
                          const TSphereMaker& makeSphere, std::size_t& freedBytes) {
  auto* jpeg = dynamic_cast<TJPEGImage*>(&picture);
  if (jpeg == nullptr || options.filter != TSampleFilter::Area) return false;
  if (jpeg->Settings().scaleDenominator != 1) return false;
  const TCubeLayout* layout =
      options.autoLayout ? LayoutWithShape(picture.Width(), picture.Height()) : &options.layout;
  if (layout == nullptr) return false;
  const std::optional<int> faceSize = FittingFaceSize(*layout, picture.Width(), picture.Height());
  if (!faceSize) return false;
  const int reduction = AreaReduction(*faceSize, options.width, options.height);
  const int denominator = SmallerDecodeFactor(*faceSize, reduction, [](int) { return true; });
  if (denominator == 1) return false;
  jpeg->SetScaleDenominator(denominator);
  TBitmap bmCube;
  freedBytes = DrawInto(picture, bmCube);
  const TCubeFaces faces(bmCube, *layout, *faceSize / denominator);
  ProjectSmallerFaces(faces, *faceSize, reduction, denominator, options, makeSphere);
  return true;
}

// The ordinary road: every file read whole, then projected. `freedBytes` gets the bytes of the
// decoded pictures, freed on return.
void ProjectWholePictures(const TConvertOptions& options, const std::vector<TCubeFile>& files,
                          TBitmap& bmSphere, const TSphereMaker& makeSphere,
                          std::size_t& freedBytes) {
  if (ReadsFaceFiles(options)) {
    std::array<TBitmap, kCubeFaceCount> pictures;
    std::array<const TBitmap*, kCubeFaceCount> faces{};
    for (std::size_t index = 0; index < files.size(); ++index) {
      TBitmap& picture = pictures[index];
      LoadWhole(*files[index].picture, *files[index].file, picture);
      CheckFaceFileSize(files[index].name, picture.Width(), picture.Height(), files[0].name,
                        pictures[0].Width());
      faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &picture;
      freedBytes += BitmapBytes(picture);
    }
    const TCubeFaces cubeFaces(faces, pictures[0].Width());
    makeSphere(TSphereSampler(cubeFaces, options.filter, options.width, options.height));
    return;
  }
  TGraphic& picture = *files[0].picture;
  LoadPicture(picture, *files[0].file);
  if (ProjectSmallerDecode(options, picture, makeSphere, freedBytes)) return;
  TBitmap bmCube;
  freedBytes = DrawInto(picture, bmCube);
  const TCubeLayout& layout =
      options.autoLayout ? LayoutOfShape(bmCube.Width(), bmCube.Height()) : options.layout;
  const int faceSize = LayoutFaceSize(layout, bmCube.Width(), bmCube.Height());
  if (layout.name == WindowLayout().name && options.filter == TSampleFilter::Nearest) {
    MakeSphere(bmSphere, options);
    ProjectCubeToSphere(bmCube, bmSphere, faceSize, bmSphere.Width(), bmSphere.Height());
    return;
  }
  const TCubeFaces cubeFaces(bmCube, layout, faceSize);
  makeSphere(TSphereSampler(cubeFaces, options.filter, options.width, options.height));
}

// The streaming road of a panorama made in bands: the cells that the faces use are read row by
// row, nothing else of the picture is kept, and the panorama is made of the sampler (or, picked
// from the rows, into bmSphere).
// False, having raised nothing that the ordinary road would not raise first, where that road
// must read the pictures: six face files (each one a used cell, read whole), pictures without
// a row reader, sizes that do not fit the layout. `freedBytes` gets the bytes of the cells,
// freed on return.
bool ProjectCellsInBands(const TConvertOptions& options, const std::vector<TCubeFile>& files,
                         TBitmap& bmSphere, const TSphereMaker& makeSphere, int threads,
                         std::size_t& freedBytes) {
  if (ReadsFaceFiles(options)) return false;
  const std::unique_ptr<TRowReader> reader = OpenRowReader(*files[0].picture, *files[0].file);
  if (!reader) return false;
  const TCubeLayout* layout =
      options.autoLayout ? LayoutWithShape(reader->Width(), reader->Height()) : &options.layout;
  if (layout == nullptr) return false;
  const std::optional<int> faceSize = FittingFaceSize(*layout, reader->Width(), reader->Height());
  if (!faceSize) return false;
  // A panorama of far fewer pixels than the faces picks its bilinear pixels from the rows.
  if (options.filter == TSampleFilter::Bilinear &&
      TBilinearPicks::Pay(*faceSize, options.width, options.height)) {
    TBilinearPicks picks(*layout, *faceSize, options.width, options.height);
    picks.Read(*reader);
    MakeSphere(bmSphere, options);
    picks.ProjectInto(bmSphere, threads);
    return true;
  }
  // The area filter's pixels may all read the faces made smaller: the cells are read so.
  const int reduction = options.filter == TSampleFilter::Area
                            ? AreaReduction(*faceSize, options.width, options.height)
                            : 1;
  const TCubeCells cells(*reader, *layout, *faceSize, reduction);
  freedBytes = cells.StoreBytes();
  const TCubeFaces faces(cells, *layout);
  if (reduction > 1) {
    ProjectSmallerFaces(faces, *faceSize, reduction, reduction, options, makeSphere);
    return true;
  }
  makeSphere(TSphereSampler(faces, options.filter, options.width, options.height));
  return true;
}

void Convert(const TConvertOptions& options, const std::string& cube, const std::string& output,
             TOutputKind kind, TConvertRoad road, TConvertRoad& taken,
             const std::function<void()>& onCubeOpened) {
  // The kind of each picture by its name, then the one opening of its file, which both roads
  // read: a file put in its place meanwhile is never read.
  if (road == TConvertRoad::Streaming) taken = TConvertRoad::Streaming;
  std::vector<std::unique_ptr<TGraphic>> pictures;
  std::vector<std::unique_ptr<TFileStream>> streams;
  std::vector<TCubeFile> files;
  for (const std::string& name : CubeFileNames(options, cube)) {
    pictures.push_back(NewGraphicForFile(name));
    streams.push_back(std::make_unique<TFileStream>(name));
    files.push_back({name, pictures.back().get(), streams.back().get()});
  }
  if (onCubeOpened) onCubeOpened();

  const std::optional<TCubeLayout> layout =
      options.autoLayout ? std::nullopt : std::optional<TCubeLayout>(options.layout);
  const bool inBands = MadeInBands(options);
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  TBitmap bmSphere;
  // A JPEG file made in bands is made from the sampled rows.
  std::optional<TFilePieces> jpegFile;
  const TSphereMaker makeSphere = [&](const TSphereSampler& sampler) {
    if (kind == TOutputKind::Jpeg) {
      // No larger a panorama than a bitmap holds, as for the other formats and roads.
      if (!TBitmap::StoreFits(sampler.Width(), sampler.Height(), 24)) throw EOutOfResources();
      jpegFile = EncodeJpegInStrips(sampler.Width(), sampler.Height(), SampledRows(sampler),
                                    options.quality, PanoramaXmpOf(options.width, options.height),
                                    threads);
      return;
    }
    MakeSphere(bmSphere, options);
    ProjectInBands(sampler, bmSphere, threads);
  };
  bool streamed = false;
  std::size_t freedBytes = 0;
  if (road == TConvertRoad::Streaming && inBands) {
    streamed = ProjectCellsInBands(options, files, bmSphere, makeSphere, threads, freedBytes);
  } else if (road == TConvertRoad::Streaming) {
    const std::unique_ptr<TStreamedCube> picked =
        TStreamedCube::Read(layout, files, options.width, options.height);
    if (picked) {
      MakeSphere(bmSphere, options);
      picked->ProjectInto(bmSphere);
      freedBytes = kStreamedBytesPerSpherePixel * BitmapBytes(bmSphere) / 3;
      streamed = true;
    }
  }
  if (!streamed) {
    taken = TConvertRoad::Ordinary;
    ProjectWholePictures(options, files, bmSphere, makeSphere, freedBytes);
  }

  if (jpegFile) {
    SaveFile(*jpegFile, output);
    return;
  }
  SavePanorama(bmSphere, output, kind, options, threads, freedBytes);
}

// One panorama into one cube picture (or six face files for a layout of separate files).
void ConvertToCube(const TConvertOptions& options, const std::string& panoramaFile,
                   const std::string& output, TOutputKind kind) {
  const TCubeLayout& layout = options.layout;

  const std::unique_ptr<TGraphic> picture = NewGraphicForFile(panoramaFile);
  TFileStream file(panoramaFile);
  TBitmap panorama;
  LoadWhole(*picture, file, panorama);
  if (panorama.Width() == 0 || panorama.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);

  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  // Too large a picture fails before the faces are made.
  if (!TBitmap::StoreFits(faceSize, faceSize, 24) ||
      (!layout.SeparateFiles() && !CubePictureFits(layout, faceSize))) {
    throw EOutOfResources();
  }
  TFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, options.filter, faces, options.threads);
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      SavePicture(faces[static_cast<std::size_t>(face)], FaceFileName(output, face), kind, options,
                  threads);
    }
    return;
  }
  TBitmap cube;
  ComposeCubePicture(faces, layout, cube);
  SavePicture(cube, output, kind, options, threads);
}

// The input and output of each conversion: the output given, filled in for each input where it
// is a template, or each input's default.
std::vector<TBatchItem> PlanConversions(const TConvertOptions& options) {
  if (options.cubes.size() > 1 && !options.output.empty() &&
      !HoldsInputPlaceholder(options.output)) {
    throw TUsageError{"output '" + options.output + "' names one file for " +
                      std::to_string(options.cubes.size()) +
                      " inputs (a template holds {dir}, {name} or {ext})"};
  }
  std::vector<TBatchItem> items;
  for (const std::string& input : options.cubes) {
    std::string output = !options.output.empty() ? FillOutputTemplate(options.output, input)
                         : options.toCube        ? DefaultCubeOutput(input, options.layout)
                                                 : DefaultOutput(input);
    items.push_back({input, std::move(output)});
  }
  return items;
}

// The usage errors of an item's output, found before any work starts.
void CheckOutput(const TConvertOptions& options, const TBatchItem& item) {
  KindOfOutput(item.output);
  if (!options.toCube) {
    for (const std::string& input : CubeFileNames(options, item.input)) {
      if (NameTheSameFile(item.output, input)) {
        throw TUsageError{"output '" + item.output + "' is the input picture itself"};
      }
    }
    return;
  }
  if (!options.layout.SeparateFiles()) return;
  if (item.output.find(kFacePlaceholder) == std::string::npos) {
    throw TUsageError{"output '" + item.output + "' must hold {face} for the layout faces"};
  }
  for (const TCubeFace face : kFacesInNameOrder) {
    const std::string faceFile = FaceFileName(item.output, face);
    if (NameTheSameFile(faceFile, item.input)) {
      throw TUsageError{"output '" + faceFile + "' is the input picture itself"};
    }
  }
}

void ConvertOne(const TConvertOptions& options, const TBatchItem& item, TConvertRoad road,
                TConvertRoad& taken, const std::function<void()>& onCubeOpened) {
  const TOutputKind kind = KindOfOutput(item.output);
  if (options.toCube) {
    ConvertToCube(options, item.input, item.output, kind);
  } else {
    Convert(options, item.input, item.output, kind, road, taken, onCubeOpened);
  }
}

// Several inputs, each converted as alone; the exit code tells whether any failed.
int ConvertSeveral(const TConvertOptions& options, const std::vector<TBatchItem>& items,
                   TConvertRoad road, std::ostream& err, bool errIsTerminal) {
  TBatchSettings settings;
  settings.jobs = options.jobs > 0 ? options.jobs : static_cast<unsigned>(MachineThreads());
  settings.showProgress = errIsTerminal && !options.quiet;
  settings.program = kProgram;
  const TBatchOutcome outcome = RunBatch(
      items, settings,
      [&](const TBatchItem& item) {
        TConvertRoad taken = road;
        ConvertOne(options, item, road, taken, nullptr);
      },
      err);
  if (outcome.interruptedBy != 0) return 128 + outcome.interruptedBy;
  return outcome.failed > 0 ? kExitConversionFailed : kExitSuccess;
}

}  // namespace

int RunConvert(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               bool errIsTerminal) {
  return RunConvertBy(arguments, out, err, TConvertRoad::Streaming, nullptr, nullptr,
                      errIsTerminal);
}

int RunConvertBy(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 TConvertRoad road, TConvertRoad* taken, const std::function<void()>& onCubeOpened,
                 bool errIsTerminal) {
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
    const std::vector<TBatchItem> items = PlanConversions(options);
    for (const TBatchItem& item : items) CheckOutput(options, item);
    RefuseCollidingOutputs(items);
    RegisterJpegFormat();
    RegisterPngFormat();
    if (items.size() > 1) return ConvertSeveral(options, items, road, err, errIsTerminal);
    ConvertOne(options, items.front(), road, takenRoad, onCubeOpened);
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
