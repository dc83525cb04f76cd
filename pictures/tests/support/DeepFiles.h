#pragma once

// Deep pictures written into bytes and read from them through their format's entry in the
// table (DeepFormats.h), for the formats' tests, the regression files and the fuzz seeds.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/DeepFormats.h"
#include "pictures/DeepPicture.h"
#include "pictures/Errors.h"
#include "pictures/Stream.h"

// The table's entry of the format named so; fails the calling test where there is none.
inline const TDeepFormat& DeepFormatFor(std::string_view name) {
  const TDeepFormat* format = DeepFormatNamed(name);
  if (format == nullptr)
    throw std::logic_error("no " + std::string(name) + " among the deep formats");
  return *format;
}

inline std::vector<std::uint8_t> WriteDeep(const TDeepFormat& format, const TDeepPicture& picture,
                                           const TDeepWriteOptions& options = {}) {
  std::vector<std::uint8_t> bytes;
  format.write(picture, options, [&](std::span<const std::uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  return bytes;
}

inline TDeepPicture ReadDeep(const TDeepFormat& format, std::span<const std::uint8_t> bytes) {
  TMemoryStream stream(bytes);
  return format.read(stream);
}

// The message of the failure that reading the bytes gives, or "read" where they read. A
// failure of another kind than its message's ("<Format> error: ..." EInvalidGraphic, "Stream
// read error" EReadError, "Out of system resources" EOutOfResources) is told as such.
inline std::string DeepReadFailure(const TDeepFormat& format, std::span<const std::uint8_t> bytes) {
  try {
    ReadDeep(format, bytes);
    return "read";
  } catch (const Exception& failure) {
    const std::string& message = failure.Message();
    const bool kindFits = message == kStreamReadError
                              ? dynamic_cast<const EReadError*>(&failure) != nullptr
                          : message == "Out of system resources"
                              ? dynamic_cast<const EOutOfResources*>(&failure) != nullptr
                              : message.find(" error: ") != std::string::npos &&
                                    dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr;
    return kindFits ? message : "a failure of another kind: " + message;
  }
}
