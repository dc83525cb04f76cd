#include "ToCube.h"

#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "projection/LayoutPictures.h"
#include "projection/SphereToCube.h"

void RefuseTooLargeFaces(const TCubeLayout& layout, int faceSize) {
  if (!TBitmap::StoreFits(faceSize, faceSize, 24) ||
      (!layout.SeparateFiles() && !CubePictureFits(layout, faceSize))) {
    throw EOutOfResources();
  }
}

void ConvertToCube(const TConvertOptions& options, TOpenedInputs& inputs, const std::string& output,
                   TOutputKind kind, const TWarn& warn) {
  const TCubeLayout& layout = options.layout;

  LoadFirstPicture(inputs);
  TBitmap panorama;
  DrawInto(*inputs.files[0].picture, panorama);
  CheckInputsWhole(options, inputs, warn);
  if (panorama.Width() == 0 || panorama.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);

  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  // Too large a picture fails before the faces are made.
  RefuseTooLargeFaces(layout, faceSize);
  const TPanoramaArea area = options.panoramaArea;
  if (!area.IsWhole() &&
      (panorama.Width() > area.fullWidth || area.top + panorama.Height() > area.fullHeight)) {
    throw TUsageError{"the panorama of " + std::to_string(panorama.Width()) + "x" +
                      std::to_string(panorama.Height()) + " does not fit its --pano-area"};
  }
  TFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, options.filter, faces, options.threads, area,
                       RotationOfTurn(options.turn));
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  if (layout.SeparateFiles()) {
    for (const TCubeFace face : kFacesInNameOrder) {
      const TBitmap& picture = faces[static_cast<std::size_t>(face)];
      const std::string name = FaceFileToWrite(output, options.faceFiles.convention, face);
      const TLayoutCell& cell = layout.Cell(face);
      if (cell.turns == 0 && !cell.mirrored) {
        SavePicture(picture, name, kind, options, threads);
        continue;
      }
      // The file holds the face turned and mirrored as reading it back undoes.
      TBitmap held;
      CellOfFace(picture, cell, held);
      SavePicture(held, name, kind, options, threads);
    }
    return;
  }
  TBitmap cube;
  ComposeCubePicture(faces, layout, cube);
  SavePicture(cube, output, kind, options, threads);
}
