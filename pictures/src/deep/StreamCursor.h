#pragma once

// A read cursor over a stream, for the readers that decode a file as it comes, row by row,
// without holding it whole: the bytes come in blocks, and every read checks the bounds itself,
// failing with EReadError "Stream read error" where the stream ends, so that no reader indexes
// its block by hand (ByteCursor.h is the same over bytes already in memory).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "pictures/Errors.h"
#include "pictures/Stream.h"

class TStreamCursor {
 public:
  explicit TStreamCursor(TStream& stream, std::size_t blockSize = std::size_t{1} << 16)
      : stream_(stream), block_(blockSize) {}

  std::uint8_t u8() {
    if (next_ == end_) Refill();
    return block_[next_++];
  }
  std::uint16_t u16le() {
    const std::uint8_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  // Exactly bytes.size() bytes.
  void Read(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (next_ == end_) Refill();
      const std::size_t count = std::min(bytes.size() - done, end_ - next_);
      std::memcpy(bytes.data() + done, block_.data() + next_, count);
      next_ += count;
      done += count;
    }
  }
  void Skip(std::uint64_t count) {
    const std::uint64_t buffered = end_ - next_;
    if (count <= buffered) {
      next_ += static_cast<std::size_t>(count);
      return;
    }
    if (count - buffered > stream_.Remaining()) throw EReadError(kStreamReadError);
    stream_.Seek(stream_.Position() + (count - buffered));
    next_ = end_ = 0;
  }
  // The bytes still to read, in the block and in the stream beyond it.
  std::uint64_t Remaining() const { return (end_ - next_) + stream_.Remaining(); }

 private:
  void Refill() {
    next_ = 0;
    end_ = stream_.Read(block_.data(), block_.size());
    if (end_ == 0) throw EReadError(kStreamReadError);
  }

  TStream& stream_;
  std::vector<std::uint8_t> block_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};
