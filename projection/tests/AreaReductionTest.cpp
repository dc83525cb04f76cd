#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "SamplerFixtures.h"
#include "pictures/Stream.h"
#include "projection/CubeCells.h"
#include "projection/SphereSampler.h"

namespace {

// The finest level of faces made smaller (AreaLevel) that any pixel of a width x height
// panorama reads from faces of p, from each pixel's own footprint.
int FinestLevelOfAnyPixel(int p, int width, int height) {
  const double longitudeStep = 2 * std::numbers::pi / width;
  const double latitudeStep = std::numbers::pi / height;
  int finest = 64;
  for (int row = 0; row < height; ++row) {
    const double latitude = PanoramaLatitude(row, height);
    for (int column = 0; column < width; ++column) {
      const double longitude = PanoramaLongitude(column, width);
      const double sinLongitude = std::sin(longitude);
      const double cosLongitude = std::cos(longitude);
      const TDirection direction =
          DirectionOfAngles(sinLongitude, cosLongitude, std::sin(latitude), std::cos(latitude));
      const std::optional<TPlaneFootprint> footprint =
          PlaneFootprint(FacePointOfDirection(direction, p).face, sinLongitude, cosLongitude,
                         std::sin(latitude), std::cos(latitude), longitudeStep, latitudeStep);
      finest = std::min(finest, AreaLevel(FootprintExtent(*footprint, p)));
    }
  }
  return finest;
}

// A row reader that notes the rows it hands over: how many, and the widest.
class NotingReader : public TRowReader {
 public:
  explicit NotingReader(TRowReader& inner) : inner_(inner) {}
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  bool DecodesSmaller(int denominator) const override { return inner_.DecodesSmaller(denominator); }
  void DecodeSmaller(int denominator) override { inner_.DecodeSmaller(denominator); }
  bool LeaveOutRowsPastData() override { return inner_.LeaveOutRowsPastData(); }
  bool PastTheData(int y) const override { return inner_.PastTheData(y); }
  TColor BlankColour() const override { return inner_.BlankColour(); }
  void ReadRows(const TRowDemand& demand, const TRowVisitor& visit) override {
    inner_.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
      {
        const std::lock_guard lock(lock_);
        ++rows;
        widest = std::max(widest, row.Width());
      }
      visit(y, row, firstColumn);
    });
  }
  int rows = 0;
  int widest = 0;

 private:
  TRowReader& inner_;
  std::mutex lock_;
};

int MaxDifference(const TBitmap& first, const TBitmap& second) {
  int most = 0;
  for (std::size_t at = 0; at < first.Store().size(); ++at) {
    most = std::max(most, std::abs(first.Store()[at] - second.Store()[at]));
  }
  return most;
}

// The faces may be read as much smaller as the finest level that any pixel reads: not at all
// for panoramas of a few dozen rows and more, whose footprints span at most some 60 face
// pixels. Every panorama of two rows or more has pixels beside the poles, whose footprints
// are narrowest; a panorama of one row reads faces no finer than it may.
TEST(AreaReduction, IsTheFinestLevelThatAnyPixelReads) {
  struct Case {
    int p;
    int width;
    int height;
    int reduction;
  };
  const Case cases[] = {
      {2048, 512, 128, 1}, {2048, 4096, 2048, 1}, {33, 7, 3, 1},     {512, 100, 300, 1},
      {2048, 64, 32, 2},   {2048, 32, 16, 4},     {4096, 64, 32, 4}, {512, 8, 4, 4},
      {1000, 1, 1, 32},    {2000, 256, 1024, 1},  {100, 64, 32, 1},  {2048, 16, 8, 8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.p) + " into " + std::to_string(row.width) + "x" +
                 std::to_string(row.height));
    const int reduction = AreaReduction(row.p, row.width, row.height);
    EXPECT_EQ(reduction, row.reduction);
    const int finest = 1 << FinestLevelOfAnyPixel(row.p, row.width, row.height);
    EXPECT_LE(reduction, finest);
    if (row.height >= 2) {
      EXPECT_EQ(reduction, finest);
    }
  }
}

