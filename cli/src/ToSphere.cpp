/*
 * Makes a panorama from a cube picture or face files by one of several roads, then saves it. Some
 * roads build faces and hand a sampler to MakeSphere, which leaves a bitmap, a JPEG file in memory
 * or a BMP file already written, as the output's kind asks; the others fill the bitmap whatever
 * the kind. Save comes last and goes by which of these results it finds. On the way freedBytes_
 * gathers what the decoded input took, for the encoder's memory allowance. Where StreamedPicks
 * gives false no panorama was made, and another road has to run before Save.
 */
#include "ToSphere.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "FitFaces.h"
#include "pictures/BmpWriter.h"
#include "pictures/Errors.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "projection/BilinearPicks.h"
#include "projection/CubeCells.h"
#include "projection/CubeFaces.h"
#include "projection/LayoutPictures.h"
#include "projection/Projection.h"
#include "projection/Remap.h"
#include "projection/StreamedCube.h"

namespace {

// The panorama's rows as the sampler makes them, on the white that the sphere bitmap starts
// with.
TPictureRows SampledRows(const TSphereSampler& sampler) {
  // The function keeps a reference to the sampler, which must therefore outlive it. Its scratch
  // needs three bytes a pixel, 12288 for a row of 4096, and is whitened for each row because it
  // may still hold another one.
  return [&sampler](int row, std::uint8_t* scratch) {
    const std::span<std::uint8_t> bgr(scratch, static_cast<std::size_t>(sampler.Width()) * 3);
    std::fill(bgr.begin(), bgr.end(), std::uint8_t{0xFF});
    sampler.SampleRow(row, bgr);
    return scratch;
  };
}

// Empties a function that refers to what goes with the scope, as the scope goes.
struct TForgotten {
  // Emptying the hook in a destructor also covers a road left by an exception, so that no later
  // call reaches locals that are gone.
  std::function<void()>& hook;
  ~TForgotten() { hook = nullptr; }
};

}  // namespace

// The options and the inputs are held by reference and must outlive the conversion. A thread count
// of 0 or less means as many as the machine has.
TSphereConversion::TSphereConversion(const TConvertOptions& options, TOpenedInputs& inputs,
                                     TOutputKind kind, std::string output,
                                     std::function<void()> checkInputs)
    : options_(options),
      inputs_(inputs),
      kind_(kind),
      output_(std::move(output)),
      checkInputs_(std::move(checkInputs)),
      threads_(options.threads > 0 ? options.threads : MachineThreads()),
      turn_(RotationOfTurn(options.turn)) {}

TSphereSampler TSphereConversion::Sampler(const TCubeFaces& faces,
                                          const TCubeLayout& layout) const {
  return TSphereSampler(faces, options_.filter, MadePanorama(options_), turn_,
                        NearestGeometry(options_, layout));
}

void TSphereConversion::StartSphere() {
  bmSphere_.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere_.SetHeight(options_.height);
  bmSphere_.SetWidth(options_.width);
}

void TSphereConversion::MakeSphere(const TSphereSampler& sampler) {
  if (kind_ == TOutputKind::Jpeg) {
    jpegFile_ = EncodeJpegInStrips(sampler.Width(), sampler.Height(), SampledRows(sampler),
                                   options_.quality, PanoramaXmpOf(options_), threads_);
    return;
  }
  if (kind_ == TOutputKind::Bmp) {
    // This road writes its file here and not in Save, so the input check has to run inside the
    // writer's callback. whenMade_ is empty for roads that have nothing to let go of early.
    WriteBmpOfRows(output_, sampler.Width(), sampler.Height(), SampledRows(sampler), threads_, [&] {
      checkInputs_();
      if (whenMade_) whenMade_();
    });
    written_ = true;
    return;
  }
  StartSphere();
  ProjectInBands(sampler, bmSphere_, threads_);
}

