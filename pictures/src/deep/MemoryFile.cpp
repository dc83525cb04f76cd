/*
 * Bytes live in 1 MiB pages, and one position, shared by reads and writes, is split into a page
 * index and an offset within that page. Writing adds pages as needed, reading stops at the size,
 * and handing over empties the pages in order and resets everything for reuse.
 */
#include "deep/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "pictures/Errors.h"

void TMemoryFile::Write(const void* bytes, std::size_t count) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  try {
    while (count > 0) {
      const std::size_t page = std::size_t(position_ / kPageBytes);
      const std::size_t within = std::size_t(position_ % kPageBytes);
      // Pages begin zeroed, so that a gap left by a seek past the end reads as zeros.
      while (pages_.size() <= page) pages_.push_back(std::make_unique<std::uint8_t[]>(kPageBytes));
      // A piece stops at its page's end: 10 bytes at position 1048570 put 6 in page 0 and 4 in
      // page 1.
      const std::size_t piece = std::min(count, kPageBytes - within);
      std::memcpy(pages_[page].get() + within, from, piece);
      from += piece;
      count -= piece;
      position_ += piece;
      // Going back to overwrite earlier bytes must not shrink the file.
      size_ = std::max(size_, position_);
    }
  } catch (const std::bad_alloc&) {
    // Pieces copied before the failure stay, counted in size and position.
    throw EOutOfResources();
  }
}

std::size_t TMemoryFile::Read(void* bytes, std::size_t count) {
  auto* to = static_cast<std::uint8_t*>(bytes);
  std::size_t done = 0;
  // A position at or past the end reads 0 bytes, and the check keeps size_ - position_ from
  // wrapping around.
  while (done < count && position_ < size_) {
    const std::size_t page = std::size_t(position_ / kPageBytes);
    const std::size_t within = std::size_t(position_ % kPageBytes);
    const std::size_t piece = std::size_t(
        std::min<std::uint64_t>({count - done, kPageBytes - within, size_ - position_}));
    std::memcpy(to + done, pages_[page].get() + within, piece);
    done += piece;
    position_ += piece;
  }
  return done;
}

void TMemoryFile::HandOver(const TByteSink& sink) {
  std::uint64_t left = size_;
  for (auto& page : pages_) {
    const std::size_t piece = std::size_t(std::min<std::uint64_t>(left, kPageBytes));
    // The last page is cut to the bytes the file really has.
    if (piece > 0) sink(std::span<const std::uint8_t>(page.get(), piece));
    left -= piece;
    page.reset();
  }
  pages_.clear();
  size_ = 0;
  position_ = 0;
}
