#pragma once

// The process's current directory and the parts of file names.

#include <string>

// The process's current directory; empty when it cannot be read (it was removed, say).
std::string GetCurrentDir();
// Makes the folder the process's current directory; false when it cannot be made so.
bool SetCurrentDir(const std::string& folder);
// The folder part of a file name, without a trailing separator except for the root folder.
std::string ExtractFileDir(const std::string& fileName);
