#pragma once

// What the benchmarks share: the large JPEG pictures they decode, the bare library decode that
// the program's decodes are measured against, and the one way they measure peak memory.
//
// Peak memory is the peak growth of a fresh process doing the work once: the benchmark runs
// itself again with arguments that name the work; the child notes its resident set (VmRSS)
// before the work and prints, in KiB, how far its peak resident set (VmHWM) rose above it; the
// parent reads that number. The growth leaves out the process's own floor (the program and its
// libraries), so that figures of different benchmarks compare.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>

#include "JpegFixtures.h"
// clang-format on

// What a large picture shows.
enum class BenchPaint {
  Plain,  // the fixtures' default: two gradients and a checker of 8 pixels
  Grid,   // smooth gradients, a grid of hard edges and a little noise
  Photo,  // broad gradients, waves of several lengths, edges, and fine noise
};

struct BenchPicture {
  BenchPaint paint = BenchPaint::Photo;
  int width = 10240;
  int height = 4096;
  int quality = 90;  // always colour, 4:2:0
};

// One row of the photo-like picture, as RGB samples.
inline void PaintPhotoRow(int y, int width, int height, std::uint8_t* rgb) {
  std::uint32_t noise = static_cast<std::uint32_t>(y) * 2654435761u + 1;
  const double down = static_cast<double>(y) / height;
  for (int x = 0; x < width; ++x) {
    noise = noise * 1103515245u + 12345u;
    const int grain = static_cast<int>((noise >> 16) & 15) - 8;
    const double across = static_cast<double>(x) / width;
    const double wave = std::sin(x * 0.013 + y * 0.004) + 0.5 * std::sin(x * 0.0021 - y * 0.017);
    const bool stripe = ((x / 97 + y / 61) & 3) == 0;
    const auto clamp = [](double value) {
      return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    rgb[3 * x] = clamp(60 + 120 * across + 40 * wave + grain + (stripe ? 30 : 0));
    rgb[3 * x + 1] = clamp(200 - 150 * down + 35 * wave + grain);
    rgb[3 * x + 2] = clamp(90 + 80 * std::sin(across * 9 + down * 5) + grain / 2);
  }
}

// The picture as a JPEG file's bytes, made with the library's compressor.
inline std::vector<std::uint8_t> MakeLargeJpeg(const BenchPicture& picture) {
  JpegRecipe recipe;
  recipe.width = picture.width;
  recipe.height = picture.height;
  recipe.quality = picture.quality;
  const int width = picture.width;
  const int height = picture.height;
  switch (picture.paint) {
    case BenchPaint::Plain:
      break;
    case BenchPaint::Grid:
      recipe.paint = [noise = std::uint32_t{12345}, width, height](int x, int y,
                                                                   std::uint8_t* samples) mutable {
        noise = noise * 1664525u + 1013904223u;
        const int grain = static_cast<int>(noise >> 28) - 8;
        const bool edge = (x / 96 + y / 64) % 2 == 0;
        const int red = (x * 255 / width + grain) & 0xFF;
        const int green = ((y * 255 / height) ^ (edge ? 0x40 : 0)) + grain / 2;
        const int blue = ((x + y) / 37 % 2 == 0 ? 180 : 60) + grain;
        samples[0] = static_cast<std::uint8_t>(std::clamp(red, 0, 255));
        samples[1] = static_cast<std::uint8_t>(std::clamp(green, 0, 255));
        samples[2] = static_cast<std::uint8_t>(std::clamp(blue, 0, 255));
      };
      break;
    case BenchPaint::Photo:
      recipe.paint = [row = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3),
                      paintedRow = -1, width, height](int x, int y, std::uint8_t* samples) mutable {
        if (y != paintedRow) {
          PaintPhotoRow(y, width, height, row.data());
          paintedRow = y;
        }
        std::copy_n(row.data() + 3 * x, 3, samples);
      };
      break;
  }
  return CompressJpeg(recipe);
}

// The bytes written under a partial name first, then renamed, so that a picture kept between
// runs is never half written.
inline void WriteBenchFile(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  std::filesystem::path partial = path;
  partial += ".partial";
  std::ofstream(partial, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::filesystem::rename(partial, path);
}

// A fresh folder for this run's files, made at the first call and removed with its contents
// when the program ends.
inline const std::filesystem::path& RunFolder() {
  struct Folder {
    Folder() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "cubesphere-bench-XXXXXX").string();
      path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  };
  static const Folder folder;
  return folder.path;
}

