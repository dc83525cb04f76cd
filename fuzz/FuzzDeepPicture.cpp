// Feeds arbitrary bytes to the reader of one deep format (DeepFormats.h), chosen by the name
// that the build gives, and takes whatever reads through every sample; where the format is also
// written, what was read is written, read again and compared.
//
// Besides the sanitizers' findings it stops on broken promises of the readers: a failure of a
// kind or with a message that the table's readers do not have, a picture of no pixels or of a
// layout that its format cannot give, and a written picture that reads back otherwise.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DeepFiles.h"
#include "PngFixtures.h"
#include "TiffFixtures.h"
#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// The work of a picture grows with its area, not with its file size: a few bytes of run-length
// data can ask for gigabytes. Larger pictures are not read here; the refusal of pictures beyond
// the store is checked by the ordinary tests.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 18;

// The pixels that a Radiance picture's resolution line declares: the product of the first two
// counts on the line after the header's first blank one (a line of blanks only, as the reader
// takes it), or none where there is no such line.
std::optional<std::uint64_t> DeclaredHdrPixels(Input input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::size_t lineStart = text.find('\n');
  for (;;) {
    if (lineStart == std::string_view::npos) return std::nullopt;
    ++lineStart;
    const std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) break;
  }
  std::uint64_t product = 1;
  int counts = 0;
  std::uint64_t count = 0;
  bool inCount = false;
  for (std::size_t at = lineStart + 1; at <= text.size() && counts < 2; ++at) {
    const char character = at < text.size() ? text[at] : '\n';
    if (character >= '0' && character <= '9') {
      count = std::min<std::uint64_t>(count * 10 + std::uint64_t(character - '0'), 1u << 30);
      inCount = true;
      continue;
    }
    if (inCount) {
      product *= count;
      ++counts;
      count = 0;
      inCount = false;
    }
    if (character == '\n') break;
  }
  return counts == 2 ? std::optional(product) : std::nullopt;
}

// The width and height of a TGA header.
std::optional<std::uint64_t> DeclaredTgaPixels(Input input) {
  if (input.size() < 16) return std::nullopt;
  return std::uint64_t(input[12] | input[13] << 8) * std::uint64_t(input[14] | input[15] << 8);
}

// A little reader of the bytes that answers nothing past their end.
struct Cursor {
  Input bytes;
  bool bigEndian = false;
  std::optional<std::uint64_t> At(std::uint64_t at, int size) const {
    if (at > bytes.size() || std::uint64_t(size) > bytes.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    for (int b = 0; b < size; ++b) {
      const int index = bigEndian ? b : size - 1 - b;
      value = (value << 8) | bytes[std::size_t(at) + std::size_t(index)];
    }
    return value;
  }
};

// The largest area that an OpenEXR file's first header declares: its display window, its data
// window as wide as it is and as tall as a chunk of the tallest compression at least (the
// library's buffers are), a tile; 0 where the header cannot be followed.
std::optional<std::uint64_t> DeclaredExrPixels(Input input) {
  const Cursor cursor{input};
  std::uint64_t largest = 0;
  const auto area = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    return x1 < x0 || y1 < y0 ? 0 : std::uint64_t(x1 - x0 + 1) * std::uint64_t(y1 - y0 + 1);
  };
  std::size_t at = 8;
  while (at < input.size() && input[at] != 0) {
    const std::size_t nameEnd =
        std::size_t(std::find(input.begin() + std::ptrdiff_t(at), input.end(), 0) - input.begin());
    const std::size_t typeEnd =
        nameEnd + 1 >= input.size()
            ? input.size()
            : std::size_t(std::find(input.begin() + std::ptrdiff_t(nameEnd + 1), input.end(), 0) -
                          input.begin());
    const std::optional<std::uint64_t> size = cursor.At(typeEnd + 1, 4);
    if (!size) break;
    const std::string_view name(reinterpret_cast<const char*>(input.data()) + at, nameEnd - at);
    const std::size_t value = typeEnd + 5;
    const auto number = [&](std::size_t offset) {
      return std::int64_t(std::int32_t(std::uint32_t(cursor.At(value + offset, 4).value_or(0))));
    };
    if (name == "displayWindow" && *size == 16)
      largest = std::max(largest, area(number(0), number(4), number(8), number(12)));
    if (name == "dataWindow" && *size == 16)
      largest = std::max(
          largest, area(number(0), number(4), number(8), std::max(number(12), number(4) + 255)));
    if (name == "tiles" && *size == 9)
      largest =
          std::max(largest, std::uint64_t(std::uint32_t(number(0))) * std::uint32_t(number(4)));
    at = value + std::size_t(std::min<std::uint64_t>(*size, input.size()));
  }
  return largest;
}

// The largest area that a TIFF file's first directory declares, as libtiff reads it.
std::optional<std::uint64_t> DeclaredTiffPixels(Input input) {
  return tiff_fixtures::DeclaredPixels(Bytes(input.begin(), input.end()));
}

struct Target {
  std::string_view format;
  // "<Format> error: ", which begins every EInvalidGraphic of the reader.
  std::string_view invalidMessage;
  std::optional<std::uint64_t> (*declaredPixels)(Input);
  // The channels that a picture read may have, as a mask of bits 1 to 4.
  unsigned channels;
  // What is written reads back to the same samples, but that float samples no larger than
  // this may come back 0 (a Radiance picture's flat scanlines cannot hold the smallest gray).
  bool writtenExactly;
  float lostToBlack;
};

