#pragma once

// The roads from a cube picture to its panorama, each run as its plan says, and the panorama
// saved.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Arguments.h"
#include "Inputs.h"
#include "Road.h"
#include "Save.h"
#include "pictures/Bitmap.h"
#include "pictures/JpegEncoder.h"
#include "projection/SphereSampler.h"

class TSphereConversion {
 public:
  // The panorama goes to `output`; `checkInputs` runs once the cube picture is read, before
  // the output replaces any file (a failure there leaves the file as it was).
  TSphereConversion(const TConvertOptions& options, TOpenedInputs& inputs, TOutputKind kind,
                    std::string output, std::function<void()> checkInputs);

  // False, having raised nothing that the ordinary road would not raise first, where one of
  // six face files after the first is not served by a row reader or is of another size.
  bool StreamedPicks(const TRoadPlan& plan);
  void BilinearPicks(const TRoadPlan& plan);
  // ReducedCells and StreamedCells.
  void Cells(const TRoadPlan& plan);
  void FaceFiles();
  void SmallerDecode(const TRoadPlan& plan);
  void WindowProjection(const TRoadPlan& plan);
  void WholePicture(const TRoadPlan& plan);
  // The whole picture read as an equi-angular cube map, through a remap table.
  void EacPicture();

  // Saves the panorama, where its road did not write it while it was made.
  void Save();

 private:
  // What a road that projects in bands makes of its sampler: the sphere bitmap, a BMP file
  // written from it while it is made, or a JPEG file straight from the sampled rows, without
  // the bitmap.
  void MakeSphere(const TSphereSampler& sampler);
  // The area filter's faces of faceSize read made smaller by `reduction` (above 1): `faces`,
  // read smaller by `denominator`, which divides it, made smaller by the rest.
  void MakeSphereOfSmallerFaces(const TCubeFaces& faces, int faceSize, int reduction,
                                int denominator);
  // The sphere picture starts all white, as the window program makes it.
  void StartSphere();
  // The sampler of the panorama the options ask for, from faces in `layout`.
  TSphereSampler Sampler(const TCubeFaces& faces, const TCubeLayout& layout) const;

  const TConvertOptions& options_;
  TOpenedInputs& inputs_;
  TOutputKind kind_;
  std::string output_;
  std::function<void()> checkInputs_;
  int threads_;
  TRotation turn_;
  TBitmap bmSphere_;
  // A JPEG file made in bands is made from the sampled rows.
  std::optional<TFilePieces> jpegFile_;
  // The bytes of the decoded pictures or cells, freed before the panorama is saved.
  std::size_t freedBytes_ = 0;
  // The panorama was written as it was made.
  bool written_ = false;
  // What the road lets go of once a panorama written as it is made is made, beside the end of
  // the writing.
  std::function<void()> whenMade_;
};
