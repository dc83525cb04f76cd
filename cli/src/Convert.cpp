#include "cli/Convert.h"

#include <unistd.h>

#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Batch.h"
#include "DeepRoad.h"
#include "FailureText.h"
#include "Inputs.h"
#include "OutputNames.h"
#include "Road.h"
#include "Save.h"
#include "ToCube.h"
#include "ToSphere.h"
#include "Version.h"
#include "VideoRoad.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "pictures/PngReader.h"
#include "projection/LayoutPictures.h"

namespace {

constexpr const char* kProgram = "cubesphere-convert";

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

bool IsStreaming(TRoad road) {
  return road == TRoad::StreamedPicks || road == TRoad::BilinearPicks ||
         road == TRoad::ReducedCells || road == TRoad::StreamedCells;
}

// Runs the road the plan names. `taken` gets the road that read the cube picture.
void RunRoad(const TRoadPlan& plan, const TConvertOptions& options, TOpenedInputs& inputs,
             const TCubeHeader& header, const std::string& output, TOutputKind kind,
             TConvertRoad& taken, const TWarn& warn) {
  taken = IsStreaming(plan.road) ? TConvertRoad::Streaming : TConvertRoad::Ordinary;
  TSphereConversion sphere(options, inputs, kind, output,
                           [&] { CheckInputsWhole(options, inputs, warn); });
  switch (plan.road) {
    case TRoad::ToCube:
      ConvertToCube(options, inputs, output, kind, warn);
      return;
    case TRoad::StreamedPicks:
      if (!sphere.StreamedPicks(plan)) {
        // A face file after the first that no row reader serves, or of another size: the
        // files are read again on the ordinary road.
        TCubeHeader ordinary = header;
        ordinary.rowReader = false;
        RunRoad(ChooseRoad(options, ordinary), options, inputs, ordinary, output, kind, taken,
                warn);
        return;
      }
      break;
    case TRoad::BilinearPicks:
      sphere.BilinearPicks(plan);
      break;
    case TRoad::ReducedCells:
    case TRoad::StreamedCells:
      sphere.Cells(plan);
      break;
    case TRoad::FaceFiles:
      sphere.FaceFiles();
      break;
    case TRoad::SmallerDecode:
      sphere.SmallerDecode(plan);
      break;
    case TRoad::WindowProjection:
      sphere.WindowProjection(plan);
      break;
    case TRoad::WholePicture:
      sphere.WholePicture(plan);
      break;
    case TRoad::EacPicture:
      sphere.EacPicture();
      break;
  }
  sphere.Save();
}

// The input and output of each conversion: the output given, filled in for each input where it
// is a template, or each input's default.
std::vector<TBatchItem> ConversionItems(const TConvertOptions& options) {
  if (options.cubes.size() > 1) {
    if (IsStandardStream(options.output)) {
      throw TUsageError{"standard output (-o -) takes the output of one input, not of " +
                        std::to_string(options.cubes.size())};
    }
    for (const std::string& input : options.cubes) {
      if (IsStandardStream(input)) {
        throw TUsageError{"standard input (-) is converted alone, not among " +
                          std::to_string(options.cubes.size()) + " inputs"};
      }
    }
  }
  if (options.cubes.size() > 1 && !options.output.empty() &&
      !HoldsInputPlaceholder(options.output)) {
    throw TUsageError{"output '" + options.output + "' names one file for " +
                      std::to_string(options.cubes.size()) +
                      " inputs (a template holds {dir}, {name} or {ext})"};
  }
  std::vector<TBatchItem> items;
  for (const std::string& input : options.cubes) {
    std::string output = !options.output.empty()   ? FillOutputTemplate(options.output, input)
                         : IsStandardStream(input) ? input
                         : HoldsY4mStream(input)
                             ? BesideInput(input, options.toCube ? "cube.y4m" : "sphere.y4m")
                         : options.toCube ? DefaultCubeOutput(input, options.layout)
                                          : DefaultOutput(input);
    items.push_back({input, std::move(output)});
  }
  return items;
}

// The files that an item's conversion writes: its output, or with --to-cube in a layout of
// separate files the six face files.
std::vector<std::string> OutputFileNames(const TConvertOptions& options,
                                         const std::string& output) {
  if (!options.toCube || !options.layout.SeparateFiles()) return {output};
  std::vector<std::string> names;
  for (const TCubeFace face : kFacesInNameOrder) {
    names.push_back(FaceFileToWrite(output, options.faceFiles.convention, face));
  }
  return names;
}

// The usage errors of an item's output, found before any work starts.
void CheckOutput(const TConvertOptions& options, const TBatchItem& item) {
  RequestedKind(options, item.output);
  CheckOutputDepth(options, item.output);
  CheckOutputCompression(options, item.output);
  CheckOutputTiles(options, item.output);
  if (options.toCube && options.layout.SeparateFiles() &&
      item.output.find(kFacePlaceholder) == std::string::npos) {
    throw TUsageError{"output '" + item.output + "' must hold {face} for the layout faces"};
  }
}

// Every file that the items write checked against every other and against every file that
// they read, face files included, before any work starts. Standard input and output are no
// files.
void RefuseCollisions(const TConvertOptions& options, const std::vector<TBatchItem>& items) {
  std::vector<TConversionFiles> conversions;
  const auto files = [](std::vector<std::string> names) {
    std::erase_if(names, IsStandardStream);
    return names;
  };
  for (const TBatchItem& item : items) {
    conversions.push_back({item.input, files(InputFileNames(options, item.input)),
                           files(OutputFileNames(options, item.output))});
  }
  RefuseCollidingOutputs(conversions);
}

// The kind of the output: asked for, or on standard output without --format refused.
TOutputKind KindOfPictureOutput(const std::optional<TOutputKind>& requested) {
  if (!requested) {
    std::string names;
    for (const std::string& name : OutputFormatNames()) {
      if (OutputFormatNamed(name) != TOutputKind::Y4m) names += (names.empty() ? "" : ", ") + name;
    }
    throw TUsageError{"a picture written to standard output (-o -) needs --format (" + names + ")"};
  }
  if (*requested == TOutputKind::Y4m) {
    throw EConvertError("A YUV4MPEG2 stream is made of a YUV4MPEG2 stream only, not of a picture");
  }
  return *requested;
}

// With --verbose, what a stream's conversion read and made.
void NoteStream(const TConvertOptions& options, const std::function<void(const std::string&)>& note,
                const TStreamTaken& taken) {
  if (options.verbose) note("read " + taken.read + "; made " + taken.made);
}

// A stream's frames are written as a stream.
void CheckStreamOutput(const std::optional<TOutputKind>& requested) {
  if (requested && *requested != TOutputKind::Y4m) {
    throw EConvertError(
        "A YUV4MPEG2 stream is written as a YUV4MPEG2 stream (an OUTPUT ending in .y4m, or "
        "--format y4m)");
  }
}

// A line on standard error about one conversion.
using TNote = std::function<void(const std::string&)>;

std::string LayoutShapes() {
  std::string shapes;
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    shapes += (shapes.empty() ? "" : ", ") + std::to_string(layout.columns) + ":" +
              std::to_string(layout.rows) + " " + std::string(layout.name);
  }
  return shapes;
}

