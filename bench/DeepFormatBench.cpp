// The deep formats' readers and writers on a large picture, one step a run, for
// bench/vs-deep-formats.sh to time beside other tools:
//
//   deep_format_bench make FILE DEPTH [COMPRESSION]          writes a photo-like 8192 x 4096
//                                                           RGB picture with a sun, in the
//                                                           format of FILE's extension
//   deep_format_bench read FILE                             reads it (the time is the whole run)
//   deep_format_bench write IN OUT [COMPRESSION [TILES]]    reads IN, then writes it as OUT's
//                                                           format (EXR: in tiles of TILES
//                                                           pixels where given); prints the
//                                                           write's seconds
//
// DEPTH is 16, half or float.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/Stream.h"

namespace {

constexpr int kWidth = 8192;
constexpr int kHeight = 4096;

// The photo-like picture of the other benchmarks in linear light, with a sun of 33,664.
TDeepPicture MakePicture(TSampleDepth depth) {
  TDeepPicture picture(kWidth, kHeight, 3, depth,
                       IsFloatDepth(depth) ? TTransfer::Linear : TTransfer::Srgb);
  std::vector<std::uint8_t> rgb(std::size_t(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    PaintPhotoRow(y, kWidth, kHeight, rgb.data());
    for (std::size_t at = 0; at < rgb.size(); ++at) {
      const float encoded = float(rgb[at]) / 255.0F;
      if (depth == TSampleDepth::Bits16) {
        picture.Row<std::uint16_t>(y)[at] = std::uint16_t(rgb[at] * 257);
      } else {
        const int x = int(at / 3);
        const bool sun = (x - 5000) * (x - 5000) + (y - 900) * (y - 900) < 40 * 40;
        picture.Row<float>(y)[at] = sun ? 33664.0F : SrgbToLinear(encoded) * 4.0F;
      }
    }
  }
  return picture;
}

TDeepPicture ReadPicture(const std::string& name) {
  TFileStream file(name);
  std::vector<std::uint8_t> head(kDeepSignatureBytes);
  head.resize(file.Read(head.data(), head.size()));
  const TDeepFormat* format = DeepFormatOfContent(head);
  if (format == nullptr) throw std::runtime_error(name + " is of no deep format");
  file.Seek(0);
  return format->read(file);
}

void Write(const TDeepPicture& picture, const std::string& name, const std::string& compression,
           int tileSize = 0) {
  const std::string extension = std::filesystem::path(name).extension().string().substr(1);
  const TDeepFormat* format = DeepFormatOfExtension(extension);
  if (format == nullptr) throw std::runtime_error("no deep format writes ." + extension);
  TDeepWriteOptions options;
  options.compression = compression;
  options.tileSize = tileSize;
  ReplaceFileContentAsMade(name,
                           [&](const TByteSink& sink) { format->write(picture, options, sink); });
}

TSampleDepth DepthNamed(const std::string& name) {
  if (name == "16") return TSampleDepth::Bits16;
  if (name == "half") return TSampleDepth::Half;
  if (name == "float") return TSampleDepth::Float;
  throw std::runtime_error("no depth " + name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() >= 3 && arguments[0] == "make") {
      Write(MakePicture(DepthNamed(arguments[2])), arguments[1],
            arguments.size() > 3 ? arguments[3] : "");
      return 0;
    }
    if (arguments.size() == 2 && arguments[0] == "read") {
      const TDeepPicture picture = ReadPicture(arguments[1]);
      std::printf("%d x %d, %d channels\n", picture.Width(), picture.Height(), picture.Channels());
      return 0;
    }
    if (arguments.size() >= 3 && arguments[0] == "write") {
      const TDeepPicture picture = ReadPicture(arguments[1]);
      const auto start = std::chrono::steady_clock::now();
      Write(picture, arguments[2], arguments.size() > 3 ? arguments[3] : "",
            arguments.size() > 4 ? std::stoi(arguments[4]) : 0);
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
      std::printf("%.3f\n", seconds.count());
      return 0;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "deep_format_bench: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the comment at the top of bench/DeepFormatBench.cpp\n");
  return 2;
}
