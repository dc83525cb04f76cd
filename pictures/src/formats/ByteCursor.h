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
  std::uint16_t u16le() { return u16leAt(Advance(2)); }
  std::uint32_t u32le() { return u32leAt(Advance(4)); }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }

  // Values at a fixed offset from the start, for headers whose fields stand at known places;
  // the cursor's position stays where it is.
  std::uint16_t u16leAt(std::size_t offset) const {
    const std::uint8_t* bytes = At(offset, 2);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }
  std::int16_t i16leAt(std::size_t offset) const {
    return static_cast<std::int16_t>(u16leAt(offset));
  }
  std::uint32_t u32leAt(std::size_t offset) const {
    const std::uint8_t* bytes = At(offset, 4);
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  }
  std::int32_t i32leAt(std::size_t offset) const {
    return static_cast<std::int32_t>(u32leAt(offset));
  }
  void skip(std::size_t count) { Take(count); }
  std::size_t Remaining() const { return bytes_.size() - position_; }

 private:
  const std::uint8_t* At(std::size_t offset, std::size_t count) const {
    if (offset > bytes_.size() || bytes_.size() - offset < count) {
      throw EReadError(kStreamReadError);
    }
    return bytes_.data() + offset;
  }
  const std::uint8_t* Take(std::size_t count) { return At(Advance(count), count); }
  // The position before moving on by count bytes, which must be there.
  std::size_t Advance(std::size_t count) {
    At(position_, count);
    const std::size_t taken = position_;
    position_ += count;
    return taken;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};