// Where the bare decode puts the rows.
enum class BareRows {
  OneRow,   // every row into the same buffer of one row
  Picture,  // into one buffer of the whole picture, top-down, without padding
  Bitmap,   // into one buffer of the whole picture as a bitmap holds it: padded, bottom-up
};

struct BareDecodeOptions {
  J_COLOR_SPACE space = JCS_EXT_BGR;
  BareRows rows = BareRows::Picture;
  bool touched = false;        // the buffer zero-filled before the decode, else as allocated
  bool rowsAsOffered = false;  // as many rows per call as the library offers, else one
};

struct FreeBuffer {
  void operator()(std::uint8_t* pixels) const { std::free(pixels); }
};
using BarePixels = std::unique_ptr<std::uint8_t[], FreeBuffer>;

namespace bench_detail {

struct JumpingErrors {
  jpeg_error_mgr library;
  std::jmp_buf recovery;
};

[[noreturn]] inline void Jump(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->recovery, 1);
}

// Nothing with a destructor lives here, so that the error exit may jump out.
inline std::uint8_t* Decode(const std::vector<std::uint8_t>* bytes, std::FILE* file,
                            const BareDecodeOptions& how) {
  jpeg_decompress_struct info;
  JumpingErrors errors;
  info.err = jpeg_std_error(&errors.library);
  errors.library.error_exit = Jump;
  std::uint8_t* volatile pixels = nullptr;
  if (setjmp(errors.recovery) != 0) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  if (bytes != nullptr) {
    jpeg_mem_src(&info, bytes->data(), static_cast<unsigned long>(bytes->size()));
  } else {
    jpeg_stdio_src(&info, file);
  }
  jpeg_read_header(&info, TRUE);
  UseProgramDecodeSettings(info);
  info.out_color_space = how.space;
  jpeg_start_decompress(&info);
  const std::size_t samples = std::size_t{info.output_width} * 3;
  const std::size_t rowBytes = how.rows == BareRows::Bitmap ? (samples + 3) / 4 * 4 : samples;
  const std::size_t bytesToHold =
      how.rows == BareRows::OneRow ? rowBytes : rowBytes * info.output_height;
  pixels = static_cast<std::uint8_t*>(std::malloc(bytesToHold));
  if (pixels == nullptr) std::longjmp(errors.recovery, 1);
  if (how.touched) std::memset(pixels, 0, bytesToHold);
  const int most = how.rowsAsOffered ? std::clamp(info.rec_outbuf_height, 1, 16) : 1;
  JSAMPROW rows[16];
  while (info.output_scanline < info.output_height) {
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count =
        std::min<JDIMENSION>(static_cast<JDIMENSION>(most), info.output_height - first);
    for (JDIMENSION index = 0; index < count; ++index) {
      const JDIMENSION y = first + index;
      rows[index] = how.rows == BareRows::OneRow ? pixels
                    : how.rows == BareRows::Bitmap
                        ? pixels + (info.output_height - 1 - y) * rowBytes
                        : pixels + y * rowBytes;
    }
    jpeg_read_scanlines(&info, rows, count);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  benchmark::DoNotOptimize(pixels[0]);
  return pixels;
}

}  // namespace bench_detail

// The bare library decoding a whole JPEG file, in memory or by name, with the settings the
// program decodes with; the pixels, or null when the decode failed.
inline BarePixels BareDecode(const std::vector<std::uint8_t>& bytes, const BareDecodeOptions& how) {
  return BarePixels(bench_detail::Decode(&bytes, nullptr, how));
}

inline BarePixels BareDecode(const std::string& fileName, const BareDecodeOptions& how) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) return nullptr;
  BarePixels pixels(bench_detail::Decode(nullptr, file, how));
  std::fclose(file);
  return pixels;
}

// VmRSS (resident now) or VmHWM (the peak so far) of this process, in KiB; -1 when unknown.
inline long ResidentKib(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const std::string format = std::string(field) + ": %ld kB";
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child's side: made before the work, printed after it.
class PeakGrowth {
 public:
  PeakGrowth() : before_(ResidentKib("VmRSS")) {}
  long Kib() const { return ResidentKib("VmHWM") - before_; }
  void Print() const { std::printf("%ld\n", Kib()); }

 private:
  long before_;
};

// The parent's side: this program run again with `arguments` (quoted for the shell where
// needed), its printed growth in MiB; -1 when the child failed.
inline double PeakGrowthMiBOfChild(const std::string& arguments) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + program + "' " + arguments;
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (::pclose(child) != 0) return -1;
  return static_cast<double>(kib) / 1024.0;
}
