#pragma once

// ImageMagick's convert (scripts/setup installs it) as an independent decoder and maker of
// picture files for the readers' tests. Debian's build keeps 16-bit samples (Q16) without high
// dynamic range: what it reads is clamped to [0, 1].

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"

// Runs convert with the arguments (each quoted for the shell); fails the calling test's step
// with std::runtime_error where convert fails.
inline void RunConvert(const std::vector<std::string>& arguments) {
  std::string command = "convert";
  for (const std::string& argument : arguments) {
    std::string quoted = "'";
    for (const char character : argument) {
      if (character == '\'')
        quoted += "'\\''";
      else
        quoted += character;
    }
    command += " " + quoted + "'";
  }
  command += " 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The file's pixels as convert decodes them: raw samples of `depth` bits (16: little-endian) in
// the channels of `channels` ("rgb", "rgba", "gray"), top row first (convert keeps a TGA
// picture's rows in the file's order and notes its orientation, which -auto-orient applies), as
// the file holds them (convert takes a Radiance picture's samples for linear light, which it
// would otherwise encode with the sRGB curve on the way out).
inline std::vector<std::uint8_t> DecodedByImageMagick(const std::filesystem::path& file,
                                                      const std::string& channels, int depth) {
  const std::filesystem::path raw = file.string() + ".raw";
  RunConvert({file.string(), "-auto-orient", "-set", "colorspace", "sRGB", "-endian", "LSB",
              "-depth", std::to_string(depth), channels + ":" + raw.string()});
  std::vector<std::uint8_t> bytes = ReadFileBytes(raw);
  std::filesystem::remove(raw);
  return bytes;
}
