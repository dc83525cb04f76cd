#pragma once

// Whether two names reach one file.

#include <string>

// True when both name one existing file (the same device and inode: links, other spellings),
// or, where either does not exist, when both resolve to the same path.
bool NameTheSameFile(const std::string& first, const std::string& second);
