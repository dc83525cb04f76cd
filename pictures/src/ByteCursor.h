#pragma once

// A read cursor over bytes of a file that are already in memory. Every read checks the bounds
// itself and fails with EReadError "Stream read error" when the bytes run out, so that no
// reader indexes a buffer by hand.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pictures/Errors.h"

class TByteCursor {
 public:
  explicit TByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8() { return *Take(1); }
  std::uint16_t u16le() {
    const std::uint8_t* bytes = Take(2);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }
  std::uint32_t u32le() {
    const std::uint8_t* bytes = Take(4);
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
  void skip(std::size_t count) { Take(count); }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  const std::uint8_t* Take(std::size_t count) {
    if (count > remaining()) throw EReadError(kStreamReadError);
    const std::uint8_t* taken = bytes_.data() + position_;
    position_ += count;
    return taken;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};
