/*
 * Builds a sphere picture from a cube picture, or from six face files, without holding the cube in
 * memory. The constructor asks the projection map which cube pixel each sphere pixel needs and
 * sorts these requests by cube row. Read opens the files, and ReadFrom passes each arriving row to
 * Pick, which stores the colours it was wanted for. ProjectInto then writes the colours into the
 * sphere, so it comes after a successful Read. A null result from Read sends the caller to the
 * ordinary road.
 */
#include "projection/StreamedCube.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <utility>

#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "projection/LayoutPictures.h"

TStreamedCube::TStreamedCube(const TCubeLayout& layout, int faceSize, int pictureWidth,
                             int pictureHeight, TProjectionMap map)
    : map_(std::move(map)) {
  const std::size_t pixels =
      static_cast<std::size_t>(map_.Width()) * static_cast<std::size_t>(map_.Height());
  sources_.assign(map_.Sources().begin(), map_.Sources().end());
  // The map gives its sources in the window layout, so for other layouts a copy is translated and
  // map_ keeps the positions it came with.
  if (layout != WindowLayout()) {
    for (TSourcePosition& source : sources_) source = SourceInLayout(source, faceSize, layout);
  }
  // A pixel whose source is never delivered keeps this colour.
  colours_.assign(pixels, clInvalid);
  demand_.assign(static_cast<std::size_t>(pictureHeight), TColumnRange{});
  // Sources beyond the picture read clInvalid on the ordinary road, and stay so here.
  const auto inside = [&](TSourcePosition source) {
    return source.HasSource() && source.x < pictureWidth && source.y < pictureHeight;
  };
  // Counts are stored one place further on, so that their running sum gives each row's start. For
  // 3 rows and sources in rows 2, 0, 2 the counts are 0, 1, 0, 2 and the starts 0, 1, 1, 3: row 2
  // owns requests 1 and 2, row 1 none.
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(pictureHeight) + 1, 0);
  for (const TSourcePosition source : sources_) {
    if (!inside(source)) continue;
    ++counts[static_cast<std::size_t>(source.y) + 1];
    TColumnRange& wanted = demand_[static_cast<std::size_t>(source.y)];
    // One half-open range that covers all columns wanted of the row: sources at 5, 2 and 7 give 5
    // to 6, then 2 to 6, then 2 to 8. Columns in between are asked for too.
    wanted = wanted.Empty() ? TColumnRange{source.x, source.x + 1}
                            : TColumnRange{std::min(wanted.begin, source.x),
                                           std::max(wanted.end, source.x + 1)};
  }
  rowStarts_.resize(counts.size());
  std::partial_sum(counts.begin(), counts.end(), rowStarts_.begin());
  requests_.resize(rowStarts_.back());
  // The next free place of each row. It is a copy because rowStarts_ must stay unchanged for Pick.
  std::vector<std::uint32_t> next(rowStarts_.begin(), rowStarts_.end() - 1);
  for (std::size_t index = 0; index < pixels; ++index) {
    const TSourcePosition source = sources_[index];
    if (inside(source)) {
      // Several sphere pixels may share one source; each has its own request. The index fits 32
      // bits only for spheres of limited size, so Read checks the pixel count before it constructs
      // anything.
      requests_[next[static_cast<std::size_t>(source.y)]++] = static_cast<std::uint32_t>(index);
    }
  }
}

// The row bitmap starts at firstColumn of the cube picture and is one row high: a source at column
// 120 in a row delivered from column 100 is read at 20.
void TStreamedCube::Pick(int y, const TBitmap& row, int firstColumn) {
  for (std::uint32_t request = rowStarts_[static_cast<std::size_t>(y)];
       request < rowStarts_[static_cast<std::size_t>(y) + 1]; ++request) {
    const std::uint32_t pixel = requests_[request];
    colours_[pixel] = row.Pixels(sources_[pixel].x - firstColumn, 0);
  }
}

// firstRow is where the reader's picture begins in the whole cube picture: with faces of 512 rows
// the third file starts at 1024. The demand is cut to that part, and the row numbers delivered are
// shifted back by it.
void TStreamedCube::ReadFrom(TRowReader& reader, int firstRow) {
  const auto first = static_cast<std::size_t>(firstRow);
  const TRowDemand demand(
      demand_.begin() + static_cast<std::ptrdiff_t>(first),
      demand_.begin() + static_cast<std::ptrdiff_t>(std::min(
                            demand_.size(), first + static_cast<std::size_t>(reader.Height()))));
  // Rows may arrive from two threads at once; each writes only its own requests' colours.
  reader.ReadRows(demand, [this, firstRow](int y, const TBitmap& row, int firstColumn) {
    Pick(firstRow + y, row, firstColumn);
  });
}

std::unique_ptr<TStreamedCube> TStreamedCube::Read(const std::optional<TCubeLayout>& layout,
                                                   std::span<const TCubeFile> files,
                                                   int sphereWidth, int sphereHeight) {
  return Read(layout, files, WholePanorama(sphereWidth, sphereHeight), TRotation{},
              TNearestGeometry::Window);
}

