#include "ToSphere.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "pictures/Errors.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "projection/BilinearPicks.h"
#include "projection/CubeCells.h"
#include "projection/CubeFaces.h"
#include "projection/LayoutPictures.h"
#include "projection/Projection.h"
#include "projection/StreamedCube.h"

namespace {

// The panorama's rows as the sampler makes them, on the white that the sphere bitmap starts
// with.
TPictureRows SampledRows(const TSphereSampler& sampler) {
  return [&sampler](int row, std::uint8_t* scratch) {
    const std::span<std::uint8_t> bgr(scratch, static_cast<std::size_t>(sampler.Width()) * 3);
    std::fill(bgr.begin(), bgr.end(), std::uint8_t{0xFF});
    sampler.SampleRow(row, bgr);
    return scratch;
  };
}

}  // namespace

TSphereConversion::TSphereConversion(const TConvertOptions& options, TOpenedInputs& inputs,
                                     TOutputKind kind)
    : options_(options),
      inputs_(inputs),
      kind_(kind),
      threads_(options.threads > 0 ? options.threads : MachineThreads()) {}

void TSphereConversion::StartSphere() {
  bmSphere_.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere_.SetHeight(options_.height);
  bmSphere_.SetWidth(options_.width);
}

void TSphereConversion::MakeSphere(const TSphereSampler& sampler) {
  if (kind_ == TOutputKind::Jpeg) {
    jpegFile_ = EncodeJpegInStrips(sampler.Width(), sampler.Height(), SampledRows(sampler),
                                   options_.quality, PanoramaXmpOf(options_.width, options_.height),
                                   threads_);
    return;
  }
  StartSphere();
  ProjectInBands(sampler, bmSphere_, threads_);
}

void TSphereConversion::MakeSphereOfSmallerFaces(const TCubeFaces& faces, int faceSize,
                                                 int reduction, int denominator) {
  if (reduction == denominator) {
    MakeSphere(TSphereSampler(faces, faceSize, reduction, options_.width, options_.height));
    return;
  }
  const TCubeFaces smaller(faces, reduction / denominator);
  MakeSphere(TSphereSampler(smaller, faceSize, reduction, options_.width, options_.height));
}

bool TSphereConversion::StreamedPicks(const TRoadPlan& plan) {
  // The streamed cube opens each file's row reader itself, from the file's start.
  inputs_.reader.reset();
  inputs_.files[0].file->Seek(0);
  const std::unique_ptr<TStreamedCube> picked =
      TStreamedCube::Read(*plan.layout, inputs_.files, options_.width, options_.height);
  if (!picked) return false;
  StartSphere();
  picked->ProjectInto(bmSphere_);
  freedBytes_ = kStreamedBytesPerSpherePixel * BitmapBytes(bmSphere_) / 3;
  return true;
}

void TSphereConversion::BilinearPicks(const TRoadPlan& plan) {
  TBilinearPicks picks(*plan.layout, plan.faceSize, options_.width, options_.height);
  picks.Read(*inputs_.reader);
  inputs_.reader.reset();
  StartSphere();
  picks.ProjectInto(bmSphere_, threads_);
}

void TSphereConversion::Cells(const TRoadPlan& plan) {
  {
    const TCubeCells cells(*inputs_.reader, *plan.layout, plan.faceSize, plan.reduction);
    freedBytes_ = cells.StoreBytes();
    const TCubeFaces faces(cells, *plan.layout);
    if (plan.reduction > 1) {
      MakeSphereOfSmallerFaces(faces, plan.faceSize, plan.reduction, plan.reduction);
    } else {
      MakeSphere(TSphereSampler(faces, options_.filter, options_.width, options_.height));
    }
  }
  inputs_.reader.reset();
}

void TSphereConversion::FaceFiles() {
  const std::vector<TCubeFile>& files = inputs_.files;
  std::array<TBitmap, kCubeFaceCount> pictures;
  std::array<const TBitmap*, kCubeFaceCount> faces{};
  for (std::size_t index = 0; index < files.size(); ++index) {
    TBitmap& picture = pictures[index];
    LoadPicture(*files[index].picture, *files[index].file);
    DrawInto(*files[index].picture, picture);
    CheckFaceFileSize(files[index].name, picture.Width(), picture.Height(), files[0].name,
                      pictures[0].Width());
    faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &picture;
    freedBytes_ += BitmapBytes(picture);
  }
  const TCubeFaces cubeFaces(faces, pictures[0].Width());
  MakeSphere(TSphereSampler(cubeFaces, options_.filter, options_.width, options_.height));
}

// The picture decoded smaller by the library, as the row reader of the reduced cells decodes
// it, so that both roads give the same file.
void TSphereConversion::SmallerDecode(const TRoadPlan& plan) {
  LoadFirstPicture(inputs_);
  auto& jpeg = dynamic_cast<TJPEGImage&>(*inputs_.files[0].picture);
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
  // A picture of no layout's shape, or one that does not fit its layout, fails here, once it
  // is drawn.
  const TCubeLayout& layout = plan.layout != nullptr ? *plan.layout
                              : options_.autoLayout ? LayoutOfShape(bmCube.Width(), bmCube.Height())
                                                    : options_.layout;
  const int faceSize = plan.layout != nullptr
                           ? plan.faceSize
                           : LayoutFaceSize(layout, bmCube.Width(), bmCube.Height());
  const TCubeFaces cubeFaces(bmCube, layout, faceSize);
  MakeSphere(TSphereSampler(cubeFaces, options_.filter, options_.width, options_.height));
}

void TSphereConversion::Save(const std::string& output) {
  if (jpegFile_) {
    SaveFile(*jpegFile_, output);
    return;
  }
  SavePanorama(bmSphere_, output, kind_, options_, threads_, freedBytes_);
}
