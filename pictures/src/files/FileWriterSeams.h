#pragma once

// For tests: the file writer's choices that depend on the file system, made by hand.

#include <cstdint>
#include <functional>

// false makes the writer take the road of a file system without unnamed temporary files
// (O_TMPFILE): a named temporary file beside the target. The default is true.
void UseUnnamedTemporaryFiles(bool use);

// Reserves the disk space of a file written in place before its first byte is written: 0, or
// -1 with errno set, as fallocate(2) keeping the file's size. An empty function gives the
// system's back. Set before any write starts.
void ReserveSpaceBy(std::function<int(int descriptor, std::uint64_t size)> reserve);
