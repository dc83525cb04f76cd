#pragma once

// A picture made row by row, for the writers that take its rows as they are made.

#include <cstdint>
#include <functional>

// Where row `row` (0 the top row) of a picture is, as blue, green, red, 3 bytes a pixel:
// written into `scratch`, which holds one row, or found elsewhere. Called on several threads at
// once, each with a scratch of its own; it may throw.
using TPictureRows = std::function<const std::uint8_t*(int row, std::uint8_t* scratch)>;
