#pragma once

// Where a file's bytes go as they are made: the encoders hand their output to one, the file
// writer takes one to write as it is given.

#include <cstdint>
#include <functional>
#include <span>

// Receives bytes in order, a piece at a time.
using TByteSink = std::function<void(std::span<const std::uint8_t> bytes)>;
