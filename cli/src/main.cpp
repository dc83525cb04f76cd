/*
 * Passes the arguments, without the program's name, and the standard streams to RunConvert.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Convert.h"

int main(int argc, char** argv) {
  return RunConvert(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                    ::isatty(STDERR_FILENO) == 1);
}
