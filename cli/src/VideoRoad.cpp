#include "VideoRoad.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Road.h"
#include "Save.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "projection/Eac.h"
#include "projection/LayoutPictures.h"
#include "projection/Remap.h"
#include "projection/SphereToCube.h"

// Samples of more than 8 bits are stored least significant byte first, as the machine holds
// them: every machine with the x87 extended precision that the projection needs.
static_assert(std::endian::native == std::endian::little);

namespace {

// What the frames on one side of the conversion are.
struct TFrameKind {
  enum class TShape { Panorama, Layout, Eac } shape = TShape::Panorama;
  TCubeLayout layout;
  // The luma's face size (the cell pitch of an equi-angular map); 0 for a panorama.
  int faceSize = 0;
};

// The cells of a layout in a plane's pixels: the luma's face size over the plane's subsampling.
std::pair<double, double> CellOf(const TFrameKind& kind, const TY4mSampling& sampling, int plane) {
  const bool chroma = plane == 1 || plane == 2;
  return {double(kind.faceSize) / (chroma ? 1 << sampling.shiftX : 1),
          double(kind.faceSize) / (chroma ? 1 << sampling.shiftY : 1)};
}

std::unique_ptr<TSourcePlane> SourceOf(const TFrameKind& kind, const TY4mSampling& sampling,
                                       int plane, TY4mPlaneSize size) {
  const TPlaneSiting siting = SitingOfPlane(sampling, plane);
  switch (kind.shape) {
    case TFrameKind::TShape::Panorama:
      return PanoramaSource(size.width, size.height, siting);
    case TFrameKind::TShape::Eac:
      return EacSource(size.width, size.height, siting);
    case TFrameKind::TShape::Layout:
      break;
  }
  const auto [cellWidth, cellHeight] = CellOf(kind, sampling, plane);
  return LayoutSource(kind.layout, cellWidth, cellHeight, size.width, size.height, siting);
}

std::unique_ptr<TTargetPlane> TargetOf(const TFrameKind& kind, const TY4mSampling& sampling,
                                       int plane, TY4mPlaneSize size) {
  const TPlaneSiting siting = SitingOfPlane(sampling, plane);
  switch (kind.shape) {
    case TFrameKind::TShape::Panorama:
      return PanoramaTarget(size.width, size.height, siting);
    case TFrameKind::TShape::Eac:
      return EacTarget(size.width, size.height, siting);
    case TFrameKind::TShape::Layout:
      break;
  }
  const auto [cellWidth, cellHeight] = CellOf(kind, sampling, plane);
  return LayoutTarget(kind.layout, cellWidth, cellHeight, size.width, size.height, siting);
}

// What a stream does not take, refused before its first frame.
void RefuseWhatStreamsDoNotTake(const TConvertOptions& options) {
  if (!options.panoramaArea.IsWhole()) {
    throw EConvertError("--pano-area reads and makes pictures, not streams");
  }
  if (options.toCube && !options.eac && options.layout.SeparateFiles()) {
    throw EConvertError(
        "a stream's frames are cube pictures of a layout with cells, not six face files");
  }
}

struct TSides {
  TFrameKind from;
  TFrameKind to;
  int width = 0;
  int height = 0;
};

// The frames read and the frames made, and the made frames' size.
TSides SidesOf(const TConvertOptions& options, const TY4mHeader& header, const TStreamWarn& warn) {
  TSides sides;
  const int width = header.width;
  const int height = header.height;
  if (options.toCube) {
    const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(width);
    if (options.eac) {
      sides.to = {TFrameKind::TShape::Eac, {}, faceSize};
      sides.width = kEacColumns * faceSize;
      sides.height = kEacRows * faceSize;
    } else {
      sides.to = {TFrameKind::TShape::Layout, options.layout, faceSize};
      sides.width = options.layout.columns * faceSize;
      sides.height = options.layout.rows * faceSize;
    }
    return sides;
  }
  if (options.eac) {
    // The cell pitch: a 3N x 2N frame, as v360 makes it.
    sides.from = {TFrameKind::TShape::Eac, {}, std::max(width / kEacColumns, 1)};
  } else {
    bool shapeless = false;
    const TCubeLayout layout = LayoutToRead(options, width, height, &shapeless);
    if (shapeless) {
      warn("the frames' " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels have none of the layouts' shapes; read as 5x2");
    }
    sides.from = {TFrameKind::TShape::Layout, layout, LayoutFaceSize(layout, width, height)};
    if (sides.from.faceSize <= 0) throw EInvalidGraphic(kBitmapNotValid);
  }
  sides.width = options.sizeGiven ? options.width : 4 * sides.from.faceSize;
  sides.height = options.sizeGiven ? options.height : 2 * sides.from.faceSize;
  return sides;
}

// One plane's way from a read frame to a made one.
struct TPlaneWay {
  const TRemapTable* table = nullptr;
  // Where the plane starts in the read and the made frame, in samples.
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint16_t blank = 0;
};

// A piece of a made frame: samples [begin, end) of one plane.
struct TFramePiece {
  std::size_t plane = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

constexpr std::size_t kPieceSamples = std::size_t{1} << 17;
// Frames held at once, each read and made: one being read, one being made, one being written,
// and one more so that the makers never wait for the writer at a frame's end.
constexpr std::size_t kSlots = 4;

// A frame's samples, aligned for samples of two bytes; left unset where made, as every frame
// read or made sets each of them.
struct TFrameStore {
  std::unique_ptr<std::uint16_t[]> store;
  void Make(std::size_t bytes) { store.reset(new std::uint16_t[(bytes + 1) / 2]); }
  std::span<std::uint8_t> Bytes(std::size_t count) {
    return {reinterpret_cast<std::uint8_t*>(store.get()), count};
  }
};

}  // namespace

TStreamTaken ConvertStream(const TConvertOptions& options, const TReadFunction& read,
                           const std::string& output, const TStreamWarn& warn) {
  RefuseWhatStreamsDoNotTake(options);
  TY4mReader reader(read);
  const TY4mHeader& header = reader.Header();
  const TSides sides = SidesOf(options, header, warn);
  if (sides.width > kMaxY4mSide || sides.height > kMaxY4mSide ||
      header.FrameBytes(sides.width, sides.height) > kMaxY4mFrameBytes) {
    throw EOutOfResources();
  }
  const TY4mSampling& sampling = header.sampling;
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  const TRotation turn = RotationOfTurn(options.turn);

  // One table for the luma and alpha, one for both chroma planes.
  std::vector<std::unique_ptr<TRemapTable>> tables;
  std::vector<TPlaneWay> ways;
  std::vector<TFramePiece> pieces;
  std::size_t from = 0;
  std::size_t to = 0;
  const int depthShift = sampling.bits - 8;
  for (int plane = 0; plane < sampling.planes; ++plane) {
    const TY4mPlaneSize read = header.Plane(plane, header.width, header.height);
    const TY4mPlaneSize made = header.Plane(plane, sides.width, sides.height);
    const bool chroma = plane == 1 || plane == 2;
    if (plane < 2) {
      tables.push_back(std::make_unique<TRemapTable>(*SourceOf(sides.from, sampling, plane, read),
                                                     *TargetOf(sides.to, sampling, plane, made),
                                                     options.filter, turn, threads));
    }
    // What no face shows: black, and no colour; transparent.
    const int blank = plane == 3         ? 0
                      : chroma           ? 1 << (sampling.bits - 1)
                      : header.fullRange ? 0
                                         : 16 << depthShift;
    ways.push_back({tables[chroma ? 1 : 0].get(), from, to, std::uint16_t(blank)});
    const std::size_t samples = std::size_t(made.width) * std::size_t(made.height);
    for (std::size_t begin = 0; begin < samples; begin += kPieceSamples) {
      pieces.push_back({std::size_t(plane), begin, std::min(samples, begin + kPieceSamples)});
    }
    from += std::size_t(read.width) * std::size_t(read.height);
    to += samples;
  }

  const std::size_t readBytes = reader.FrameBytes();
  const auto madeBytes = static_cast<std::size_t>(header.FrameBytes(sides.width, sides.height));
  std::vector<TFrameStore> inputs(kSlots);
  std::vector<TFrameStore> outputs(kSlots);
  std::vector<std::string> parameters(kSlots);
  try {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      inputs[slot].Make(readBytes);
      outputs[slot].Make(madeBytes);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  const bool wide = sampling.SampleBytes() == 2;
  const auto make = [&](std::size_t slot, std::size_t index) {
    const TFramePiece& piece = pieces[index];
    const TPlaneWay& way = ways[piece.plane];
    const TRemapTable& table = *way.table;
    const std::size_t readSamples =
        std::size_t(table.SourceWidth()) * std::size_t(table.SourceHeight());
    if (wide) {
      const std::span<const std::uint16_t> source(inputs[slot].store.get() + way.from, readSamples);
      const std::span<std::uint16_t> target(outputs[slot].store.get() + way.to + piece.begin,
                                            piece.end - piece.begin);
      table.Apply(source, target, piece.begin, piece.end, 1, way.blank);
      return;
    }
    const std::span<const std::uint8_t> source(inputs[slot].Bytes(readBytes).data() + way.from,
                                               readSamples);
    const std::span<std::uint8_t> target(
        outputs[slot].Bytes(madeBytes).data() + way.to + piece.begin, piece.end - piece.begin);
    table.Apply(source, target, piece.begin, piece.end, 1, std::uint8_t(way.blank));
  };

  // A cut stream: the frames before it are written, then its failure is told.
  std::optional<EReadError> cut;
  std::size_t frames = 0;
  const std::string headerLine = Y4mHeaderLine(header, sides.width, sides.height);
  WriteOutput(output, [&](const TByteSink& sink) {
    sink({reinterpret_cast<const std::uint8_t*>(headerLine.data()), headerLine.size()});
    TFrameWork work;
    work.read = [&](std::size_t, std::size_t slot) {
      return reader.ReadFrame(inputs[slot].Bytes(readBytes), parameters[slot]);
    };
    work.make = make;
    work.pass = [&](std::size_t, std::size_t slot) {
      const std::string line = "FRAME" + parameters[slot] + "\n";
      sink({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
      sink(outputs[slot].Bytes(madeBytes));
    };
    try {
      frames = RunFramePipeline(kSlots, pieces.size(), std::max(threads - 1, 1), work);
    } catch (const EReadError& failure) {
      cut = failure;
    }
  });
  if (cut) throw *cut;
  const auto size = [](int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
  };
  const auto kind = [](const TFrameKind& frame) {
    switch (frame.shape) {
      case TFrameKind::TShape::Panorama:
        return std::string("a panorama");
      case TFrameKind::TShape::Eac:
        return std::string("an equi-angular cube map");
      case TFrameKind::TShape::Layout:
        break;
    }
    return "the layout " + std::string(frame.layout.name);
  };
  std::string colour = "C420jpeg";
  for (const std::string& field : header.fields) {
    if (field.front() == 'C') colour = field;
  }
  return {std::to_string(frames) + (frames == 1 ? " frame of " : " frames of ") +
              size(header.width, header.height) + ", " + colour + ", as " + kind(sides.from),
          size(sides.width, sides.height) + " as " + kind(sides.to)};
}