// The faces read made smaller give the panorama of the faces themselves, byte for byte: from
// the faces, from cells read made smaller by box means out of a BMP file, in layouts whose
// cells hold faces turned and sizes that leave a remainder. The cells hold only their smaller
// pixels.
TEST(AreaReduction, FacesReadMadeSmallerGiveTheBytesOfTheFacesThemselves) {
  struct Case {
    const char* name;
    TCubeLayout layout;
    int p;
    int width;
    int height;
  };
  const Case cases[] = {
      {"5x2, faces of 256", WindowLayout(), 256, 8, 4},
      {"5x2, faces of 202 (a remainder)", WindowLayout(), 202, 4, 2},
      {"vcross, faces of 280", CubeLayouts()[2], 280, 8, 3},
      {"6x1, faces of 384", CubeLayouts()[3], 384, 6, 4},
  };
  const Scene busy = [](const TDirection& d) {
    return SceneColour{127.5 + 120 * std::sin(40 * d.x + 3 * d.y), 127.5 + 120 * std::sin(35 * d.z),
                       127.5 + 100 * std::cos(30 * d.y - 20 * d.x)};
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int reduction = AreaReduction(row.p, row.width, row.height);
    ASSERT_GT(reduction, 1);
    const auto picture = RenderCube(row.layout, row.p, PainterOf(busy, row.p));
    const TCubeFaces faces(*picture, row.layout, row.p);
    const auto expected = Project(faces, TSampleFilter::Area, row.width, row.height);

    const TCubeFaces smaller(faces, reduction);
    auto fromSmaller = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(smaller, row.p, reduction, row.width, row.height), *fromSmaller,
                   3);
    EXPECT_TRUE(std::ranges::equal(expected->Store(), fromSmaller->Store()));

    const std::vector<std::uint8_t> file = BmpFileOf(*picture);
    TMemoryStream stream(file);
    TBitmapRowReader bmp(stream);
    NotingReader reader(bmp);
    const TCubeCells cells(reader, row.layout, row.p, reduction);
    const int q = row.p / reduction;
    EXPECT_EQ(cells.FaceSize(), q);
    EXPECT_EQ(cells.StoreBytes(), std::size_t{kCubeFaceCount} * q * q * 3);
    const TCubeFaces fromCells(cells, row.layout);
    auto read = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(fromCells, row.p, reduction, row.width, row.height), *read, 2);
    EXPECT_TRUE(std::ranges::equal(expected->Store(), read->Store()));
  }
}