void TSphereConversion::MakeSphereOfSmallerFaces(const TCubeFaces& faces, int faceSize,
                                                 int reduction, int denominator) {
  // Where the two are equal the faces came in fully reduced. Otherwise the rest is made up here: a
  // reduction of 8 read with denominator 4 leaves faces to be halved once more. The sampler still
  // gets the full faceSize and the whole reduction.
  if (reduction == denominator) {
    MakeSphere(TSphereSampler(faces, faceSize, reduction, MadePanorama(options_), turn_));
    return;
  }
  const TCubeFaces smaller(faces, reduction / denominator);
  MakeSphere(TSphereSampler(smaller, faceSize, reduction, MadePanorama(options_), turn_));
}

bool TSphereConversion::StreamedPicks(const TRoadPlan& plan) {
  // The streamed cube opens each file's row reader itself, from the file's start.
  inputs_.reader.reset();
  inputs_.files[0].file->Seek(0);
  const std::unique_ptr<TStreamedCube> picked =
      TStreamedCube::Read(*plan.layout, inputs_.files, MadePanorama(options_), turn_,
                          NearestGeometry(options_, *plan.layout));
  if (!picked) return false;
  StartSphere();
  picked->ProjectInto(bmSphere_);
  // The bitmap has three bytes a pixel, so a third of its bytes stands for its pixel count, which
  // is then charged at the streamed road's cost for each pixel.
  freedBytes_ = kStreamedBytesPerSpherePixel * BitmapBytes(bmSphere_) / 3;
  return true;
}

void TSphereConversion::BilinearPicks(const TRoadPlan& plan) {
  TBilinearPicks picks(*plan.layout, plan.faceSize, MadePanorama(options_), turn_);
  picks.Read(*inputs_.reader);
  inputs_.reader.reset();
  StartSphere();
  picks.ProjectInto(bmSphere_, threads_);
}

void TSphereConversion::Cells(const TRoadPlan& plan) {
  {
    // Held in an optional so that the cells can be destroyed before the scope ends. Their size is
    // taken at once, as they may be gone by the time MakeSphere returns.
    std::optional<TCubeCells> cells(std::in_place, *inputs_.reader, *plan.layout, plan.faceSize,
                                    plan.reduction);
    freedBytes_ = cells->StoreBytes();
    // Once the panorama is made the cells are let go of on a thread of their own, while the
    // file is flushed and named; joined before the cells' place goes.
    std::vector<std::jthread> lettingGo;
    whenMade_ = [&] {
      if (threads_ > 1) lettingGo = StartHelpers(1, [&](std::size_t) { cells.reset(); });
    };
    // Declared after the cells and the helper list, so it goes before them, and the hook is empty
    // by the time what it refers to is destroyed.
    const TForgotten forgotten{whenMade_};
    const TCubeFaces faces(*cells, *plan.layout);
    if (plan.reduction > 1) {
      MakeSphereOfSmallerFaces(faces, plan.faceSize, plan.reduction, plan.reduction);
    } else {
      MakeSphere(Sampler(faces, *plan.layout));
    }
  }
  inputs_.reader.reset();
}

void TSphereConversion::FaceFiles() {
  const std::vector<TCubeFile>& files = inputs_.files;
  std::array<TBitmap, kCubeFaceCount> pictures;
  std::array<const TBitmap*, kCubeFaceCount> faces{};
  int largest = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    TBitmap& picture = pictures[index];
    ReadingFaceFile(files[index].name, [&] {
      LoadPicture(*files[index].picture, *files[index].file);
      DrawInto(*files[index].picture, picture);
    });
    // Without --fit every file is held against the first one's width, and the message of a
    // mismatch gains a hint at the option that would accept it.
    if (!options_.fit) {
      try {
        CheckFaceFileSize(files[index].name, picture.Width(), picture.Height(), files[0].name,
                          pictures[0].Width());
      } catch (const EInvalidGraphic& failure) {
        throw EInvalidGraphic(failure.Message() + " (--fit resamples the faces to one size)");
      }
    }
    largest = std::max({largest, picture.Width(), picture.Height()});
    faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &picture;
    freedBytes_ += BitmapBytes(picture);
  }
  // --face-size counts only together with --fit. Otherwise the longest side found is taken: with
  // --fit, files of 1000 x 1000 and 1024 x 768 give faces of 1024.
  const int faceSize = options_.fit && options_.faceSize > 0 ? options_.faceSize : largest;
  std::array<TBitmap, kCubeFaceCount> fitted;
  if (options_.fit) {
    if (!TBitmap::StoreFits(faceSize, faceSize, 24)) throw EOutOfResources();
    for (std::size_t index = 0; index < files.size(); ++index) {
      const TBitmap& picture = pictures[index];
      // A picture that already has the size is used as it is, its pointer still set from the first
      // loop; the others are pointed at their resampled copies, which live until the sphere is
      // made.
      if (picture.Width() == faceSize && picture.Height() == faceSize) continue;
      if (picture.Width() == 0 || picture.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);
      ResampleByArea(picture, faceSize, fitted[index]);
      faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &fitted[index];
    }
  }
  const TCubeFaces cubeFaces(faces, faceSize, options_.layout);
  MakeSphere(Sampler(cubeFaces, options_.layout));
}

