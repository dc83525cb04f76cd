#pragma once

// Peak memory as the benchmarks report it: measured in a fresh process. A benchmark runs itself
// again with arguments that make it do one piece of work and print a number of KiB; the parent
// reads that number.

#include <cstdio>
#include <filesystem>
#include <string>

// A field of this process's status in KiB: "VmHWM" its peak resident set so far, "VmRSS" its
// resident set now; -1 when it cannot be read.
inline long StatusKib(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const std::string format = std::string(field) + ": %ld kB";
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// What this program run again with the arguments (quoted as they are to be for the shell)
// prints, read as KiB and given in MiB; -1 when the child fails. (The child's ru_maxrss would
// not do: a child started by vfork and exec keeps the parent's peak in it.)
inline double MebibytesPrintedByChild(const std::string& arguments) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + program + "' " + arguments;
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (::pclose(child) != 0) return -1;
  return static_cast<double>(kib) / 1024.0;
}
