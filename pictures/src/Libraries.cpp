#include "pictures/Libraries.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <libdeflate.h>
#include <zlib.h>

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
  };
}