constexpr Target kTargets[] = {
    {"hdr", "HDR error: ", DeclaredHdrPixels, 1u << 3, true, 0x1p-135F},
    {"tga", "TGA error: ", DeclaredTgaPixels, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4), false,
     0},
    {"exr", "EXR error: ", DeclaredExrPixels, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4), true,
     0},
    {"tiff", "TIFF error: ", DeclaredTiffPixels, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
     true, 0},
    {"png", "PNG error: ", png_fixtures::DeclaredPngPixels,
     (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4), true, 0},
};

const Target& ThisTarget() {
  for (const Target& target : kTargets) {
    if (target.format == FUZZ_FORMAT) return target;
  }
  std::abort();
}

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "broken promise: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool IsReadFailure(const Target& target, const Exception& failure) {
  const std::string& message = failure.Message();
  if (dynamic_cast<const EOutOfResources*>(&failure) != nullptr)
    return message == "Out of system resources";
  if (dynamic_cast<const EReadError*>(&failure) != nullptr) return message == kStreamReadError;
  if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr)
    return message.starts_with(target.invalidMessage) &&
           message.size() > target.invalidMessage.size();
  return false;
}

std::optional<TDeepPicture> ReadOrFail(const Target& target, const TDeepFormat& format,
                                       Input input) {
  TMemoryStream stream(input);
  try {
    return format.read(stream);
  } catch (const Exception& failure) {
    if (!IsReadFailure(target, failure)) Broken("read failure", failure.Message());
    return std::nullopt;
  }
}

// Every sample read, so that a store shorter than its rows shows up under the address
// sanitizer, and a sample that was never written under the memory sanitizer's eyes.
unsigned Touch(const TDeepPicture& picture) {
  unsigned sum = 0;
  for (const std::uint8_t byte : picture.Bytes()) sum += byte;
  return sum;
}

// The depth that the format writes a picture of this depth in: its own, or float for half where
// the format holds float only (TIFF). None where it holds neither.
std::optional<TSampleDepth> WrittenDepth(const TDeepFormat& format, TSampleDepth depth) {
  const auto holds = [&](TSampleDepth held) {
    return std::find(format.depths.begin(), format.depths.end(), held) != format.depths.end();
  };
  if (holds(depth)) return depth;
  if (depth == TSampleDepth::Half && holds(TSampleDepth::Float)) return TSampleDepth::Float;
  return std::nullopt;
}

void CheckLayout(const Target& target, const TDeepFormat& format, const TDeepPicture& picture) {
  if (picture.Empty()) Broken("picture", "of no pixels");
  if ((target.channels & (1u << picture.Channels())) == 0)
    Broken("picture", std::to_string(picture.Channels()) + " channels");
  // Integer samples are sRGB-encoded, half and float ones linear, whatever the format.
  if (picture.Transfer() != TransferOfDepth(picture.Depth()))
    Broken("picture", "in another transfer");
  if (!WrittenDepth(format, picture.Depth()))
    Broken("picture", std::string("of depth ") + std::string(DepthName(picture.Depth())));
}

void WriteAndReadBack(const Target& target, const TDeepFormat& format,
                      const TDeepPicture& picture) {
  if (format.write == nullptr) return;
  TDeepWriteOptions options;
  options.threads = 1;
  const Bytes written = WriteDeep(format, picture, options);
  TDeepPicture again;
  try {
    again = ReadDeep(format, written);
  } catch (const Exception& failure) {
    Broken("written picture", "does not read back: " + failure.Message());
  }
  if (again.Width() != picture.Width() || again.Height() != picture.Height() ||
      again.Channels() != picture.Channels() ||
      again.Depth() != WrittenDepth(format, picture.Depth()))
    Broken("written picture", "reads back in another size or layout");
  if (!target.writtenExactly) return;
  if (!IsFloatDepth(picture.Depth())) {
    if (!std::equal(again.Bytes().begin(), again.Bytes().end(), picture.Bytes().begin()))
      Broken("written picture", "reads back to other samples");
    return;
  }
  for (int y = 0; y < picture.Height(); ++y) {
    const std::span<const float> before = picture.Row<float>(y);
    const std::span<const float> after = again.Row<float>(y);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // NaN stays NaN (OpenEXR and TIFF files may hold it).
      if (after[i] != before[i] && !(after[i] == 0 && before[i] <= target.lostToBlack) &&
          !(std::isnan(after[i]) && std::isnan(before[i])))
        Broken("written picture", "sample " + std::to_string(i) + " of row " + std::to_string(y) +
                                      " reads back as " + std::to_string(after[i]) + " for " +
                                      std::to_string(before[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Target& target = ThisTarget();
  static const TDeepFormat* const format = DeepFormatNamed(FUZZ_FORMAT);
  if (format == nullptr || format->read == nullptr) std::abort();
  const Input input(data, size);
  // Two threads: the libraries' threaded roads are taken, without the allocator caches of
  // every core's thread under the sanitizer.
  const TThreadShare threads(2);
  const std::optional<std::uint64_t> declared = target.declaredPixels(input);
  if (declared && *declared > kMaxPixels) return 0;
  const std::optional<TDeepPicture> picture = ReadOrFail(target, *format, input);
  if (!picture) return 0;
  static volatile unsigned sink = 0;
  sink = sink + Touch(*picture);
  CheckLayout(target, *format, *picture);
  WriteAndReadBack(target, *format, *picture);
  return 0;
}