std::unique_ptr<TStreamedCube> TStreamedCube::Read(const std::optional<TCubeLayout>& layout,
                                                   std::span<const TCubeFile> files,
                                                   const TPanoramaFrame& frame,
                                                   const TRotation& turn,
                                                   TNearestGeometry nearest) {
  const int sphereWidth = frame.width;
  const int sphereHeight = frame.height;
  // The face size is known only once a file has been opened, so the map is made later through
  // this. The window geometry uses just the sphere's size and takes no account of the frame's area
  // or the turn.
  const auto mapOf = [&](int faceSize) {
    return nearest == TNearestGeometry::Window ? TProjectionMap(faceSize, sphereWidth, sphereHeight)
                                               : TProjectionMap(faceSize, frame, turn);
  };
  // Signs are tested first, because a negative size would turn into a huge unsigned one.
  if (sphereWidth <= 0 || sphereHeight <= 0 ||
      static_cast<std::uint64_t>(sphereWidth) * static_cast<std::uint64_t>(sphereHeight) >
          kMaxStreamedSpherePixels) {
    return nullptr;
  }
  if (files.empty()) return nullptr;
  const auto open = [](const TCubeFile& file) { return OpenRowReader(*file.picture, *file.file); };
  std::unique_ptr<TRowReader> reader = open(files.front());
  if (!reader) return nullptr;

  // Six files are treated as one picture, p wide and six times p high, with file number i in rows
  // i * p to i * p + p - 1.
  if (layout && layout->SeparateFiles()) {
    // Every face file square and of the first one's size; anything else fails on the ordinary
    // road, after it has read the files before it.
    const int p = reader->Width();
    // The row limit is tested in 64 bits, before p * kCubeFaceCount is computed as an int below.
    if (files.size() != kCubeFaceCount || p != reader->Height() || p <= 0 ||
        std::int64_t{p} * kCubeFaceCount > kMaxRowReaderRows) {
      return nullptr;
    }
    std::unique_ptr<TStreamedCube> cube(
        new TStreamedCube(*layout, p, p, p * kCubeFaceCount, mapOf(p)));
    // The files are read at once, each on its own thread into its own rows. What happens is
    // then taken in name order, as reading them one after the other would meet it: the first
    // file that fails raises its failure, the first one this road does not serve (or of
    // another size) sends them all to the ordinary road.
    enum class Outcome { Read, Unserved, Failed };
    std::array<Outcome, kCubeFaceCount> outcomes{};
    std::array<std::exception_ptr, kCubeFaceCount> failures{};
    // Each file's reader takes its share of the machine's threads.
    const int readers = std::min(MachineThreads(), kCubeFaceCount);
    // On 16 threads six readers get 2 each; on 4 threads four readers get 1 each and the remaining
    // files wait their turn.
    const int share = std::max(1, MachineThreads() / readers);
    ForEachPiece(files.size(), 1, readers, [&](std::size_t index, std::size_t) {
      const TThreadShare threadShare(share);
      try {
        // The first file is already open from the size check. Only piece 0 touches that reader, so
        // moving it needs no lock.
        std::unique_ptr<TRowReader> own = index == 0 ? std::move(reader) : open(files[index]);
        if (!own || own->Width() != p || own->Height() != p) {
          outcomes[index] = Outcome::Unserved;
          return;
        }
        cube->ReadFrom(*own, static_cast<int>(index) * p);
        outcomes[index] = Outcome::Read;
      } catch (Exception& failure) {
        // Which of the six files failed is for the message to say.
        failure.NameFile(files[index].name);
        outcomes[index] = Outcome::Failed;
        failures[index] = std::current_exception();
      } catch (...) {
        outcomes[index] = Outcome::Failed;
        failures[index] = std::current_exception();
      }
    });
    // All files are finished by now. Going by index rather than by time makes the outcome the same
    // on every run, and a cube that was only partly read is dropped.
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (outcomes[index] == Outcome::Failed) std::rethrow_exception(failures[index]);
      if (outcomes[index] == Outcome::Unserved) return nullptr;
    }
    return cube;
  }

  const int width = reader->Width();
  const int height = reader->Height();
  // Without a given layout, one is looked up by the picture's shape. One picture holds all faces
  // here, so only the first file is read.
  const TCubeLayout* chosen = layout ? &*layout : LayoutWithShape(width, height);
  if (chosen == nullptr) return nullptr;
  const std::optional<int> faceSize = FittingFaceSize(*chosen, width, height);
  if (!faceSize) return nullptr;
  std::unique_ptr<TStreamedCube> cube(
      new TStreamedCube(*chosen, *faceSize, width, height, mapOf(*faceSize)));
  cube->ReadFrom(*reader, 0);
  return cube;
}

// Sphere pixels without a source are skipped and keep what bmSphere held. The bitmap must be at
// least as large as the map; sources beyond the cube picture are written as clInvalid.
void TStreamedCube::ProjectInto(TBitmap& bmSphere) const {
  for (int row = 0; row < map_.Height(); ++row) {
    const std::span<const TSourcePosition> sources = map_.Row(row);
    for (int column = 0; column < map_.Width(); ++column) {
      if (!sources[static_cast<std::size_t>(column)].HasSource()) continue;
      bmSphere.SetPixels(column, row,
                         colours_[static_cast<std::size_t>(row) * sources.size() +
                                  static_cast<std::size_t>(column)]);
    }
  }
}