// The warning for a picture of no layout's shape, and with --verbose the layout taken.
void NoteLayout(const TConvertOptions& options, const TOpenedInputs& inputs,
                const TCubeHeader& header, const TRoadPlan& plan, const TWarn& warn,
                const TNote& note) {
  if (options.toCube) return;
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
  if (options.eac) {
    if (options.verbose) note("read as an equi-angular cube map (" + size + " pixels, as named)");
    return;
  }
  if (plan.shapeless) {
    warn("the cube picture's " + size + " pixels have none of the layouts' shapes (" +
         LayoutShapes() + "); read as 5x2");
  }
  if (!options.verbose) return;
  if (ReadsFaceFiles(options)) {
    std::string files;
    for (const TCubeFile& file : inputs.files) files += (files.empty() ? "" : ", ") + file.name;
    note("read as six face files: " + files);
    return;
  }
  const std::string layout = plan.layout ? std::string(plan.layout->name) : "?";
  note("read in the layout " + layout + " (" + size + " pixels, " +
       (plan.shapeless ? "of no layout's shape"
        : plan.byShape ? "the layout of its shape"
                       : "as named") +
       ")");
}

// The input's files opened, their header read, the road chosen and run.
void ConvertOne(const TConvertOptions& options, const TBatchItem& item, TConvertRoad road,
                TConvertRoad& taken, const std::function<void()>& onCubeOpened, const TWarn& warn,
                const TNote& note) {
  const std::optional<TOutputKind> requested = RequestedKind(options, item.output);
  // --threads holds for every thread of the conversion: the decoders' and encoders' too.
  std::optional<TThreadShare> threadShare;
  if (options.threads > 0) threadShare.emplace(options.threads);
  // A panorama larger than a bitmap holds, or faces of a size asked for, are refused before any
  // file is opened and any table is made, whatever the filter and the road.
  if (options.toCube) {
    if (options.faceSize > 0) RefuseTooLargeFaces(options, options.faceSize);
  } else if (!TBitmap::StoreFits(options.width, options.height, 24)) {
    throw EOutOfResources();
  }
  if (road == TConvertRoad::Streaming && !options.toCube) taken = TConvertRoad::Streaming;
  std::unique_ptr<TStream> standardInput;
  if (IsStandardStream(item.input)) {
    TDescriptorInput input(STDIN_FILENO);
    if (IsY4mStart(input.Peek(kY4mSignature.size() + 1))) {
      CheckStreamOutput(requested);
      NoteStream(
          options, note,
          ConvertStream(
              options, [&](void* buffer, std::size_t count) { return input.Read(buffer, count); },
              item.output, warn));
      return;
    }
    KindOfPictureOutput(requested);
    standardInput = std::make_unique<THeldBytesStream>(input.ReadRest(kMaxStandardInputBytes));
  }
  TOpenedInputs inputs = OpenInputs(InputFileNames(options, item.input), std::move(standardInput));
  if (inputs.y4m) {
    CheckStreamOutput(requested);
    TStream& file = *inputs.streams.front();
    NoteStream(
        options, note,
        ConvertStream(
            options, [&](void* buffer, std::size_t count) { return file.Read(buffer, count); },
            item.output, warn));
    return;
  }
  const TOutputKind kind = KindOfPictureOutput(requested);
  if (onCubeOpened && !options.toCube) onCubeOpened();
  if (TakesDeepRoad(options, inputs, kind)) {
    taken = TConvertRoad::Ordinary;
    const TDeepRoadTaken deep = ConvertDeep(options, inputs, item.output, kind, warn);
    NoteLayout(options, inputs, deep.header, deep.plan, warn, note);
    return;
  }
  const TCubeHeader header = ReadHeader(options, road, inputs, taken);
  if (!OnWindowRoad(options, header)) DecodeGrayExactly(inputs);
  // A BMP file's headers tell already that it ends early: refused before any work.
  if (options.strict) CheckInputsWhole(options, inputs, warn);
  const TRoadPlan plan = ChooseRoad(options, header);
  RunRoad(plan, options, inputs, header, item.output, kind, taken, warn);
  // Told once the picture was read: a picture that fails to read says only that.
  NoteLayout(options, inputs, header, plan, warn, note);
}

