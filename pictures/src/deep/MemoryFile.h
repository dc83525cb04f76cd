#pragma once

// A file made in memory for a library that writes at positions of its choosing: OpenEXR goes
// back to fill in its table of chunk offsets, libtiff to point the header at its directory, so
// neither can hand its bytes to a sink as it makes them. The bytes are held in pages (no copy of
// everything written so far each time the file grows) and go to the sink in order once the
// library is done, each page freed once handed over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pictures/ByteSink.h"

class TMemoryFile {
 public:
  // Writes at the position and moves past what it wrote; a position beyond the end leaves
  // zeros between. Fails with EOutOfResources where memory cannot be had.
  void Write(const void* bytes, std::size_t count);
  // Reads up to count bytes at the position and moves past them; returns how many.
  std::size_t Read(void* bytes, std::size_t count);
  void Seek(std::uint64_t position) { position_ = position; }
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return size_; }
  // Hands the whole file to the sink, in order, and leaves this one empty.
  void HandOver(const TByteSink& sink);

 private:
  static constexpr std::size_t kPageBytes = std::size_t{1} << 20;

  std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};
