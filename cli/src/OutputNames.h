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

// True when both name one existing file (the same device and inode: links, other spellings),
// or, where either does not exist, when both resolve to the same path.
bool NameTheSameFile(const std::string& first, const std::string& second);

// Throws TUsageError, naming both, where two items write one file, or where an item's output is
// an input (its own, or another item's).
void RefuseCollidingOutputs(const std::vector<TBatchItem>& items);
