/*
 * Turns one panorama into the faces of a cube and saves them as an equi-angular map, as one
 * composed picture or as a file for each face. ConvertToCube draws the panorama first, because the
 * default face size and the check of its area both need its pixel size. Sizes that no bitmap holds
 * and areas that do not fit are refused before anything is projected, so such a failure writes no
 * output.
 */
#include "ToCube.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/XmpPacket.h"
#include "projection/Eac.h"
#include "projection/LayoutPictures.h"
#include "projection/Remap.h"
#include "projection/SphereToCube.h"

// A face is tested by itself, then the one picture that the options would compose of such faces;
// for separate files the first test is enough.
void RefuseTooLargeFaces(const TConvertOptions& options, int faceSize) {
  const TCubeLayout& layout = options.layout;
  if (!TBitmap::StoreFits(faceSize, faceSize, 24) ||
      (options.eac && !TBitmap::StoreFits(kEacColumns * faceSize, kEacRows * faceSize, 24)) ||
      (!options.eac && !layout.SeparateFiles() && !CubePictureFits(layout, faceSize))) {
    throw EOutOfResources();
  }
}

TPanoramaArea PanoramaArea(const TConvertOptions& options, const TStream& file, int width,
                           int height) {
  TPanoramaArea area = options.panoramaArea;
  if (area.IsWhole()) {
    const std::optional<TGPanoArea> described = GPanoAreaOf(ReadXmpPacket(file));
    if (!described || described->IsWhole()) return {};
    // The metadata counts in pixels of the cropped picture it describes, so each value is scaled
    // by the drawn size over that one: a left of 1000 in a cropped width of 4000 becomes 500 in a
    // picture 2000 wide. The product is taken in double, as that of two large ints could overflow.
    const auto scaled = [](int value, int to, int from) {
      return static_cast<int>(std::llround(static_cast<double>(value) * to / from));
    };
    area = {scaled(described->left, width, described->croppedWidth),
            scaled(described->top, height, described->croppedHeight),
            scaled(described->fullWidth, width, described->croppedWidth),
            scaled(described->fullHeight, height, described->croppedHeight)};
  }
  // Down, the part must end within the whole, summed in 64 bits so that top plus height cannot
  // overflow; across, left plus width may pass fullWidth.
  if (width > area.fullWidth || area.left >= area.fullWidth || area.top < 0 ||
      std::int64_t{area.top} + height > area.fullHeight) {
    throw EConvertError("Panorama of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels does not fit its area (left " + std::to_string(area.left) +
                        ", top " + std::to_string(area.top) + " of " +
                        std::to_string(area.fullWidth) + " x " + std::to_string(area.fullHeight) +
                        ")");
  }
  return area;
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
  RefuseTooLargeFaces(options, faceSize);
  const TPanoramaArea area =
      PanoramaArea(options, *inputs.files[0].file, panorama.Width(), panorama.Height());
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  if (options.eac) {
    // The table's source is built from the width and height alone, so a part of the sphere would
    // be mapped as if it were the whole.
    if (!area.IsWhole()) {
      throw EConvertError("The equi-angular cube map is made of a panorama of the whole sphere");
    }
    const TRemapTable table(*PanoramaSource(panorama.Width(), panorama.Height()),
                            *EacTarget(kEacColumns * faceSize, kEacRows * faceSize), options.filter,
                            RotationOfTurn(options.turn), threads);
    TBitmap cube;
    table.ApplyToPicture(panorama, cube, threads);
    SavePicture(cube, output, kind, options, threads);
    return;
  }
  TFacePictures faces;
  ProjectSphereToFaces(panorama, faceSize, options.filter, faces, options.threads, area,
                       RotationOfTurn(options.turn));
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
  // JPEG compresses in blocks that can straddle the edge between a face and an unused cell, and
  // its loss then carries colour across that edge; BMP and PNG keep their pixels exactly.
  if (kind == TOutputKind::Jpeg) FillUnusedCells(layout, faceSize, cube);
  SavePicture(cube, output, kind, options, threads);
}
