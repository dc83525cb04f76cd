#pragma once

// For tests: what the PNG encoder chooses where it cannot be seen in the file.

#include <cstddef>
#include <functional>

// Tells `watch`, on the encoding thread, how many threads compress at once: as an encoding
// starts, and again each time the rows let go of pay for more. An empty function tells nobody
// (the default).
void WatchPngCompressors(std::function<void(std::size_t compressors)> watch);
