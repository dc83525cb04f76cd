// Runs a whole conversion of the converter from arbitrary bytes: six face files into a
// panorama, a panorama into a cube picture (--to-cube, every layout, face files too), and one
// cube picture in a layout, on both roads. The files are written into a folder of their own
// and the converter is called as the command line calls it, in this process.
//
// The first byte chooses the conversion (its options below); the rest is cut into files at
// each "<|>": six face files take the parts in name order, the last part standing for the
// faces beyond it. The converter recognises the files by their bytes, whatever the names say.
//
// Besides the sanitizers' findings it stops on broken promises of the command: an exit code
// other than 0 or 1, a failure that does not say one line on standard error, a success that
// wrote no output or said something other than a warning.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Convert.h"

namespace {

using Input = std::string_view;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "broken promise: %s\n", what.c_str());
  std::abort();
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/fuzz-conversion.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Broken("no folder for the files");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void WriteFile(const std::filesystem::path& path, Input bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<Input> Parts(Input rest) {
  constexpr Input kSeparator = "<|>";
  std::vector<Input> parts;
  while (parts.size() < 5) {
    const std::size_t at = rest.find(kSeparator);
    if (at == Input::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(rest);
  return parts;
}

constexpr const char* kFaces[] = {"right", "left", "top", "bottom", "front", "back"};
constexpr const char* kFilters[] = {"nearest", "bilinear", "area"};
constexpr const char* kLayouts[] = {"5x2", "hcross", "vcross", "6x1", "1x6", "3x2", "auto"};
constexpr const char* kExtensions[] = {"bmp", "jpg", "png"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  const std::vector<Input> parts = Parts(Input(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::filesystem::path& folder = Folder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  // Bits 0-1: the conversion; 2-3: the filter; 4-6: the layout; 7: the ordinary road and
  // --strict. The output's format goes with the length.
  const int conversion = choice & 3;
  const char* filter = kFilters[((choice >> 2) & 3) % 3];
  const char* layout = kLayouts[((choice >> 4) & 7) % 7];
  const bool ordinary = (choice & 0x80) != 0;
  const std::string outputExtension = kExtensions[size % 3];
  const std::string input = (folder / ("in." + std::string(kExtensions[(size / 3) % 3]))).string();

  // The fastest PNG level: the compression is not what is under test.
  std::vector<std::string> arguments = {"--threads", "1", "--png-level", "1", "--filter", filter};
  if (ordinary) arguments.push_back("--strict");
  std::string output;
  switch (conversion) {
    case 0: {  // six face files
      const std::string pattern = (folder / "face_{face}.").string() + kExtensions[size % 2];
      for (std::size_t face = 0; face < 6; ++face) {
        const std::string name =
            (folder / ("face_" + std::string(kFaces[face]) + "." + kExtensions[size % 2])).string();
        WriteFile(name, parts[std::min(face, parts.size() - 1)]);
      }
      output = (folder / ("sphere." + outputExtension)).string();
      arguments.insert(arguments.end(),
                       {"--layout", "faces", "--size", "64x32", "-o", output, pattern});
      break;
    }
    case 1: {  // a panorama into a cube picture, or into six face files
      WriteFile(input, parts[0]);
      const bool faces = (choice & 0x10) != 0;
      output = (folder / (faces ? "cube_{face}." : "cube.")).string() + outputExtension;
      arguments.insert(arguments.end(),
                       {"--to-cube", "--face-size", "8", "--layout",
                        faces ? "faces" : (choice & 0x20 ? "hcross" : "3x2"), "-o", output, input});
      break;
    }
    default: {  // one cube picture; the window program's size for conversion 3
      WriteFile(input, parts[0]);
      output = (folder / ("sphere." + outputExtension)).string();
      arguments.insert(arguments.end(),
                       {"--layout", layout, "--size", conversion == 3 ? "512x128" : "48x24", "-o",
                        output, input});
      break;
    }
  }

  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = RunConvertBy(arguments, out, err,
                                    ordinary ? TConvertRoad::Ordinary : TConvertRoad::Streaming);
  // Every line the converter's, warnings before a failure's one line.
  const std::string said = err.str();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = said.find('\n', at);
    if (end == std::string::npos) Broken("a line without its end: '" + said + "'");
    lines.push_back(said.substr(at, end - at));
    at = end + 1;
  }
  constexpr std::string_view kWarning = "cubesphere-convert: warning: ";
  const auto warning = [&](const std::string& line) { return line.starts_with(kWarning); };
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const bool last = line + 1 == lines.size();
    if (!lines[line].starts_with("cubesphere-convert: ")) Broken("said '" + said + "'");
    if (!warning(lines[line]) && !(last && exitCode == kExitConversionFailed)) {
      Broken("exit code " + std::to_string(exitCode) + " with '" + said + "'");
    }
  }
  if (exitCode == kExitConversionFailed) {
    if (lines.empty() || warning(lines.back())) Broken("a failure that said no reason");
  } else if (exitCode == kExitSuccess) {
    const std::size_t face = output.find("{face}");
    const std::string written = face == std::string::npos
                                    ? output
                                    : output.substr(0, face) + "right" + output.substr(face + 6);
    if (!std::filesystem::exists(written)) Broken("a success wrote no " + written);
  } else {
    Broken("exit code " + std::to_string(exitCode) + ": " + said);
  }
  return 0;
}
