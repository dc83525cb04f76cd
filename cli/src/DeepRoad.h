#pragma once

// The deep road: pictures of 16 bits, of half or float light, or with alpha (DeepPicture.h),
// projected in their own depth both ways, and written in the depth the output holds.
//
// The samples are filtered as they are stored: 8 and 16 bits as integers (sRGB-encoded), half
// and float as float (linear light, however bright), with --linear integers first decoded to
// linear float. The written samples are the input's depth unless --depth says otherwise, as
// deep as the output holds; DeepConvert.h says how they change depth and curve. Alpha is kept
// where the input has it and the output holds it, colour filtered weighted by alpha.
//
// Same architecture as the 8-bit roads: the pictures read whole, the panorama made in bands on
// every thread, each row converted as it is made, and the file written as its encoder makes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Inputs.h"
#include "Road.h"
#include "Save.h"
#include "pictures/DeepConvert.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "projection/SphereToCube.h"

// Whether a conversion takes the deep road: an input that a deep format reads, --linear, a
// --depth other than 8, or an output that only a deep format writes.
bool TakesDeepRoad(const TConvertOptions& options, const TOpenedInputs& inputs, TOutputKind kind);

// What an output is written as: by a deep format's writer, or (null) by the bitmaps' writers
// of BMP, PNG and JPEG, and the samples written.
struct TDeepOutput {
  TOutputKind kind = TOutputKind::Bmp;
  const TDeepFormat* writer = nullptr;
  TSampleKind samples;
};

// The depths that an output of the kind holds (for Deep, the writer's).
std::vector<TSampleDepth> HeldDepths(TOutputKind kind, const TDeepFormat* writer);

// Raises TUsageError where --depth names a depth that the output does not hold.
void CheckOutputDepth(const TConvertOptions& options, const std::string& output);

// The output, written as `kind`, for input samples of `input`: --depth, else the input's depth
// where the output holds it, else the nearest it holds (integers for integers, floats for floats
// where it can: 8 bits go to half, 16 to float, floats to the deepest integer); the curve of the
// depth written (integers sRGB, half and float linear); alpha and gray where input and output have
// them.
TDeepOutput PlanDeepOutput(const TConvertOptions& options, const std::string& output,
                           TOutputKind kind, const TSampleKind& input);

// The kind the projection works in for inputs of these kinds: the deepest of their depths
// (half read as float), linear float with --linear or where integers and floats meet; alpha
// where any has it (4 channels, else 3).
TSampleKind WorkingKind(const TConvertOptions& options, std::span<const TSampleKind> inputs);

// A panorama's rows, each made on demand in the output's samples; safe from several threads.
class TDeepSphereRows {
 public:
  virtual ~TDeepSphereRows() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Writes row `row` (0 = top) as `output` samples, Width() pixels, into `target`.
  virtual void Row(int row, void* target) const = 0;
  // The bytes of the pictures and face copies that the rows are made from.
  virtual std::size_t HeldBytes() const = 0;
};

// The rows of the panorama the options ask for, from the cube picture or the six face pictures
// (in name order, each as its file holds it) in `pictures`, converted to `output`. The pictures
// are taken over: those the projection works on as they are are read where they lie, the others
// converted once and let go of. Fails (EInvalidGraphic) as the 8-bit roads fail for pictures
// that do not fit their layout or face files of different sizes.
std::unique_ptr<TDeepSphereRows> DeepSphereRows(const TConvertOptions& options,
                                                std::vector<TDeepPicture> pictures,
                                                const std::vector<std::string>& names,
                                                const TSampleKind& output);

// Every row of the panorama into a deep picture of `output` samples, on `threads` threads.
TDeepPicture AllRows(const TDeepSphereRows& rows, const TSampleKind& output, int threads);

// Where the pixels of a face go in the store of a picture being made: face pixel (x, y) at
// origin + x * stepX + y * stepY bytes.
struct TFaceTarget {
  std::uint8_t* origin = nullptr;
  std::ptrdiff_t stepX = 0;
  std::ptrdiff_t stepY = 0;
};

// Projects the faces `faces` of the panorama (the part `area` of the sphere, in the kind that
// WorkingKind gives, or with --linear 8 or 16 bits read as linear light), as the options ask, each
// face's rows converted to `output` samples as they are made and placed at its target: as a
// bitmap's blue, green and red where `bitmap`
// (`output` then 8-bit colour), else as `output` stores them.
void ProjectIntoTargets(const TDeepPicture& panorama, const TConvertOptions& options, int faceSize,
                        const TPanoramaArea& area, std::span<const TCubeFace> faces,
                        const std::array<TFaceTarget, kCubeFaceCount>& targets,
                        const TSampleKind& output, bool bitmap, int threads);

// The six faces of a panorama (the part `area` of the sphere), as the options ask, in
// `output` samples.
TDeepFacePictures DeepCubeFaces(const TConvertOptions& options, TDeepPicture panorama,
                                const TPanoramaArea& area, const TSampleKind& output, int threads);

// Reads each input file into a deep picture: by its deep format, or as a bitmap of 8-bit
// colour. Face files are read at once on several threads; a failure names the file. Once every
// file is read, `whenRead` runs (which tells of files that ended early); then the pictures
// that the bitmaps were drawn from are let go of, and the bitmaps copied into deep pictures row
// by row, letting go of their rows as they go.
std::vector<TDeepPicture> ReadDeepInputs(TOpenedInputs& inputs, int threads,
                                         const std::function<void()>& whenRead);

// What the deep road tells of the cube picture it read, as the other roads tell it: its size,
// and the layout it was read in and how that was found.
struct TDeepRoadTaken {
  TCubeHeader header;
  TRoadPlan plan;
};

// The whole conversion on the deep road, the output written as `kind`.
TDeepRoadTaken ConvertDeep(const TConvertOptions& options, TOpenedInputs& inputs,
                           const std::string& output, TOutputKind kind, const TWarn& warn);
