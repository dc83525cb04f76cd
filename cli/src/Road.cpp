/*
 * Picks the way a conversion takes from its file to its output, using the options and the
 * picture's header alone. ChooseRoad settles the cube output and the equi-angular picture first,
 * then takes a streaming plan where StreamingRoad yields one, else the ordinary plan. Both kinds
 * of plan resolve the layout and its face size through Fitted. The small predicates further down
 * feed these choices, so a change to one can move conversions to another road. Nothing is kept
 * between calls.
 */
#include "Road.h"

#include <cstdint>
#include <optional>

#include "pictures/Errors.h"
#include "pictures/RowReader.h"
#include "projection/BilinearPicks.h"
#include "projection/CubeCells.h"
#include "projection/LayoutPictures.h"
#include "projection/SphereSampler.h"
#include "projection/StreamedCube.h"

namespace {

// The layout that the picture is read in, and its face size, where it has one and fits it.
TRoadPlan Fitted(TRoad road, const TConvertOptions& options, const TCubeHeader& header) {
  TRoadPlan plan;
  plan.road = road;
  plan.byShape = options.autoLayout;
  plan.layout = LayoutToRead(options, header.width, header.height, &plan.shapeless);
  const std::optional<int> faceSize = FittingFaceSize(*plan.layout, header.width, header.height);
  if (!faceSize) {
    // Only the layout is dropped: `byShape` and `shapeless` stay set, so the plan still tells how
    // the layout was sought. StreamingRoad takes the missing layout as a refusal, while
    // OrdinaryRoad passes it on as WholePicture.
    plan.layout.reset();
    return plan;
  }
  plan.faceSize = *faceSize;
  return plan;
}

// The streaming road, where one serves the picture.
std::optional<TRoadPlan> StreamingRoad(const TConvertOptions& options, const TCubeHeader& header) {
  if (!header.rowReader || !MayStream(options)) return std::nullopt;
  if (ReadsFaceFiles(options)) {
    // Square face files of one size, all six stacked within a row reader's rows; whether the
    // other five are served and of the first one's size shows as they are read.
    const int p = header.width;
    // The product is taken in 64 bits, since six times a large header width can pass the range of
    // int.
    if (p <= 0 || p != header.height || std::int64_t{p} * kCubeFaceCount > kMaxRowReaderRows) {
      return std::nullopt;
    }
    return TRoadPlan{TRoad::StreamedPicks, options.layout, p};
  }
  TRoadPlan plan = Fitted(TRoad::StreamedCells, options, header);
  if (!plan.layout) return std::nullopt;
  // Without bands the filter is nearest and the panorama within the pixel limit, so picks serve.
  // Nearest above that limit matches no branch and stays on StreamedCells, as do bilinear where
  // picks do not pay and area with a reduction of 1.
  if (!MadeInBands(options)) {
    plan.road = TRoad::StreamedPicks;
  } else if (options.filter == TSampleFilter::Bilinear &&
             TBilinearPicks::Pay(plan.faceSize, options.width, options.height)) {
    plan.road = TRoad::BilinearPicks;
  } else if (options.filter == TSampleFilter::Area) {
    const TPanoramaFrame made = MadePanorama(options);
    // Measured against the full panorama, not the part made, so a part reads its faces at the same
    // reduction as the whole it belongs to.
    plan.reduction = AreaReduction(plan.faceSize, made.FullWidth(), made.FullHeight());
    if (plan.reduction > 1) plan.road = TRoad::ReducedCells;
  }
  return plan;
}

TRoadPlan OrdinaryRoad(const TConvertOptions& options, const TCubeHeader& header) {
  if (ReadsFaceFiles(options)) {
    TRoadPlan plan;
    plan.road = TRoad::FaceFiles;
    return plan;
  }
  TRoadPlan plan = Fitted(TRoad::WholePicture, options, header);
  if (plan.layout && header.jpegDecodesSmaller && options.filter == TSampleFilter::Area) {
    const TPanoramaFrame made = MadePanorama(options);
    const int reduction = AreaReduction(plan.faceSize, made.FullWidth(), made.FullHeight());
    // The lambda accepts every factor it is asked about. Where the result is 1 the plan is left as
    // it was, with `reduction` still 1, and the area filter works on the whole picture.
    const int denominator = SmallerDecodeFactor(plan.faceSize, reduction, [](int) { return true; });
    if (denominator > 1) {
      plan.road = TRoad::SmallerDecode;
      plan.reduction = reduction;
      plan.denominator = denominator;
      return plan;
    }
  }
  // The window program's own projection reads the cells where its layout has them; turned
  // cells go through the layout's cells, in the same geometry.
  if (plan.layout && *plan.layout == WindowLayout() && OnWindowRoad(options, *plan.layout)) {
    plan.road = TRoad::WindowProjection;
  }
  return plan;
}

}  // namespace