// Several inputs, each converted as alone; the exit code tells whether any failed.
int ConvertSeveral(const TConvertOptions& options, const std::vector<TBatchItem>& items,
                   TConvertRoad road, std::ostream& err, bool errIsTerminal) {
  TBatchSettings settings;
  settings.jobs = options.jobs > 0 ? options.jobs : static_cast<unsigned>(MachineThreads());
  settings.showProgress = errIsTerminal && !options.quiet;
  settings.program = kProgram;
  std::mutex noting;
  const TBatchOutcome outcome = RunBatch(
      items, settings,
      [&](const TBatchItem& item, const TItemWarning& warn) {
        TConvertRoad taken = road;
        ConvertOne(options, item, road, taken, nullptr, warn, [&](const std::string& line) {
          const std::lock_guard lock(noting);
          err << kProgram << ": " << item.input << ": " << line << "\n";
        });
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
        out << VersionText();
        return kExitSuccess;
      case TRequest::Convert:
        break;
    }
    const std::vector<TBatchItem> items = ConversionItems(options);
    for (const TBatchItem& item : items) CheckOutput(options, item);
    RefuseCollisions(options, items);
    RegisterJpegFormat();
    RegisterPngFormat();
    if (items.size() > 1) return ConvertSeveral(options, items, road, err, errIsTerminal);
    ConvertOne(
        options, items.front(), road, takenRoad, onCubeOpened,
        [&err](const std::string& text) { err << kProgram << ": warning: " << text << "\n"; },
        [&err](const std::string& line) { err << kProgram << ": " << line << "\n"; });
    return kExitSuccess;
  } catch (const TUsageError& usage) {
    err << kProgram << ": " << usage.reason << "\n"
        << "Try '" << kProgram << " --help' for more information.\n";
    return kExitUsage;
  } catch (const Exception& failure) {
    err << kProgram << ": " << FailureText(failure) << "\n";
  } catch (const std::bad_alloc&) {
    err << kProgram << ": " << EOutOfResources().Message() << "\n";
  }
  return kExitConversionFailed;
}