// A BMP file of `depth` bits per pixel, width x height (negative: rows top-down), whose pixel
// bytes are `data` (fewer than its rows take where the file ends early) and whose colour
// table holds `colours` entries, the first one not black.
std::vector<std::uint8_t> CutBmpFile(int width, int height, int depth, int colours,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file;
  const auto put = [&file](std::uint32_t value, int bytes) {
    for (int at = 0; at < bytes; ++at) file.push_back(static_cast<std::uint8_t>(value >> (8 * at)));
  };
  const auto offset = static_cast<std::uint32_t>(54 + 4 * colours);
  file.push_back('B');
  file.push_back('M');
  put(offset + static_cast<std::uint32_t>(data.size()), 4);
  put(0, 4);
  put(offset, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(static_cast<std::uint32_t>(depth), 2);
  for (int field = 0; field < 6; ++field) put(0, 4);
  for (int entry = 0; entry < colours; ++entry) put(0x203040u + 0x10305u * entry, 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Box means read from a BMP file that ends inside its pixels are those of the same file with
// every missing byte 0, while the rows past its data are never handed over.
TEST(AreaReduction, RowsPastTheDataOfACutFileAreBlankWithoutBeingRead) {
  struct Case {
    const char* name;
    int depth;
    int colours;
    int p;
    bool topDown;
    double kept;  // the share of the pixel bytes that the file holds
  };
  const Case cases[] = {
      {"1 bit, bottom-up", 1, 2, 64, false, 0.45},
      {"8 bits, top-down", 8, 256, 48, true, 0.6},
      {"24 bits, bottom-up, within a cell's first row", 24, 0, 40, false, 0.51},
      {"24 bits, top-down, no pixel bytes", 24, 0, 32, true, 0.0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int width = 5 * row.p;
    const int height = 2 * row.p;
    const std::size_t rowLength = (static_cast<std::size_t>(width) * row.depth + 31) / 32 * 4;
    std::vector<std::uint8_t> whole(rowLength * static_cast<std::size_t>(height));
    for (std::size_t at = 0; at < whole.size(); ++at) {
      whole[at] = static_cast<std::uint8_t>((at * 2654435761u) >> 13);
    }
    const auto keptBytes = static_cast<std::size_t>(static_cast<double>(whole.size()) * row.kept);
    const std::vector<std::uint8_t> cutData(whole.begin(), whole.begin() + keptBytes);
    std::vector<std::uint8_t> padded = cutData;
    padded.resize(whole.size(), 0);
    const int fileHeight = row.topDown ? -height : height;
    const std::vector<std::uint8_t> cutFile =
        CutBmpFile(width, fileHeight, row.depth, row.colours, cutData);
    const std::vector<std::uint8_t> paddedFile =
        CutBmpFile(width, fileHeight, row.depth, row.colours, padded);
    const int reduction = 4;
    TMemoryStream cutStream(cutFile);
    TBitmapRowReader cutBmp(cutStream);
    NotingReader cutReader(cutBmp);
    const TCubeCells fromCut(cutReader, WindowLayout(), row.p, reduction);
    TMemoryStream paddedStream(paddedFile);
    TBitmapRowReader paddedBmp(paddedStream);
    NotingReader paddedReader(paddedBmp);
    const TCubeCells fromPadded(paddedReader, WindowLayout(), row.p, reduction);
    // Rows that hold some of the file's bytes, and nothing more, are read.
    const auto rowsWithData = static_cast<int>((keptBytes + rowLength - 1) / rowLength);
    EXPECT_EQ(cutReader.rows, rowsWithData);
    EXPECT_EQ(paddedReader.rows, height);
    const std::size_t cellBytes = std::size_t{3} * (row.p / reduction) * (row.p / reduction);
    for (int cellRow = 0; cellRow < 2; ++cellRow) {
      for (int column = 0; column < 5; ++column) {
        const std::uint8_t* cut = fromCut.Cell(column, cellRow);
        const std::uint8_t* full = fromPadded.Cell(column, cellRow);
        ASSERT_EQ(cut == nullptr, full == nullptr);
        if (cut == nullptr) continue;
        SCOPED_TRACE("cell " + std::to_string(column) + ", " + std::to_string(cellRow));
        EXPECT_TRUE(std::equal(cut, cut + cellBytes, full));
      }
    }
  }
}

// A JPEG cube picture read made smaller through the library's scaled decode gives nearly the
// panorama of the whole decode. Both make each panorama pixel of means over blocks of at
// least 8 x 8 face pixels: the scaled decode takes a block's mean from its coefficients (its
// luminance exactly the block's mean, before rounding), the whole decode from the pixels it
// rounds and clamps one by one, its colour planes spread across block edges by upsampling.
// The means differ by a level or two where the picture is smooth and a few levels in fine
// detail (up to 4 here), and the panorama, a weighted mean of them, by no more: a cell out of
// place or a row of blocks off by one would differ by tens of levels.
TEST(AreaReduction, JpegReadMadeSmallerIsCloseToTheWholeDecode) {
  struct Case {
    const char* name;
    TCubeLayout layout;
    int width;
    int height;
  };
  const int p = 512;
  const Case cases[] = {
      {"6x1 into 64 x 1 (faces made 16 times smaller)", CubeLayouts()[3], 64, 1},
      {"6x1 into 64 x 2 (8 times)", CubeLayouts()[3], 64, 2},
      {"5x2 into 32 x 1", WindowLayout(), 32, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int reduction = AreaReduction(p, row.width, row.height);
    ASSERT_GE(reduction, 8);
    const Scene scene = [](const TDirection& d) {
      SceneColour colour = SmoothScene(d);
      colour.green += 40 * std::sin(90 * d.x) * std::sin(80 * d.y + 70 * d.z);
      return colour;
    };
    const auto picture = RenderCube(row.layout, p, PainterOf(scene, p));
    const std::vector<std::uint8_t> bytes = JpegFileOf(*picture);

    TJPEGImage image;
    TMemoryStream whole(bytes);
    image.LoadFromStream(whole);
    const TCubeFaces faces(image.DecodedBitmap(), row.layout, p);
    const auto expected = Project(faces, TSampleFilter::Area, row.width, row.height);

    TMemoryStream file(bytes);
    TJPEGRowReader jpeg(file, JPEGDefaults());
    NotingReader reader(jpeg);
    const TCubeCells cells(reader, row.layout, p, reduction);
    const int q = p / reduction;
    EXPECT_EQ(cells.StoreBytes(), std::size_t{kCubeFaceCount} * q * q * 3);
    // Decoded at an eighth of the picture's size: no row of full size ever came.
    EXPECT_LE(reader.widest, (picture->Width() + 7) / 8);
    EXPECT_LE(reader.rows, (picture->Height() + 7) / 8);
    // Decoded in bands on several threads, the rows of one mean come from different threads:
    // the means are the same.
    TMemoryStream again(bytes);
    TJPEGRowReader jpegAgain(again, JPEGDefaults());
    InBands inBands(jpegAgain);
    const TCubeCells cellsInBands(inBands, row.layout, p, reduction);
    EXPECT_GE(inBands.threads.size(), 2U);
    for (const TLayoutCell& cell : row.layout.cells) {
      EXPECT_TRUE(std::equal(cells.Cell(cell.column, cell.row),
                             cells.Cell(cell.column, cell.row) + q * q * 3,
                             cellsInBands.Cell(cell.column, cell.row)));
    }
    const TCubeFaces fromCells(cells, row.layout);
    auto read = MakeWhiteBitmap(row.width, row.height);
    ProjectInBands(TSphereSampler(fromCells, p, reduction, row.width, row.height), *read, 2);
    EXPECT_LE(MaxDifference(*expected, *read), 6);
    EXPECT_GT(PeakSignalToNoise(*expected, *read), 48);
  }
}

// The bilinear pixels picked from the rows give the bytes of the sampler's bilinear filter on
// the faces of the same picture: in every layout with cells, at a face size that is not a
// power of two, from a picture narrower than its cells (what lies beyond reads black), from
// BMP rows and from JPEG rows decoded in bands on several threads.

}  // namespace
