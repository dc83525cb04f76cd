#include "DeepRoad.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "FitFaces.h"
#include "Road.h"
#include "ToCube.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/JpegEncoder.h"
#include "pictures/Parallel.h"
#include "pictures/PictureFormats.h"
#include "projection/CubeFaces.h"
#include "projection/LayoutPictures.h"
#include "projection/SphereSampler.h"

namespace {

// The order of depths from the shallowest.
int DepthRank(TSampleDepth depth) {
  switch (depth) {
    case TSampleDepth::Bits8:
      return 0;
    case TSampleDepth::Bits16:
      return 1;
    case TSampleDepth::Half:
      return 2;
    case TSampleDepth::Float:
      return 3;
  }
  return 3;
}

bool Holds(const std::vector<TSampleDepth>& depths, TSampleDepth depth) {
  return std::find(depths.begin(), depths.end(), depth) != depths.end();
}

const TDeepFormat* DeepPngWriter() {
  const TDeepFormat* png = DeepFormatNamed("png");
  return png != nullptr && png->write != nullptr ? png : nullptr;
}

const TDeepFormat* DeepWriterOf(const TConvertOptions& options, const std::string& output,
                                TOutputKind kind) {
  if (kind == TOutputKind::Png) return DeepPngWriter();
  if (kind != TOutputKind::Deep) return nullptr;
  return DeepFormatOfOutput(options, output);
}

// The depth written where the output does not hold the input's.
TSampleDepth NearestHeldDepth(TSampleDepth wanted, const std::vector<TSampleDepth>& held) {
  if (Holds(held, wanted)) return wanted;
  const bool floats = Holds(held, TSampleDepth::Half) || Holds(held, TSampleDepth::Float);
  const bool integers = Holds(held, TSampleDepth::Bits8) || Holds(held, TSampleDepth::Bits16);
  const TSampleDepth deepestInteger =
      Holds(held, TSampleDepth::Bits16) ? TSampleDepth::Bits16 : TSampleDepth::Bits8;
  const TSampleDepth deepestFloat =
      Holds(held, TSampleDepth::Float) ? TSampleDepth::Float : TSampleDepth::Half;
  if (IsFloatDepth(wanted)) return floats ? deepestFloat : deepestInteger;
  if (integers) return wanted == TSampleDepth::Bits16 ? deepestInteger : TSampleDepth::Bits8;
  // Only floats: half keeps 8 bits of sRGB colour, float 16.
  if (wanted == TSampleDepth::Bits8 && Holds(held, TSampleDepth::Half)) return TSampleDepth::Half;
  return deepestFloat;
}

// Samples of 8-bit colour from a bitmap: red, green and blue, top row first.
TDeepPicture DeepPictureOfBitmap(const TBitmap& bitmap) {
  TDeepPicture picture(bitmap.Width(), bitmap.Height(), 3, TSampleDepth::Bits8);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* source = bitmap.ScanLine(y);
    std::uint8_t* target = picture.Row<std::uint8_t>(y).data();
    for (int x = 0; x < bitmap.Width(); ++x, source += 3, target += 3) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
    }
  }
  return picture;
}

// Red, green and blue made blue, green and red in place, as bitmaps hold them.
void SwapRedAndBlue(std::uint8_t* pixels, int width) {
  for (int x = 0; x < width; ++x, pixels += 3) std::swap(pixels[0], pixels[2]);
}

// A picture of 8-bit colour (red, green, blue) as a 24-bit bitmap.
void BitmapOfDeepPicture(const TDeepPicture& picture, TBitmap& bitmap) {
  bitmap.NewStore(picture.Width(), picture.Height(), 24, {}, {});
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* target = bitmap.MutableScanLine(y);
    std::memcpy(target, picture.Row<std::uint8_t>(y).data(), picture.RowBytes());
    SwapRedAndBlue(target, picture.Width());
  }
}

