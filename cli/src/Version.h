#pragma once

// What --version prints: the program's version, the compiler, and the libraries it was built
// with, each with the version loaded where the library tells it.

#include <string>

std::string VersionText();
