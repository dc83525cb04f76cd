#pragma once

// The outside libraries that read and write the picture files, with their versions, for the
// converter's --version: a bug report then says which decoder and encoder were used.

#include <string>
#include <vector>

struct TLibraryVersion {
  std::string name;
  // The version whose headers the program was built with.
  std::string built;
  // The version loaded at run time, where the library tells it; empty where it does not.
  std::string running;
};

// libjpeg-turbo, zlib, libdeflate, OpenEXR and libtiff.
std::vector<TLibraryVersion> PictureLibraries();
