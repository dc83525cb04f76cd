/*
 * Builds the text of --version: the program's version first, then the compiler, then one line for
 * each picture library and for CLI11.
 */
#include "Version.h"

#include <CLI/Version.hpp>

#include "pictures/Libraries.h"

namespace {

// Clang defines __GNUC__ too, so it has to be asked for first.
std::string Compiler() {
#if defined(__clang__)
  return "clang++ " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
         "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "g++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "an unknown compiler";
#endif
}

}  // namespace

// "cubesphere-convert 1.0.0" alone on the first line, as help2man reads it for the manual page.
std::string VersionText() {
  std::string text = "cubesphere-convert " CUBESPHERE_VERSION "\n";
  text += "built with " + Compiler() + " and the libraries:\n";
  std::vector<TLibraryVersion> libraries = PictureLibraries();
  libraries.push_back({"CLI11", CLI11_VERSION, ""});
  for (const TLibraryVersion& library : libraries) {
    text += "  " + library.name + " " + library.built;
    // The loaded version is shown only where a library gives one; CLI11 is headers only and has
    // none.
    if (!library.running.empty()) text += ", loaded " + library.running;
    text += "\n";
  }
  return text;
}