std::string_view RoadName(TRoad road) {
  switch (road) {
    case TRoad::StreamedPicks:
      return "streamed picks";
    case TRoad::BilinearPicks:
      return "bilinear picks";
    case TRoad::ReducedCells:
      return "reduced cells";
    case TRoad::StreamedCells:
      return "streamed cells";
    case TRoad::FaceFiles:
      return "face files";
    case TRoad::SmallerDecode:
      return "smaller decode";
    case TRoad::WindowProjection:
      return "window projection";
    case TRoad::WholePicture:
      return "whole picture";
    case TRoad::EacPicture:
      return "equi-angular picture";
    case TRoad::ToCube:
      return "to cube";
  }
  return "?";
}

bool ReadsFaceFiles(const TConvertOptions& options) {
  return !options.toCube && !options.autoLayout && options.layout.SeparateFiles();
}

bool MadeInBands(const TConvertOptions& options) {
  // Widened before multiplying: 100000 x 50000 is 5000000000 pixels, more than a 32-bit int holds.
  return options.filter != TSampleFilter::Nearest ||
         static_cast<std::uint64_t>(options.width) * static_cast<std::uint64_t>(options.height) >
             kMaxStreamedSpherePixels;
}

bool MayStream(const TConvertOptions& options) {
  return !options.toCube && !options.eac &&
         !(ReadsFaceFiles(options) && (MadeInBands(options) || FitsToFaceSize(options)));
}

bool FitsToFaceSize(const TConvertOptions& options) {
  return options.fit && options.faceSize > 0;
}

bool OnWindowRoad(const TConvertOptions& options, const TCubeLayout& layout) {
  constexpr int kWindowWidth = 512;
  constexpr int kWindowHeight = 128;
  // Layouts are compared by name only, so one whose cells are turned still counts here and keeps
  // the window geometry. OrdinaryRoad also compares the whole layout before it chooses
  // WindowProjection.
  return layout.name == WindowLayout().name && options.filter == TSampleFilter::Nearest &&
         options.width == kWindowWidth && options.height == kWindowHeight &&
         options.turn.IsNone() && options.panoramaArea.IsWhole();
}

TNearestGeometry NearestGeometry(const TConvertOptions& options, const TCubeLayout& layout) {
  return OnWindowRoad(options, layout) ? TNearestGeometry::Window : TNearestGeometry::Exact;
}

TPanoramaFrame MadePanorama(const TConvertOptions& options) {
  return {options.width, options.height, options.panoramaArea};
}

TRoadPlan ChooseRoad(const TConvertOptions& options, const TCubeHeader& header) {
  // The layout here is the output's, and `faceSize` stays 0; the header plays no part in this plan
  // or the next.
  if (options.toCube) return TRoadPlan{TRoad::ToCube, options.layout};
  if (options.eac) return TRoadPlan{TRoad::EacPicture, std::nullopt};
  // The argument of value_or is evaluated even when a streaming plan exists, so OrdinaryRoad has
  // to stay cheap and free of side effects.
  const TRoadPlan plan = StreamingRoad(options, header).value_or(OrdinaryRoad(options, header));
  // A picture of no pixels (an empty file, or a JPEG file not decoded yet) fails, or not, as it
  // is drawn.
  if (plan.layout && plan.faceSize == 0 && (header.width > 0 || header.height > 0)) {
    throw EInvalidGraphic("Cube picture of " + std::to_string(header.width) + " x " +
                          std::to_string(header.height) +
                          " pixels has faces of 0 pixels in the layout " +
                          std::string(plan.layout->name) + " (half its height)");
  }
  return plan;
}

TCubeLayout LayoutToRead(const TConvertOptions& options, int width, int height, bool* shapeless) {
  // Cleared before any return, so a caller's old value does not survive when the layout is named.
  if (shapeless != nullptr) *shapeless = false;
  if (!options.autoLayout) return options.layout;
  const TCubeLayout* byShape = LayoutWithShape(width, height);
  if (byShape == nullptr && shapeless != nullptr) *shapeless = true;
  // The fallback goes through FileLayout just as a matched shape does; a named layout was returned
  // above as it stands.
  return FileLayout(byShape != nullptr ? *byShape : WindowLayout(), options.faceFiles);
}

bool OnWindowRoad(const TConvertOptions& options, const TCubeHeader& header) {
  // The header's size matters only with autoLayout; with a named layout an unknown 0 x 0 gives the
  // same answer.
  return !options.toCube && !options.eac && !ReadsFaceFiles(options) &&
         OnWindowRoad(options, LayoutToRead(options, header.width, header.height));
}
