#pragma once

// The other way round: one panorama into one cube picture, or six face files for a layout of
// separate files.

#include <string>

#include "Arguments.h"
#include "Inputs.h"
#include "Save.h"

// `inputs` holds the panorama's one file.
void ConvertToCube(const TConvertOptions& options, TOpenedInputs& inputs, const std::string& output,
                   TOutputKind kind, const TWarn& warn);

// Where a panorama of width x height lies in the whole sphere: --pano-area, else its GPano
// metadata in `file`, scaled to the picture's own size where the picture was resized since; a
// part that does not fit the whole fails (EConvertError).
TPanoramaArea PanoramaArea(const TConvertOptions& options, const TStream& file, int width,
                           int height);

// Fails (EOutOfResources) where a face of faceSize, or the cube picture of such faces in the
// options' layout, is larger than a bitmap holds.
void RefuseTooLargeFaces(const TConvertOptions& options, int faceSize);