// The picture decoded smaller by the library, as the row reader of the reduced cells decodes
// it, so that both roads give the same file.
void TSphereConversion::SmallerDecode(const TRoadPlan& plan) {
  LoadFirstPicture(inputs_);
  auto& jpeg = dynamic_cast<TJPEGImage&>(*inputs_.files[0].picture);
  // The scale has to be set before the picture is drawn, as the faces below are laid out in the
  // smaller size: 2048 with denominator 8 gives 256. The cast throws std::bad_cast for a picture
  // that is not a JPEG.
  jpeg.SetScaleDenominator(plan.denominator);
  TBitmap bmCube;
  freedBytes_ = DrawInto(jpeg, bmCube);
  const TCubeFaces faces(bmCube, *plan.layout, plan.faceSize / plan.denominator);
  MakeSphereOfSmallerFaces(faces, plan.faceSize, plan.reduction, plan.denominator);
}

void TSphereConversion::WindowProjection(const TRoadPlan& plan) {
  LoadFirstPicture(inputs_);
  TBitmap bmCube;
  freedBytes_ = DrawInto(*inputs_.files[0].picture, bmCube);
  StartSphere();
  ProjectCubeToSphere(bmCube, bmSphere_, plan.faceSize, bmSphere_.Width(), bmSphere_.Height());
}

void TSphereConversion::WholePicture(const TRoadPlan& plan) {
  LoadFirstPicture(inputs_);
  TBitmap bmCube;
  freedBytes_ = DrawInto(*inputs_.files[0].picture, bmCube);
  // A picture that does not fit its layout fails here, once it is drawn.
  const TCubeLayout layout =
      plan.layout ? *plan.layout : LayoutToRead(options_, bmCube.Width(), bmCube.Height());
  const int faceSize =
      plan.layout ? plan.faceSize : LayoutFaceSize(layout, bmCube.Width(), bmCube.Height());
  const TCubeFaces cubeFaces(bmCube, layout, faceSize);
  MakeSphere(Sampler(cubeFaces, layout));
}

void TSphereConversion::EacPicture() {
  LoadFirstPicture(inputs_);
  TBitmap bmCube;
  freedBytes_ = DrawInto(*inputs_.files[0].picture, bmCube);
  // An empty picture is refused before a source is built from its sides.
  if (bmCube.Width() == 0 || bmCube.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);
  const TRemapTable table(*EacSource(bmCube.Width(), bmCube.Height()),
                          *PanoramaTarget(MadePanorama(options_)), options_.filter, turn_,
                          threads_);
  table.ApplyToPicture(bmCube, bmSphere_, threads_);
}

void TSphereConversion::Save() {
  // A panorama written while it was made had its inputs checked in the writer's callback. For the
  // other results the check comes first here, so its failure leaves the output untouched.
  if (written_) return;
  checkInputs_();
  if (jpegFile_) {
    SaveFile(*jpegFile_, output_);
    return;
  }
  SavePanorama(bmSphere_, output_, kind_, options_, threads_, freedBytes_);
}
