#pragma once

// Turning metafiles into SVG documents for the display, through libemf2svg and libwmf.
// Internal to the pictures library; kept apart so that a fuzzer can drive the converters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The placeable Windows metafile header: key, handle, bounding box (four 16-bit signed values:
// left, top, right, bottom), units per inch, reserved, checksum over the ten words before it.
inline constexpr std::size_t kPlaceableHeaderSize = 22;
inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
inline constexpr std::size_t kBoundingBoxOffset = 6;
inline constexpr std::size_t kUnitsPerInchOffset = 14;
inline constexpr std::size_t kChecksumOffset = 20;
// What units per inch of 0 stand for.
inline constexpr std::uint16_t kDefaultUnitsPerInch = 96;

// The checksum of a placeable metafile header: the exclusive-or of its first ten 16-bit words.
// The header must be there (22 bytes).
std::uint16_t PlaceableChecksum(std::span<const std::uint8_t> placeableHeader);

// An enhanced metafile (its declared total size, header first) as an SVG document of the given
// size in pixels; nothing when the converter fails.
std::optional<std::string> EnhancedMetafileToSvg(std::span<const std::uint8_t> metafile, int width,
                                                 int height);

// A placeable Windows metafile (the 22-byte placeable header, then the metafile) as an SVG
// document of the given size in pixels; nothing when the converter fails. Units per inch 0
// are read as 96.
std::optional<std::string> WindowsMetafileToSvg(std::span<const std::uint8_t> placeableMetafile,
                                                int width, int height);

// Runs convert in a child process and gives its result. A child that crashes, fails, or takes
// longer than the timeout gives nothing (a late one is killed); it may take 1 GiB of memory
// beyond what the process held, and an allocation past that fails in the child. The child's
// standard output and error go nowhere.
std::optional<std::string> ConvertInChildProcess(
    const std::function<std::optional<std::string>()>& convert,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));