// The face size of six face files: with --fit, --face-size or the largest one's, each file of
// another size resampled to it; without, the files must be square and of one size.
int FitFaceFiles(const TConvertOptions& options, std::vector<TDeepPicture>& pictures,
                 const std::vector<std::string>& names) {
  int largest = 0;
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const TDeepPicture& picture = pictures[index];
    if (!options.fit) {
      try {
        CheckFaceFileSize(names[index], picture.Width(), picture.Height(), names[0],
                          pictures[0].Width());
      } catch (const EInvalidGraphic& failure) {
        throw EInvalidGraphic(failure.Message() + " (--fit resamples the faces to one size)");
      }
    }
    largest = std::max({largest, picture.Width(), picture.Height()});
  }
  if (!options.fit) return largest;
  const int faceSize = options.faceSize > 0 ? options.faceSize : largest;
  for (TDeepPicture& picture : pictures) {
    if (picture.Width() == faceSize && picture.Height() == faceSize) continue;
    if (picture.Empty()) throw EInvalidGraphic(kBitmapNotValid);
    picture = ResampleByArea(picture, faceSize);
  }
  return faceSize;
}

template <TFaceSample T, int C>
class TSampledRows final : public TDeepSphereRows {
 public:
  TSampledRows(const TConvertOptions& options, std::vector<TDeepPicture> pictures,
               const std::vector<std::string>& names, const TSampleKind& working,
               const TSampleKind& output)
      : pictures_(std::move(pictures)), converter_({working.depth, working.transfer, C}, output) {
    if (ReadsFaceFiles(options)) {
      const int faceSize = FitFaceFiles(options, pictures_, names);
      std::array<const TDeepPicture*, kCubeFaceCount> faces{};
      for (std::size_t index = 0; index < pictures_.size(); ++index) {
        faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &pictures_[index];
      }
      faces_ = std::make_unique<TCubeFacesOf<T, C>>(faces, faceSize, options.layout);
    } else {
      const TDeepPicture& cube = pictures_[0];
      const TCubeLayout layout = LayoutToRead(options, cube.Width(), cube.Height());
      faces_ = std::make_unique<TCubeFacesOf<T, C>>(
          cube, layout, LayoutFaceSize(layout, cube.Width(), cube.Height()));
    }
    sampler_ = std::make_unique<TSphereSamplerOf<T, C>>(
        *faces_, options.filter, MadePanorama(options), RotationOfTurn(options.turn),
        TNearestGeometry::Exact);
  }

  int Width() const override { return sampler_->Width(); }
  int Height() const override { return sampler_->Height(); }

  void Row(int row, void* target) const override {
    const std::size_t samples = static_cast<std::size_t>(Width()) * C;
    if (converter_.Copies()) {
      sampler_->SampleRow(row, std::span<T>(static_cast<T*>(target), samples));
      return;
    }
    std::vector<T> sampled(samples);
    sampler_->SampleRow(row, sampled);
    converter_.ConvertRow(sampled.data(), target, Width());
  }

 private:
  std::vector<TDeepPicture> pictures_;
  TSampleConverter converter_;
  std::unique_ptr<TCubeFacesOf<T, C>> faces_;
  std::unique_ptr<TSphereSamplerOf<T, C>> sampler_;
};

template <TFaceSample T>
std::unique_ptr<TDeepSphereRows> SampledRowsOf(const TConvertOptions& options,
                                               std::vector<TDeepPicture> pictures,
                                               const std::vector<std::string>& names,
                                               const TSampleKind& working,
                                               const TSampleKind& output) {
  if (working.channels == 4) {
    return std::make_unique<TSampledRows<T, 4>>(options, std::move(pictures), names, working,
                                                output);
  }
  return std::make_unique<TSampledRows<T, 3>>(options, std::move(pictures), names, working, output);
}

// The picture in the working kind's depth and curve, its channels as they are.
void MakeWorking(TDeepPicture& picture, const TSampleKind& working, int threads) {
  const TSampleKind kind = KindOf(picture);
  const bool sameDepth =
      kind.depth == working.depth || (IsFloatDepth(kind.depth) && IsFloatDepth(working.depth));
  if (sameDepth && kind.transfer == working.transfer) return;
  picture = ConvertedPicture(picture, {working.depth, working.transfer, kind.channels}, threads);
}

// The samples of the input as the output is planned from them: the deepest depth, alpha where
// any has it, gray where all are.
TSampleKind InputKind(std::span<const TDeepPicture> pictures) {
  TSampleKind input = KindOf(pictures.front());
  bool alpha = false;
  bool gray = true;
  for (const TDeepPicture& picture : pictures) {
    if (DepthRank(picture.Depth()) > DepthRank(input.depth)) {
      input.depth = picture.Depth();
      input.transfer = picture.Transfer();
    }
    alpha = alpha || picture.HasAlpha();
    gray = gray && picture.IsGray();
  }
  input.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
  return input;
}

