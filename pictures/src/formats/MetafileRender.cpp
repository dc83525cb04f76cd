#include "formats/MetafileRender.h"

#include "formats/ByteCursor.h"

#include <emf2svg.h>
#include <fcntl.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The standard metafile header that follows the placeable one.
constexpr std::size_t kStandardHeaderSize = 18;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// libwmf reads its input a byte at a time through these.
struct TByteSource {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};

int ReadSourceByte(void* context) {
  auto* source = static_cast<TByteSource*>(context);
  if (source->position >= source->bytes->size()) return EOF;
  return (*source->bytes)[source->position++];
}

int SeekSource(void* context, long position) {
  auto* source = static_cast<TByteSource*>(context);
  if (position < 0 || static_cast<unsigned long>(position) > source->bytes->size()) return -1;
  source->position = static_cast<std::size_t>(position);
  return 0;
}

long TellSource(void* context) {
  return static_cast<long>(static_cast<TByteSource*>(context)->position);
}

bool WriteWhole(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// How much memory a conversion may take beyond what the process held when it was forked: a
// converter that runs away on a broken file fails instead of exhausting the machine.
constexpr std::uint64_t kConversionMemory = std::uint64_t{1} << 30;

// Bounds the child's data (its heap and private writable mappings, which RLIMIT_DATA counts)
// relative to what it already holds, read from /proc/self/statm (sizes in pages: total,
// resident, shared, text, library, data). Reads with plain system calls: after a fork only
// those are safe.
void LimitConversionMemory() {
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return;
  char text[256];
  const ssize_t got = ::read(statm, text, sizeof text - 1);
  ::close(statm);
  if (got <= 0) return;
  text[got] = '\0';
  std::uint64_t fields[6] = {};
  const char* position = text;
  for (std::uint64_t& field : fields) {
    while (*position == ' ') ++position;
    if (*position < '0' || *position > '9') return;
    while (*position >= '0' && *position <= '9') field = field * 10 + (*position++ - '0');
  }
  const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  rlimit limit{};
  if (::getrlimit(RLIMIT_DATA, &limit) != 0) return;
  const std::uint64_t wanted = fields[5] * pageSize + kConversionMemory;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_DATA, &limit);
}

// A sanitizer's hook that runs before it ends the process after a finding; absent from builds
// without sanitizers.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

// A crash of a converter ends the child and nothing else. The crash handlers that the child
// inherited belong to the parent: a sanitizer's or a fuzzer's would report the parent's input
// as its own finding.
void DropInheritedCrashHandlers() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) {
    ::signal(signal, SIG_DFL);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
}

// The conversion's side of ConvertInChildProcess; never returns.
[[noreturn]] void RunChild(const std::function<std::optional<std::string>()>& convert, int output) {
  // Both libraries may report on the standard streams, which are not ours to write.
  const int nowhere = ::open("/dev/null", O_WRONLY);
  if (nowhere >= 0) {
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
  }
  DropInheritedCrashHandlers();
  LimitConversionMemory();
  int status = 1;
  try {
    const std::optional<std::string> result = convert();
    if (result && WriteWhole(output, *result)) status = 0;
  } catch (...) {
  }
  // No exit handlers: they belong to the parent process.
  ::_exit(status);
}

}  // namespace

std::uint16_t PlaceableChecksum(std::span<const std::uint8_t> placeableHeader) {
  const TByteCursor header(placeableHeader);
  std::uint16_t checksum = 0;
  for (std::size_t offset = 0; offset < kChecksumOffset; offset += 2) {
    checksum ^= header.u16leAt(offset);
  }
  return checksum;
}

std::optional<std::string> EnhancedMetafileToSvg(std::span<const std::uint8_t> metafile, int width,
                                                 int height) {
  try {
    // The converter takes its input as writable text.
    std::vector<char> contents(metafile.begin(), metafile.end());
    char noNamespace[] = "";
    generatorOptions options{};
    options.nameSpace = noNamespace;
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = width;
    options.imgHeight = height;
    char* svg = nullptr;
    std::size_t svgLength = 0;
    const int converted = emf2svg(contents.data(), contents.size(), &svg, &svgLength, &options);
    const std::unique_ptr<char, decltype(&std::free)> ownedSvg(svg, &std::free);
    if (!converted || svg == nullptr || svgLength == 0) return std::nullopt;
    return std::string(svg, svgLength);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> WindowsMetafileToSvg(std::span<const std::uint8_t> placeableMetafile,
                                                int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  if (placeableMetafile.size() < kPlaceableHeaderSize + kStandardHeaderSize) return std::nullopt;
  try {
    std::vector<std::uint8_t> file(placeableMetafile.begin(), placeableMetafile.end());
    // libwmf divides by the units per inch, where 0 stands for the default.
    if (TByteCursor(file).u16leAt(kUnitsPerInchOffset) == 0) {
      PutWord(file, kUnitsPerInchOffset, kDefaultUnitsPerInch);
      PutWord(file, kChecksumOffset, PlaceableChecksum(file));
    }

    wmfAPI_Options apiOptions{};
    apiOptions.function = wmf_svg_function;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* api = nullptr;
    // On failure the library has released what it made.
    if (wmf_api_create(&api, flags, &apiOptions) != wmf_E_None || api == nullptr) {
      return std::nullopt;
    }
    const std::unique_ptr<wmfAPI, decltype(&wmf_api_destroy)> ownedApi(api, &wmf_api_destroy);

    TByteSource source{&file, 0};
    if (wmf_bbuf_input(api, ReadSourceByte, SeekSource, TellSource, &source) != wmf_E_None) {
      return std::nullopt;
    }
    wmfD_Rect bounds{};
    if (wmf_scan(api, 0, &bounds) != wmf_E_None) return std::nullopt;

    wmf_svg_t* device = WMF_SVG_GetData(api);
    device->out = wmf_stream_create(api, nullptr);
    if (device->out == nullptr) return std::nullopt;
    device->bbox = bounds;
    device->width = static_cast<unsigned>(width);
    device->height = static_cast<unsigned>(height);
    device->flags |= WMF_SVG_INLINE_IMAGES;
    const wmf_error_t played = wmf_play(api, 0, &bounds);

    char* svg = nullptr;
    unsigned long svgLength = 0;
    wmf_stream_destroy(api, device->out, &svg, &svgLength);
    device->out = nullptr;
    std::optional<std::string> result;
    if (played == wmf_E_None && svg != nullptr && svgLength > 0) result.emplace(svg, svgLength);
    // The stream's text comes from the library's own allocator.
    if (svg != nullptr) wmf_free(api, svg);
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ConvertInChildProcess(
    const std::function<std::optional<std::string>()>& convert, std::chrono::milliseconds timeout) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(ends[0]);
    RunChild(convert, ends[1]);
  }
  ::close(ends[1]);

  std::string output;
  bool complete = false;
  bool readFailed = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<char> buffer(1 << 16);
  while (!complete && !readFailed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{ends[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = ::read(ends[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readFailed = true;
    } else if (got == 0) {
      complete = true;
    } else {
      try {
        output.append(buffer.data(), static_cast<std::size_t>(got));
      } catch (...) {
        readFailed = true;
      }
    }
  }
  ::close(ends[0]);
  if (!complete) ::kill(child, SIGKILL);

  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (!complete) return std::nullopt;
  if (waited == child) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
  }
  // Reaped by someone else, so no exit status: the child writes only after a successful
  // conversion, so any output is its whole answer.
  if (output.empty()) return std::nullopt;
  return output;
}
