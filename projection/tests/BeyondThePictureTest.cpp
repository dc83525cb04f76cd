// Faces that lie partly or wholly beyond a cube picture narrower or lower than its layout: they
// read black there, and only what lies in the picture is stored, so that a small picture read
// with faces of its height never takes memory for the cells it does not have.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SamplerFixtures.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"
#include "projection/CubeCells.h"
#include "projection/CubeFaces.h"

namespace {

// The address space the process has mapped: what earlier tests of this process left mapped
// (threads' stacks, the allocator's arenas) comes on top of what a test itself takes.
std::uint64_t MappedBytes() {
  std::uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process whose address space is limited to `bytes` more than it has
// mapped at its start (the address sanitizer's shadow memory needs more, so there it runs
// unlimited); gives what it reports.
std::string InChildWithAddressSpace(std::uint64_t bytes, const std::function<std::string()>& body) {
  return InChildProcess([&] {
    const rlim_t most = MappedBytes() + bytes;
    const rlimit limit{most, most};
    if (!kAddressSanitizer && ::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
    return body();
  });
}

// A picture of this size whose every pixel has its own colour, never black.
std::unique_ptr<TBitmap> NumberedPicture(int width, int height, int bitsPerPixel = 24) {
  auto picture = std::make_unique<TBitmap>();
  picture->NewStore(width, height, bitsPerPixel, {}, {});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture->SetPixels(x, y, 0x010101 + ((x * 37 + y * 101) & 0x7F7F7F));
    }
  }
  return picture;
}

// Every face pixel is the picture's pixel that the layout puts it at, or black beyond the
// picture.
void ExpectFacesOfThePicture(const TCubeFaces& faces, const TBitmap& picture,
                             const TCubeLayout& layout) {
  const int p = faces.FaceSize();
  int mismatches = 0;
  for (const TCubeFace face : kFacesInNameOrder) {
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) {
        const TCellPoint at = PicturePosition(layout, face, p, {x, y});
        TColor colour = picture.Pixels(static_cast<int>(at.x), static_cast<int>(at.y));
        if (colour < 0) colour = clBlack;
        const std::uint8_t* bytes = faces.View(face).Pixel(x, y);
        const TColor read = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
        if (read != colour && ++mismatches <= 3) {
          ADD_FAILURE() << FaceName(face) << " (" << x << ", " << y << ") reads " << read
                        << ", the picture " << colour;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Pictures of the window layout of faces of 24 (half the height), narrower or lower than their
// cells: the faces read the picture, black beyond it, and only the faces that lie partly in
// the picture are stored (from a picture, where they do not lie whole in it; from its file, as
// cells), never those that lie wholly beyond it.
TEST(BeyondThePicture, OnlyTheFacesInThePictureAreStored) {
  constexpr int p = 24;
  constexpr std::size_t kFaceBytes = std::size_t{p} * p * 3;
  struct Row {
    const char* name;
    int width;
    int height;
    int bitsPerPixel;
    // Faces partly in the picture, and those wholly in it.
    std::size_t partly;
    std::size_t whole;
  };
  // The window layout: right, back and left in the top row's first three cells; bottom,
  // front and top in the bottom row's cells 2 to 4.
  const Row rows[] = {
      {"two columns: the right face's cell in part", 2, 2 * p, 24, 1, 0},
      {"one cell: the right face", p, 2 * p, 24, 0, 1},
      {"two and a half cells", 5 * p / 2, 2 * p, 24, 2, 2},
      {"four cells: the top face's beyond", 4 * p, 2 * p, 24, 0, 5},
      {"the bottom row cut", 5 * p, 2 * p - 1, 24, 3, 3},
      {"the bottom row cut, 32 bits a pixel", 5 * p, 2 * p - 1, 32, 3, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto picture = NumberedPicture(row.width, row.height, row.bitsPerPixel);
    const TCubeLayout& layout = WindowLayout();

    const TCubeFaces faces(*picture, layout, p);
    ExpectFacesOfThePicture(faces, *picture, layout);
    // Faces that lie whole in a 24-bit picture are read where they lie.
    const std::size_t copied = row.bitsPerPixel == 24 ? row.partly : row.partly + row.whole;
    EXPECT_EQ(faces.CopiedBytes(), copied * kFaceBytes);
    // Made smaller, the faces beyond stay unstored.
    const TCubeFaces smaller(faces, 4);
    EXPECT_EQ(smaller.CopiedBytes(), (row.partly + row.whole) * kFaceBytes / 16);

    if (row.bitsPerPixel != 24) continue;
    const std::vector<std::uint8_t> file = BmpFileOf(*picture);
    TMemoryStream stream(file);
    TBitmapRowReader reader(stream);
    const TCubeCells cells(reader, layout, p);
    EXPECT_EQ(cells.StoreBytes(), (row.partly + row.whole) * kFaceBytes);
    const TCubeFaces fromCells(cells, layout);
    ExpectFacesOfThePicture(fromCells, *picture, layout);
  }
}

// A 2 x 40000 picture has faces of 20000 that lie almost wholly beyond it: it is read within
// an address space of 2 GiB, where storing the six faces would take 7.2 GB. Faces of 30000,
// each beyond a bitmap's store, fail as out of resources before any of them is had (an
// allocation tried would fail as bad_alloc within 1 GiB).
TEST(BeyondThePicture, NarrowPicturesTakeNoMemoryForTheCellsTheyDoNotHave) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  for (const bool cells : {false, true}) {
    SCOPED_TRACE(cells ? "cells read from the file" : "faces of the picture");
    const auto read = [cells](int height) {
      const auto picture = NumberedPicture(2, height);
      const int p = height / 2;
      if (!cells) {
        const TCubeFaces faces(*picture, WindowLayout(), p);
        return std::to_string(faces.CopiedBytes());
      }
      const std::vector<std::uint8_t> file = BmpFileOf(*picture);
      TMemoryStream stream(file);
      TBitmapRowReader reader(stream);
      const TCubeCells store(reader, WindowLayout(), p);
      return std::to_string(store.StoreBytes());
    };
    EXPECT_EQ(InChildWithAddressSpace(2 * kGiB, [&] { return read(40000); }),
              std::to_string(std::uint64_t{20000} * 20000 * 3));
    EXPECT_EQ(InChildWithAddressSpace(kGiB, [&] { return read(60000); }),
              "failed: Out of system resources");
  }
}

}  // namespace