std::size_t PicturesBytes(std::span<const TDeepPicture> pictures) {
  std::size_t bytes = 0;
  for (const TDeepPicture& picture : pictures) bytes += picture.Bytes().size();
  return bytes;
}

// Writes a deep picture of the output's samples as the output says.
void WriteDeepPicture(const TDeepPicture& picture, const std::string& name,
                      const TDeepOutput& output, const TConvertOptions& options, int threads,
                      const std::string& xmp, const TCubeLayout* unusedCellsOf = nullptr) {
  if (output.writer != nullptr) {
    TDeepWriteOptions settings;
    settings.xmp = xmp;
    settings.threads = threads;
    settings.pngLevel = options.pngLevel;
    settings.compression = options.compression;
    settings.tileSize = options.tileSize;
    WriteOutput(name,
                [&](const TByteSink& sink) { output.writer->write(picture, settings, sink); });
    return;
  }
  TBitmap bitmap;
  BitmapOfDeepPicture(picture, bitmap);
  if (unusedCellsOf != nullptr && output.kind == TOutputKind::Jpeg) {
    FillUnusedCells(*unusedCellsOf, picture.Width() / unusedCellsOf->columns, bitmap);
  }
  SavePicture(bitmap, name, output.kind, options, threads, xmp);
}

void ConvertDeepToSphere(const TConvertOptions& options, TOpenedInputs& inputs,
                         const std::string& output, TOutputKind kind, const TWarn& warn,
                         int threads, TDeepRoadTaken& taken) {
  std::vector<TDeepPicture> pictures = ReadDeepInputs(inputs, threads);
  CheckInputsWhole(options, inputs, warn);
  taken.header.width = pictures.front().Width();
  taken.header.height = pictures.front().Height();
  if (!ReadsFaceFiles(options)) {
    taken.plan.layout =
        LayoutToRead(options, taken.header.width, taken.header.height, &taken.plan.shapeless);
    taken.plan.byShape = options.autoLayout && !taken.plan.shapeless;
  }
  const TDeepOutput plan = PlanDeepOutput(options, output, kind, InputKind(pictures));
  const std::size_t inputBytes = PicturesBytes(pictures);
  std::vector<std::string> names;
  for (const TCubeFile& file : inputs.files) names.push_back(file.name);
  const std::unique_ptr<TDeepSphereRows> rows =
      DeepSphereRows(options, std::move(pictures), names, plan.samples);
  const std::string xmp = PanoramaXmpOf(options);
  if (plan.writer != nullptr) {
    const TDeepPicture sphere = AllRows(*rows, plan.samples, threads);
    WriteDeepPicture(sphere, output, plan, options, threads, xmp);
    return;
  }
  if (kind == TOutputKind::Jpeg) {
    const TFilePieces file = EncodeJpegInStrips(
        rows->Width(), rows->Height(),
        [&](int row, std::uint8_t* scratch) {
          rows->Row(row, scratch);
          SwapRedAndBlue(scratch, rows->Width());
          return scratch;
        },
        options.quality, xmp, threads);
    SaveFile(file, output);
    return;
  }
  TBitmap sphere;
  sphere.NewStore(rows->Width(), rows->Height(), 24, {}, {});
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows->Height()), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line = sphere.MutableScanLine(static_cast<int>(row));
                   rows->Row(static_cast<int>(row), line);
                   SwapRedAndBlue(line, rows->Width());
                 }
               });
  SavePanorama(sphere, output, kind, options, threads, inputBytes);
}

