/*
 * Failures of the current-folder calls come back as an empty string or false, not as exceptions; a
 * bare file name has an empty folder.
 */
#include "platform/SysUtils.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

std::string GetCurrentDir() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

bool SetCurrentDir(const std::string& folder) {
  return ::chdir(folder.c_str()) == 0;
}

std::string ExtractFileDir(const std::string& fileName) {
  return std::filesystem::path(fileName).parent_path().string();
}
