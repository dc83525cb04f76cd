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
                   TOutputKind kind) {
  const TCubeLayout& layout = options.layout;

  LoadFirstPicture(inputs);
  TBitmap panorama;
  DrawInto(*inputs.files[0].picture, panorama);
  if (panorama.Width() == 0 || panorama.Height() == 0) throw EInvalidGraphic(kBitmapNotValid);

  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  // Too large a picture fails before the faces are made.
  RefuseTooLargeFaces(layout, faceSize);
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