void ConvertDeepToCube(const TConvertOptions& options, TOpenedInputs& inputs,
                       const std::string& output, TOutputKind kind, const TWarn& warn,
                       int threads) {
  std::vector<TDeepPicture> pictures = ReadDeepInputs(inputs, threads);
  CheckInputsWhole(options, inputs, warn);
  TDeepPicture& panorama = pictures.front();
  if (panorama.Empty()) throw EInvalidGraphic(kBitmapNotValid);
  const TCubeLayout& layout = options.layout;
  const TDeepOutput plan = PlanDeepOutput(options, output, kind, InputKind(pictures));
  const TPanoramaArea area =
      PanoramaArea(options, *inputs.files[0].file, panorama.Width(), panorama.Height());
  TDeepFacePictures faces =
      DeepCubeFaces(options, std::move(panorama), area, plan.samples, threads);
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      const TDeepPicture& picture = faces[static_cast<std::size_t>(face)];
      const std::string name = FaceFileToWrite(output, options.faceFiles.convention, face);
      const TLayoutCell& cell = layout.Cell(face);
      if (cell.turns == 0 && !cell.mirrored) {
        WriteDeepPicture(picture, name, plan, options, threads, {});
        continue;
      }
      // The file holds the face turned and mirrored as reading it back undoes.
      TDeepPicture held;
      CellOfFace(picture, cell, held);
      WriteDeepPicture(held, name, plan, options, threads, {});
    }
    return;
  }
  TDeepPicture cube;
  ComposeCubePicture(faces, layout, cube);
  for (TDeepPicture& face : faces) face = TDeepPicture();
  WriteDeepPicture(cube, output, plan, options, threads, {}, &layout);
}

}  // namespace

bool TakesDeepRoad(const TConvertOptions& options, const TOpenedInputs& inputs, TOutputKind kind) {
  return HasDeepInput(inputs) || options.linear || kind == TOutputKind::Deep ||
         (options.depth && *options.depth != TSampleDepth::Bits8);
}

std::vector<TSampleDepth> HeldDepths(TOutputKind kind, const TDeepFormat* writer) {
  switch (kind) {
    case TOutputKind::Bmp:
    case TOutputKind::Jpeg:
      return {TSampleDepth::Bits8};
    case TOutputKind::Png: {
      std::vector<TSampleDepth> depths = {TSampleDepth::Bits8};
      if (writer != nullptr) {
        for (const TSampleDepth depth : writer->depths) {
          if (!Holds(depths, depth)) depths.push_back(depth);
        }
      }
      return depths;
    }
    case TOutputKind::Deep:
      return writer != nullptr ? writer->depths : std::vector<TSampleDepth>{};
    case TOutputKind::Y4m:
      // A stream keeps its own depth, whatever --depth says.
      return {};
  }
  return {};
}

void CheckOutputDepth(const TConvertOptions& options, const std::string& output) {
  if (!options.depth) return;
  const std::optional<TOutputKind> kind = RequestedKind(options, output);
  if (!kind) return;
  const std::vector<TSampleDepth> held = HeldDepths(*kind, DeepWriterOf(options, output, *kind));
  if (Holds(held, *options.depth)) return;
  std::string names;
  for (std::size_t index = 0; index < held.size(); ++index) {
    names += std::string(index == 0                 ? ""
                         : index + 1 == held.size() ? " and "
                                                    : ", ") +
             std::string(DepthName(held[index]));
  }
  throw TUsageError{"--depth " + std::string(DepthName(*options.depth)) + ": output '" + output +
                    "' holds " + names + " only"};
}

TDeepOutput PlanDeepOutput(const TConvertOptions& options, const std::string& output,
                           TOutputKind kind, const TSampleKind& input) {
  TDeepOutput plan;
  plan.kind = kind;
  const TDeepFormat* writer = DeepWriterOf(options, output, kind);
  const TSampleDepth depth =
      NearestHeldDepth(options.depth.value_or(input.depth), HeldDepths(plan.kind, writer));
  const bool alpha =
      (input.channels == 2 || input.channels == 4) && writer != nullptr && writer->holdsAlpha;
  const bool gray = input.channels <= 2 && writer != nullptr && writer->holdsGray;
  plan.samples = {depth, TransferOfDepth(depth), (gray ? 1 : 3) + (alpha ? 1 : 0)};
  // PNG of 8-bit colour goes to the bitmaps' encoder; what it cannot hold to the deep one.
  const bool bitmapPng =
      plan.kind == TOutputKind::Png && depth == TSampleDepth::Bits8 && plan.samples.channels == 3;
  plan.writer = bitmapPng ? nullptr : writer;
  return plan;
}

