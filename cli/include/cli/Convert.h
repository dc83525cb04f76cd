#pragma once

// The command-line converter: reads a cube picture exactly as the window program reads a chosen
// file, projects it and writes the sphere picture, without a window.

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitConversionFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the converter on the arguments after the program name; returns the exit code.
int RunConvert(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
