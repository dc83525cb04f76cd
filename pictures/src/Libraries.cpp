#include "pictures/Libraries.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <OpenEXRConfig.h>
#include <libdeflate.h>
#include <openexr.h>
#include <tiffio.h>
#include <tiffvers.h>
#include <zlib.h>

#include <string>

namespace {

#define CUBESPHERE_TEXT_OF(token) #token
#define CUBESPHERE_TEXT(token) CUBESPHERE_TEXT_OF(token)

// libjpeg-turbo gives its version as bare tokens (2.1.5), and the libjpeg interface it serves
// as a number (62 for 6b).
std::string JpegVersion() {
  std::string version;
#ifdef LIBJPEG_TURBO_VERSION
  version = CUBESPHERE_TEXT(LIBJPEG_TURBO_VERSION);
#endif
  const int interface = JPEG_LIB_VERSION;
  return version + (version.empty() ? "" : " ") + "(libjpeg " + std::to_string(interface / 10) +
         "." + std::to_string(interface % 10) + " interface)";
}

// OpenEXR's core tells the version loaded as its numbers and an extra text.
std::string RunningOpenExrVersion() {
  int major = 0, minor = 0, patch = 0;
  const char* extra = nullptr;
  exr_get_library_version(&major, &minor, &patch, &extra);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
         (extra != nullptr ? extra : "");
}

// libtiff's version text is "LIBTIFF, Version 4.5.0" and its copyright lines.
std::string TiffVersionOf(const char* text) {
  std::string version = text;
  version = version.substr(0, version.find('\n'));
  const std::size_t number = version.find("Version ");
  return number == std::string::npos ? version : version.substr(number + 8);
}

}  // namespace

std::vector<TLibraryVersion> PictureLibraries() {
#ifdef LIBJPEG_TURBO_VERSION
  const char* jpegName = "libjpeg-turbo";
#else
  const char* jpegName = "libjpeg";
#endif
  return {
      {jpegName, JpegVersion(), ""},
      {"zlib", ZLIB_VERSION, zlibVersion()},
      {"libdeflate", LIBDEFLATE_VERSION_STRING, ""},
      {"OpenEXR", OPENEXR_VERSION_STRING, RunningOpenExrVersion()},
      {"libtiff", TiffVersionOf(TIFFLIB_VERSION_STR), TiffVersionOf(TIFFGetVersion())},
  };
}
