#pragma once

// The converter run in the test's process, its exit code and what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "cli/Convert.h"

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

inline Outcome RunConverter(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = RunConvert(arguments, out, err);
  return {exitCode, out.str(), err.str()};
}