TSampleKind WorkingKind(const TConvertOptions& options, std::span<const TSampleKind> inputs) {
  TSampleKind working = inputs.front();
  bool integers = false;
  bool floats = false;
  bool alpha = false;
  for (const TSampleKind& kind : inputs) {
    if (DepthRank(kind.depth) > DepthRank(working.depth)) working = kind;
    (IsFloatDepth(kind.depth) ? floats : integers) = true;
    alpha = alpha || kind.channels == 2 || kind.channels == 4;
  }
  if (IsFloatDepth(working.depth)) working.depth = TSampleDepth::Float;
  if (options.linear || (integers && floats)) {
    working.depth = TSampleDepth::Float;
    working.transfer = TTransfer::Linear;
  }
  working.channels = alpha ? 4 : 3;
  return working;
}

std::unique_ptr<TDeepSphereRows> DeepSphereRows(const TConvertOptions& options,
                                                std::vector<TDeepPicture> pictures,
                                                const std::vector<std::string>& names,
                                                const TSampleKind& output) {
  std::vector<TSampleKind> kinds;
  for (const TDeepPicture& picture : pictures) kinds.push_back(KindOf(picture));
  const TSampleKind working = WorkingKind(options, kinds);
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  for (TDeepPicture& picture : pictures) MakeWorking(picture, working, threads);
  switch (working.depth) {
    case TSampleDepth::Bits8:
      return SampledRowsOf<std::uint8_t>(options, std::move(pictures), names, working, output);
    case TSampleDepth::Bits16:
      return SampledRowsOf<std::uint16_t>(options, std::move(pictures), names, working, output);
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      break;
  }
  return SampledRowsOf<float>(options, std::move(pictures), names, working, output);
}

TDeepPicture AllRows(const TDeepSphereRows& rows, const TSampleKind& output, int threads) {
  TDeepPicture sphere(rows.Width(), rows.Height(), output.channels, output.depth, output.transfer);
  if (sphere.Empty()) return sphere;
  const std::span<std::uint8_t> bytes = sphere.Bytes();
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows.Height()), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   rows.Row(static_cast<int>(row), bytes.data() + row * sphere.RowBytes());
                 }
               });
  return sphere;
}

TDeepFacePictures DeepCubeFaces(const TConvertOptions& options, TDeepPicture panorama,
                                const TPanoramaArea& area, const TSampleKind& output, int threads) {
  const TSampleKind input = KindOf(panorama);
  const TSampleKind working = WorkingKind(options, std::span(&input, 1));
  MakeWorking(panorama, working, threads);
  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  if (!DeepPictureFits(faceSize, faceSize, 4, TSampleDepth::Float)) throw EOutOfResources();
  TDeepFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, options.filter, faces, threads, area,
                       RotationOfTurn(options.turn));
  panorama = TDeepPicture();
  for (TDeepPicture& face : faces) {
    if (KindOf(face) != output) face = ConvertedPicture(face, output, threads);
  }
  return faces;
}

std::vector<TDeepPicture> ReadDeepInputs(TOpenedInputs& inputs, int threads) {
  std::vector<TDeepPicture> pictures(inputs.files.size());
  const auto read = [&](std::size_t index) {
    const TCubeFile& file = inputs.files[index];
    if (const TDeepFormat* format = inputs.deepFormats[index]) {
      file.file->Seek(0);
      pictures[index] = format->read(*file.file);
      return;
    }
    LoadPicture(*file.picture, *file.file);
    TBitmap bitmap;
    DrawInto(*file.picture, bitmap);
    pictures[index] = DeepPictureOfBitmap(bitmap);
  };
  if (inputs.files.size() == 1) {
    read(0);
    inputs.loaded = true;
    return pictures;
  }
  // Face files decode at once, each on a thread of its own; the first that fails is told.
  const auto each = [&](std::size_t index) {
    ReadingFaceFile(inputs.files[index].name, [&] { read(index); });
  };
  if (threads <= 1) {
    for (std::size_t index = 0; index < inputs.files.size(); ++index) each(index);
  } else {
    RunEach(inputs.files.size(), each);
  }
  return pictures;
}

TDeepRoadTaken ConvertDeep(const TConvertOptions& options, TOpenedInputs& inputs,
                           const std::string& output, TOutputKind kind, const TWarn& warn) {
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  TDeepRoadTaken taken;
  if (options.toCube) {
    ConvertDeepToCube(options, inputs, output, kind, warn, threads);
  } else {
    ConvertDeepToSphere(options, inputs, output, kind, warn, threads, taken);
  }
  return taken;
}
