/*
 * Saves bitmaps as BMP files in a temporary folder and checks the bytes, as well as what is left
 * on disk when a save fails. The first tests go through SaveToFile and read the file back to check
 * headers, row order, colour table and the earlier file after an error. The later ones feed
 * WriteBmpOfRows from a row callback and compare its output with the file SaveToFile wrote of the
 * same picture, which serves as the reference. Files are saved under relative names and read back
 * through the folder's path, so a TempFolder has to exist before the save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "WhiteBitmap.h"
#include "pictures/Bitmap.h"
#include "pictures/BmpWriter.h"
#include "pictures/Errors.h"

namespace {

// 512 pixels of 3 bytes make rows of 1536 bytes, already a multiple of 4, so the files of this
// picture have no row padding.
std::unique_ptr<TBitmap> MakeSpherePicture() {
  return MakeWhiteBitmap(512, 128);
}

// Little-endian and without a bounds check. The top byte is made unsigned before its shift,
// because a byte of 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (std::uint32_t{bytes[offset + 3]} << 24);
}

// Returns 32 bits, like Read32, so that either result can be compared with Field::value.
std::uint32_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8);
}

TEST(BmpWriterTest, SpherePictureHeadersByteForByte) {
  TempFolder folder;
  MakeSpherePicture()->SaveToFile("sphere.bmp");
  const auto bytes = ReadFileBytes(folder.Path() / "sphere.bmp");
  // 54 header bytes and 128 rows of 1536 bytes. The test stops here on another size, because the
  // reads below index the vector unchecked.
  ASSERT_EQ(bytes.size(), 196662u);
  struct Field {
    const char* name;
    std::size_t offset;
    int size;
    std::uint32_t value;
  };
  // bfType 0x4D42 is stored low byte first, as the letters B and M. bfOffBits is the 14-byte file
  // header plus the 40-byte info header, and biSizeImage is 512 * 128 * 3 = 196608.
  const Field fields[] = {
      {"bfType", 0, 2, 0x4D42},      {"bfSize", 2, 4, 196662},      {"bfReserved1", 6, 2, 0},
      {"bfReserved2", 8, 2, 0},      {"bfOffBits", 10, 4, 54},      {"biSize", 14, 4, 40},
      {"biWidth", 18, 4, 512},       {"biHeight", 22, 4, 128},      {"biPlanes", 26, 2, 1},
      {"biBitCount", 28, 2, 24},     {"biCompression", 30, 4, 0},   {"biSizeImage", 34, 4, 196608},
      {"biXPelsPerMeter", 38, 4, 0}, {"biYPelsPerMeter", 42, 4, 0}, {"biClrUsed", 46, 4, 0},
      {"biClrImportant", 50, 4, 0},
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.size == 2 ? Read16(bytes, field.offset) : Read32(bytes, field.offset),
              field.value);
  }
  // White pixels follow the headers directly.
  EXPECT_EQ(bytes[54], 0xFF);
}

TEST(BmpWriterTest, PixelRowsStartWithTheBottomRow) {
  TempFolder folder;
  auto sphere = MakeSpherePicture();
  // The colour has red in its lowest byte, while the file stores blue first: 0x00332211 becomes
  // the bytes 33 22 11.
  sphere->SetPixels(0, 127, 0x00332211);
  sphere->SetPixels(0, 0, 0x00332211);
  sphere->SaveToFile("sphere.bmp");
  const auto bytes = ReadFileBytes(folder.Path() / "sphere.bmp");
  ASSERT_EQ(bytes.size(), 196662u);
  // The first pixel of the first stored row is at 54, and that of the last stored row at 54 + 127
  // * 1536 = 195126.
  for (std::size_t offset : {std::size_t{54}, std::size_t{195126}}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(bytes[offset], 0x33);
    EXPECT_EQ(bytes[offset + 1], 0x22);
    EXPECT_EQ(bytes[offset + 2], 0x11);
  }
  // The neighbouring pixel is still white, so the colour took exactly 3 bytes.
  EXPECT_EQ(bytes[57], 0xFF);
}

TEST(BmpWriterTest, SecondSaveHasTheSameHeadersAndNewPixels) {
  TempFolder folder;
  auto sphere = MakeSpherePicture();
  sphere->SaveToFile("sphere.bmp");
  const auto first = ReadFileBytes(folder.Path() / "sphere.bmp");
  sphere->SetPixels(10, 10, 0x000000);
  sphere->SaveToFile("sphere.bmp");
  const auto second = ReadFileBytes(folder.Path() / "sphere.bmp");
  // Equal sizes are needed before the ranges are compared below.
  ASSERT_EQ(second.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 54, second.begin()));
  EXPECT_NE(first, second);
}

TEST(BmpWriterTest, PaletteBitmapWritesItsColourTable) {
  TempFolder folder;
  TBitmap bitmap;
  // Two palette entries of 4 bytes push the pixels from offset 54 to 62.
  bitmap.NewStore(3, 2, 8, {}, {0x00332211, 0x00665544});
  bitmap.MutableScanLine(0)[0] = 1;
  bitmap.SaveToFile("palette.bmp");
  const auto bytes = ReadFileBytes(folder.Path() / "palette.bmp");
  EXPECT_EQ(Read32(bytes, 10), 54u + 8);
  EXPECT_EQ(Read32(bytes, 46), 2u);
  EXPECT_EQ(Read16(bytes, 28), 8u);
  const std::vector<std::uint8_t> table(bytes.begin() + 54, bytes.begin() + 62);
  EXPECT_EQ(table, (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0}));
  // Three one-byte pixels are padded to 4 bytes a row, so the second stored row begins at 62 + 4 =
  // 66.
  ASSERT_EQ(bytes.size(), 62u + 2 * 4);
  // The top row is the last row in the file.
  EXPECT_EQ(bytes[62 + 4], 1);
}

// What stands as "sphere.bmp" before a save that must fail, and must still stand after it.
TEST(BmpWriterTest, UncreatableFileLeavesEverythingAsItWas) {
  struct Row {
    const char* name;
    bool folderNamedSphere;
  };
  // The two obstacles need different checks afterwards: the file must keep its bytes, and the
  // folder must still be a folder.
  const Row rows[] = {{"read-only file", false}, {"folder of that name", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const auto target = folder.Path() / "sphere.bmp";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    if (row.folderNamedSphere) {
      std::filesystem::create_directory(target);
    } else {
      WriteFileBytes(target, old);
      ::chmod(target.c_str(), 0444);
    }
    try {
      MakeSpherePicture()->SaveToFile("sphere.bmp");
      ADD_FAILURE() << "saved";
    } catch (const EFCreateError& failure) {
      EXPECT_EQ(failure.Message(), "Cannot create file sphere.bmp");
    }
    if (row.folderNamedSphere) {
      EXPECT_TRUE(std::filesystem::is_directory(target));
    } else {
      EXPECT_EQ(ReadFileBytes(target), old);
    }
    // Also shows that no temporary file stays behind.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"sphere.bmp"});
  }
}

TEST(BmpWriterTest, WriteFailingPartWayKeepsTheOldFile) {
  TempFolder folder;
  const auto target = folder.Path() / "sphere.bmp";
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  WriteFileBytes(target, old);

  // A disk that fills up after 1000 bytes.
  std::size_t room = 1000;
  // Acts like a real write on a full disk: a request larger than the room is cut short, and the
  // failure comes with the next call. A first request of 4096 bytes would return 1000, and the one
  // after it -1 with ENOSPC.
  const TWriteFunction fillingDisk = [&room](int descriptor, const void* bytes, std::size_t count) {
    if (room == 0) {
      errno = ENOSPC;
      // Long like the other return, because the lambda's return type is deduced and both must
      // agree.
      return -1L;
    }
    const long written = SystemWrite(descriptor, bytes, std::min(count, room));
    room -= static_cast<std::size_t>(written);
    return written;
  };
  try {
    MakeSpherePicture()->SaveToFile("sphere.bmp", fillingDisk);
    ADD_FAILURE() << "saved";
  } catch (const EWriteError& failure) {
    EXPECT_EQ(failure.Message(), "Stream write error");
  }
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"sphere.bmp"});
}

TEST(BmpWriterTest, ReplacesTheTargetOfALinkAndKeepsItsMode) {
  TempFolder folder;
  const auto real = folder.Path() / "real.bmp";
  WriteFileBytes(real, {'o', 'l', 'd'});
  ::chmod(real.c_str(), 0640);
  // The link's target is relative, so it resolves within the link's own folder.
  std::filesystem::create_symlink("real.bmp", folder.Path() / "sphere.bmp");

  MakeSpherePicture()->SaveToFile("sphere.bmp");
  // Renaming a new file onto the link's own name would have turned the link into a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "sphere.bmp"));
  EXPECT_EQ(ReadFileBytes(real).size(), 196662u);
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  // st_mode also holds the file type, so the permission bits are masked out for the comparison.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace

namespace {

// A picture of noise, so that every row and column shows where it went.
std::unique_ptr<TBitmap> NoisePicture(int width, int height) {
  auto picture = MakeWhiteBitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unsigned products wrap around, so large coordinates are no overflow error. Pixel (1, 0)
      // hashes to 0x9E3779B1, which the shift and the mask below turn into the colour 0xF1BBCD.
      const std::uint32_t hash = (static_cast<std::uint32_t>(x) * 2654435761U) ^
                                 (static_cast<std::uint32_t>(y) * 40503U * 65537U);
      picture->SetPixels(x, y, static_cast<TColor>((hash >> 5) & 0xFFFFFF));
    }
  }
  return picture;
}

// A BMP file written from rows as they are made is the file of the whole picture, whatever the
// threads, the rows' padding and the bands' remainder; rows given from elsewhere than the scratch
// are copied.
TEST(BmpWriterTest, FileOfRowsIsTheWholePicturesFile) {
  struct Size {
    int width;
    int height;
  };
  // Width 5 gives 15 bytes and one of padding, width 300 gives 900 bytes and none. With 1 or 7
  // rows, 8 threads are more than there are rows.
  for (const Size size : {Size{1, 1}, Size{5, 7}, Size{37, 8}, Size{1001, 9}, Size{300, 301}}) {
    const auto picture = NoisePicture(size.width, size.height);
    TempFolder folder;
    picture->SaveToFile("whole.bmp");
    const std::vector<std::uint8_t> whole = ReadFileBytes(folder.Path() / "whole.bmp");
    for (const int threads : {1, 3, 8}) {
      for (const bool intoScratch : {true, false}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                     std::to_string(threads) + " threads" + (intoScratch ? "" : ", elsewhere"));
        // Atomic because the callback may run on several threads at once. The vector gets its full
        // size here, since atomics cannot be moved into a larger one.
        std::vector<std::atomic<int>> asked(static_cast<std::size_t>(size.height));
        const TPictureRows rows = [&](int row, std::uint8_t* scratch) -> const std::uint8_t* {
          ++asked[static_cast<std::size_t>(row)];
          // The writer has to use the returned pointer, not assume that the scratch was filled.
          if (!intoScratch) return picture->ScanLine(row);
          // Copies the pixels without the padding, which the writer has to supply itself for the
          // files to match.
          std::memcpy(scratch, picture->ScanLine(row), static_cast<std::size_t>(size.width) * 3);
          return scratch;
        };
        bool checked = false;
        WriteBmpOfRows("rows.bmp", size.width, size.height, rows, threads, [&] { checked = true; });
        EXPECT_TRUE(checked);
        EXPECT_EQ(ReadFileBytes(folder.Path() / "rows.bmp"), whole);
        // A row asked for twice would give the same file, so the counts are checked separately.
        for (const std::atomic<int>& count : asked) ASSERT_EQ(count.load(), 1);
      }
    }
  }
}

// A row that cannot be made, or a failure once the rows are written, leaves the earlier file.
TEST(BmpWriterTest, FailureWhileTheRowsAreMadeKeepsTheOldFile) {
  const auto picture = NoisePicture(640, 480);
  const TPictureRows rows = [&](int row, std::uint8_t*) { return picture->ScanLine(row); };
  const TPictureRows failing = [&](int row, std::uint8_t*) -> const std::uint8_t* {
    // With 4 threads this may be thrown on a worker, yet it has to reach the caller with its type
    // intact.
    if (row == 100) throw EInvalidGraphic("row 100");
    return picture->ScanLine(row);
  };
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempFolder folder;
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    WriteFileBytes(folder.Path() / "sphere.bmp", old);
    EXPECT_THROW(WriteBmpOfRows("sphere.bmp", 640, 480, failing, threads), EInvalidGraphic);
    // Here the rows succeed and the final check throws, so the old file may be replaced only after
    // that check has passed.
    EXPECT_THROW(WriteBmpOfRows("sphere.bmp", 640, 480, rows, threads,
                                [] { throw EReadError("the input ended early"); }),
                 EReadError);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.bmp"), old);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"sphere.bmp"});
  }
}

}  // namespace
