// The YUV4MPEG2 reader on any bytes, handed over in pieces of sizes the input picks, and the
// frames it reads through remap tables of their planes (as an equi-angular cube map and as a
// panorama, the planes in their own sampling and siting), as the converter's stream road reads
// them. Promises checked: only the reader's own failures come out; a header line written again
// reads as the same header; a frame is read whole or not at all; what is made lies in the
// samples' range.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Errors.h"
#include "pictures/Y4m.h"
#include "projection/Remap.h"

namespace {

// Frames larger than this are not read here: the work grows with their size, not the input's.
constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 16;
constexpr int kMaxFrames = 8;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "broken promise: %s\n", what.c_str());
  std::abort();
}

// The tables of each plane of the stream's frames to a small equi-angular map, read as a
// panorama and, where the plane has room for its pad, as an equi-angular map: made once, as the
// stream road makes them.
struct PlaneTables {
  std::vector<std::unique_ptr<TRemapTable>> tables;
};

std::vector<PlaneTables> TablesOf(const TY4mHeader& header, TSampleFilter filter) {
  const TY4mSampling& sampling = header.sampling;
  std::vector<PlaneTables> planes(std::size_t(sampling.planes));
  const auto target = EacTarget(15, 10);
  for (int plane = 0; plane < sampling.planes; ++plane) {
    const TY4mPlaneSize size = header.Plane(plane, header.width, header.height);
    const TPlaneSiting siting = SitingOfPlane(sampling, plane);
    std::vector<std::unique_ptr<TSourcePlane>> sources;
    sources.push_back(PanoramaSource(size.width, size.height, siting));
    try {
      sources.push_back(EacSource(size.width, size.height, siting));
    } catch (const EInvalidGraphic&) {
      // Too small for its pad.
    }
    for (const auto& source : sources) {
      planes[std::size_t(plane)].tables.push_back(
          std::make_unique<TRemapTable>(*source, *target, filter, RotationOfTurn({10, 5, 0}), 1));
    }
  }
  return planes;
}

// Each plane of the frame through its tables; what is made lies within the depth.
void Project(const TY4mHeader& header, const std::vector<PlaneTables>& planes,
             const std::vector<std::uint8_t>& frame) {
  const TY4mSampling& sampling = header.sampling;
  const std::size_t bytes = std::size_t(sampling.SampleBytes());
  const int largest = (1 << sampling.bits) - 1;
  std::size_t start = 0;
  for (int plane = 0; plane < sampling.planes; ++plane) {
    const TY4mPlaneSize size = header.Plane(plane, header.width, header.height);
    const std::size_t samples = std::size_t(size.width) * std::size_t(size.height);
    for (const auto& table : planes[std::size_t(plane)].tables) {
      if (bytes == 1) {
        std::vector<std::uint8_t> made(table->Samples());
        table->Apply(std::span(frame).subspan(start, samples), made, 0, made.size(), 1, 7);
        continue;
      }
      std::vector<std::uint16_t> samplesOf(samples);
      for (std::size_t index = 0; index < samples; ++index) {
        const std::size_t at = start + 2 * index;
        samplesOf[index] = std::uint16_t((frame[at] | (frame[at + 1] << 8)) & largest);
      }
      std::vector<std::uint16_t> made(table->Samples());
      table->Apply(samplesOf, made, 0, made.size(), 1, 7);
      for (const std::uint16_t sample : made) {
        if (sample > largest) Broken("a made sample beyond the depth");
      }
    }
    start += samples * bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many bytes each read hands over.
  const std::size_t piece = std::size_t(data[0] % 16) + 1;
  const std::uint8_t* bytes = data + 1;
  const std::size_t count = size - 1;
  std::size_t position = 0;
  const TReadFunction read = [&](void* buffer, std::size_t wanted) {
    const std::size_t done = std::min({wanted, piece, count - position});
    std::memcpy(buffer, bytes + position, done);
    position += done;
    return done;
  };
  try {
    TY4mReader reader(read);
    const TY4mHeader& header = reader.Header();
    std::string line = Y4mHeaderLine(header, header.width, header.height);
    line.pop_back();
    const TY4mHeader again = ParseY4mHeader(line);
    // A size given twice is written twice, as the last one: the line written again is the same.
    if (again.width != header.width || again.height != header.height ||
        !(again.sampling == header.sampling) || again.fullRange != header.fullRange ||
        Y4mHeaderLine(again, again.width, again.height) != line + "\n") {
      Broken("the header written again reads otherwise: " + line);
    }
    if (reader.FrameBytes() > kMaxFrameBytes) return 0;
    const std::vector<PlaneTables> tables =
        TablesOf(header, static_cast<TSampleFilter>(data[0] / 16 % 3));
    std::vector<std::uint8_t> frame(reader.FrameBytes());
    std::string parameters;
    for (int index = 0; index < kMaxFrames; ++index) {
      const std::size_t before = position;
      if (!reader.ReadFrame(frame, parameters)) break;
      if (position - before > count) Broken("a frame read beyond the input");
      if (parameters.find('\n') != std::string::npos) Broken("a line end in the parameters");
      Project(header, tables, frame);
    }
  } catch (const EInvalidGraphic&) {
  } catch (const EReadError&) {
  } catch (const EOutOfResources&) {
  }
  return 0;
}
