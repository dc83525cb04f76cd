/*
 * Decides whether two names reach one file, by device and inode where both can be examined, else
 * by their resolved paths.
 */
#include "SameFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

bool NameTheSameFile(const std::string& first, const std::string& second) {
  struct stat firstStatus {};
  struct stat secondStatus {};
  if (::stat(first.c_str(), &firstStatus) == 0 && ::stat(second.c_str(), &secondStatus) == 0) {
    return firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
  }
  std::error_code firstError;
  std::error_code secondError;
  // Links are followed in the part of the path that exists and the rest is only normalized, so a
  // file not made yet can be compared. An error counts as different files.
  const std::filesystem::path firstPath = std::filesystem::weakly_canonical(first, firstError);
  const std::filesystem::path secondPath = std::filesystem::weakly_canonical(second, secondError);
  return !firstError && !secondError && firstPath == secondPath;
}
