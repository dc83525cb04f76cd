// Feeds arbitrary bytes to the reader of one deep format (DeepFormats.h), named by the build,
// and what it reads to that format's writer and back.
//
// Besides the sanitizers' findings it stops on broken promises: a failure of a kind or with a
// message that the table's readers do not have, a picture whose layout is not one a deep
// picture has, a picture that the format's own writer cannot write, or one that does not come
// back from a lossless write as it went.
//
// The input's length picks the threads: odd lengths read and write on one, even ones on three
// (the libraries' own threads, whose failures travel back to the caller another way).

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

#include "TiffFixtures.h"
#include "pictures/DeepFormats.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// The work of a picture grows with its area, not with its file size: a few bytes of header can
// ask for seconds of it. Larger pictures (by what their headers declare) are left to the
// ordinary tests, which check that the limits refuse them before anything is allocated.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 16;
// Pictures up to this many pixels are written and read back.
constexpr std::uint64_t kMaxRoundTripPixels = std::uint64_t{1} << 12;

// Where the samples read are summed, so that the reads are not left out.
volatile float touched = 0;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "broken promise: %s: %s\n", what, detail.c_str());
  std::abort();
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
// window as wide as it is and as tall as a chunk of its compression at least (the library's
// buffers are), a tile; 0 where the header cannot be followed.
std::uint64_t DeclaredExrPixels(Input input) {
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
std::uint64_t DeclaredTiffPixels(Input input) {
  return tiff_fixtures::DeclaredPixels(Bytes(input.begin(), input.end()));
}

struct Target {
  std::string_view format;
  const char* errorPrefix;
  std::uint64_t (*declaredPixels)(Input);
  bool lossless;  // everything the reader gives comes back from its writer's default as it was
};

constexpr Target kTargets[] = {
    {"exr", "EXR error: ", DeclaredExrPixels, true},
    {"tiff", "TIFF error: ", DeclaredTiffPixels, true},
};

const Target& ThisTarget() {
  for (const Target& target : kTargets)
    if (target.format == FUZZ_DEEP_FORMAT) return target;
  std::abort();
}

bool IsReadFailure(const Target& target, const Exception& failure) {
  const std::string& message = failure.Message();
  if (dynamic_cast<const EOutOfResources*>(&failure) != nullptr)
    return message == "Out of system resources";
  if (dynamic_cast<const EReadError*>(&failure) != nullptr) return message == kStreamReadError;
  if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr)
    return message.starts_with(target.errorPrefix) &&
           message.size() > std::strlen(target.errorPrefix);
  return false;
}

// A sample as a float, whatever its depth.
float SampleAt(const TDeepPicture& picture, int y, std::size_t at) {
  switch (picture.Depth()) {
    case TSampleDepth::Bits8:
      return picture.Row<std::uint8_t>(y)[at];
    case TSampleDepth::Bits16:
      return picture.Row<std::uint16_t>(y)[at];
    default:
      return picture.Row<float>(y)[at];
  }
}

void CheckLayout(const TDeepFormat& format, const TDeepPicture& picture) {
  if (picture.Channels() < 1 || picture.Channels() > 4)
    Broken("picture", std::to_string(picture.Channels()) + " channels");
  if (picture.Bytes().size() != picture.RowBytes() * std::size_t(picture.Height()))
    Broken("picture", "a store unlike its rows");
  if (IsFloatDepth(picture.Depth()) != (picture.Transfer() == TTransfer::Linear))
    Broken("picture", "float samples not linear, or integer ones linear");
  if (format.name == "exr" && !IsFloatDepth(picture.Depth())) Broken("picture", "EXR of integers");
  // Every row is there: the first and the last sample of each, under the address sanitizer.
  float sum = 0;
  for (int y = 0; y < picture.Height() && picture.RowSamples() > 0; ++y)
    sum += SampleAt(picture, y, 0) + SampleAt(picture, y, picture.RowSamples() - 1);
  touched = sum;
}

void CheckRoundTrip(const Target& target, const TDeepFormat& format, const TDeepPicture& picture,
                    int threads) {
  if (picture.Empty()) return;
  Bytes file;
  TDeepWriteOptions options;
  options.threads = threads;
  try {
    format.write(picture, options, [&](std::span<const std::uint8_t> bytes) {
      file.insert(file.end(), bytes.begin(), bytes.end());
    });
  } catch (const Exception& failure) {
    Broken("write", failure.Message());
  }
  TMemoryStream stream(file);
  TDeepPicture back;
  try {
    back = format.read(stream);
  } catch (const Exception& failure) {
    Broken("read back", failure.Message());
  }
  if (back.Width() != picture.Width() || back.Height() != picture.Height() ||
      back.Channels() != picture.Channels())
    Broken("read back", "another layout");
  if (!target.lossless) return;
  for (int y = 0; y < picture.Height(); ++y)
    for (std::size_t at = 0; at < picture.RowSamples(); ++at) {
      const float before = SampleAt(picture, y, at), after = SampleAt(back, y, at);
      if (!(before == after || (std::isnan(before) && std::isnan(after))))
        Broken("read back", "sample " + std::to_string(at) + " of row " + std::to_string(y) +
                                " is " + std::to_string(after) + ", not " + std::to_string(before));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Target& target = ThisTarget();
  const TDeepFormat* format = DeepFormatNamed(target.format);
  if (format == nullptr) Broken("table", "no format " + std::string(target.format));
  const Input input(data, size);
  if (target.declaredPixels(input) > kMaxPixels) return 0;
  const int threads = size % 2 != 0 ? 1 : 3;
  const TThreadShare share(threads);
  TMemoryStream stream(input);
  TDeepPicture picture;
  try {
    picture = format->read(stream);
  } catch (const Exception& failure) {
    if (!IsReadFailure(target, failure)) Broken("read failure", failure.Message());
    return 0;
  }
  CheckLayout(*format, picture);
  if (std::uint64_t(picture.Width()) * std::uint64_t(picture.Height()) <= kMaxRoundTripPixels)
    CheckRoundTrip(target, *format, picture, threads);
  return 0;
}
