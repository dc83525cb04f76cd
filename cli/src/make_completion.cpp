// Writes the converter's bash completion into FILE: make_completion FILE.

#include <cstdio>
#include <fstream>

#include "Completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_completion FILE\n");
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << BashCompletion();
  file.close();
  if (!file) {
    std::fprintf(stderr, "make_completion: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
