#pragma once

// Runs the converter in the test's own process, as its command line would; or the program
// itself, its standard streams as the test says.

#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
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

inline ProgramRun RunConverterProgram(const std::vector<std::string>& arguments,
                                      const ProgramStreams& streams = {}) {
  return RunProgram(CUBESPHERE_CONVERT, arguments, streams);
}
