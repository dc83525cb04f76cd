#pragma once

// What the benchmarks share: the one way they measure peak memory.
//
// Peak memory is the peak growth of a fresh process doing the work once: the benchmark runs
// itself again with arguments that name the work; the child notes its resident set (VmRSS)
// before the work and prints, in KiB, how far its peak resident set (VmHWM) rose above it; the
// parent reads that number. The growth leaves out the process's own floor (the program and its
// libraries), so that figures of different benchmarks compare.

#include <cstdio>
#include <filesystem>
#include <string>

// VmRSS (resident now) or VmHWM (the peak so far) of this process, in KiB; -1 when unknown.
inline long ResidentKib(const char* field) {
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

// The child's side: made before the work, printed after it.
class PeakGrowth {
 public:
  PeakGrowth() : before_(ResidentKib("VmRSS")) {}
  long Kib() const { return ResidentKib("VmHWM") - before_; }
  void Print() const { std::printf("%ld\n", Kib()); }

 private:
  long before_;
};

// The parent's side: this program run again with `arguments` (quoted for the shell where
// needed), its printed growth in MiB; -1 when the child failed.
inline double PeakGrowthMiBOfChild(const std::string& arguments) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + program + "' " + arguments;
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (::pclose(child) != 0) return -1;
  return static_cast<double>(kib) / 1024.0;
}
