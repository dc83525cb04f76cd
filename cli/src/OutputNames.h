#pragma once

// Where each input's output goes when one call converts several: a template filled in for each
// input, and the refusal of outputs that would collide, before any work starts.

#include <string>
#include <vector>

#include "Batch.h"

// The template with {dir} (the input's folder, "." for a bare name), {name} (its file name
// without the extension) and {ext} (the extension, without its dot) filled in.
std::string FillOutputTemplate(const std::string& pattern, const std::string& input);

// Whether the template holds {dir}, {name} or {ext}.
bool HoldsInputPlaceholder(const std::string& pattern);

// The files that one conversion reads and writes, named as the conversion opens them.
struct TConversionFiles {
  // The input as given.
  std::string input;
  // The input picture, or its six face files.
  std::vector<std::string> reads;
  // The output, or its six face files.
  std::vector<std::string> writes;
};

// Throws TUsageError, naming both, where two files that the conversions write are one, or where
// a file that a conversion writes is one that a conversion reads (its own, or another's). Two
// names are one file where both name one existing file (the same device and inode: links,
// other spellings), or, where a file does not exist yet, where both give one absolute path,
// the symbolic links along it and at its end followed and "." and ".." taken out, whichever
// folder each was named from.
void RefuseCollidingOutputs(const std::vector<TConversionFiles>& conversions);
