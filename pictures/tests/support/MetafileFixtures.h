#pragma once

// Small writers of icon files and metafiles for tests and fuzz seeds: an icon header with one
// directory entry, an enhanced metafile with a rectangle, a Windows metafile and its placeable
// header, each with the fields that the readers look at open to change.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace metafile_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void PutU32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void PutI32(Bytes& bytes, std::int32_t value) {
  PutU32(bytes, static_cast<std::uint32_t>(value));
}
inline void SetU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t index = 0; index < 4; ++index) {
    bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
}

// An icon file: its header, one directory entry and a few bytes standing for the image.
inline Bytes IconFile(std::uint16_t type) {
  Bytes bytes;
  PutU16(bytes, 0);
  PutU16(bytes, type);
  PutU16(bytes, 1);
  const std::uint8_t entry[16] = {32, 32, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 22, 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(entry), std::end(entry));
  PutU32(bytes, 0xDEADBEEF);
  return bytes;
}

struct EnhancedFields {
  std::int32_t frame[4] = {0, 0, 21000, 29700};  // left, top, right, bottom in 0.01 mm
  std::int32_t devicePixels[2] = {1920, 1080};
  std::int32_t deviceMillimetres[2] = {508, 286};
};

// An enhanced metafile: the 108-byte header record, a rectangle record and the end record.
inline Bytes EnhancedMetafile(const EnhancedFields& fields = {}) {
  Bytes bytes;
  PutU32(bytes, 1);    // EMR_HEADER
  PutU32(bytes, 108);  // record size
  for (std::int32_t bound : {0, 0, 99, 49}) PutI32(bytes, bound);
  for (std::int32_t side : fields.frame) PutI32(bytes, side);
  PutU32(bytes, 0x464D4520);  // " EMF"
  PutU32(bytes, 0x10000);     // version
  PutU32(bytes, 0);           // total size, set below
  PutU32(bytes, 3);           // records
  PutU16(bytes, 1);           // handles
  PutU16(bytes, 0);
  PutU32(bytes, 0);  // description length
  PutU32(bytes, 0);  // description offset
  PutU32(bytes, 0);  // palette entries
  for (std::int32_t pixels : fields.devicePixels) PutI32(bytes, pixels);
  for (std::int32_t millimetres : fields.deviceMillimetres) PutI32(bytes, millimetres);
  PutU32(bytes, 0);  // pixel format size
  PutU32(bytes, 0);  // pixel format offset
  PutU32(bytes, 0);  // OpenGL
  for (std::int32_t millimetres : fields.deviceMillimetres) PutI32(bytes, millimetres * 1000);
  PutU32(bytes, 43);  // EMR_RECTANGLE
  PutU32(bytes, 24);
  for (std::int32_t side : {10, 10, 80, 40}) PutI32(bytes, side);
  PutU32(bytes, 14);  // EMR_EOF
  PutU32(bytes, 20);
  PutU32(bytes, 0);
  PutU32(bytes, 16);
  PutU32(bytes, 20);
  SetU32(bytes, 48, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// A Windows metafile without placeable header: its 18-byte header, a window origin and
// extent, a rectangle and the end record.
inline Bytes StandardMetafile() {
  Bytes records;
  auto record = [&records](std::uint16_t function, std::initializer_list<std::int16_t> words) {
    PutU32(records, static_cast<std::uint32_t>(3 + words.size()));
    PutU16(records, function);
    for (std::int16_t word : words) PutU16(records, static_cast<std::uint16_t>(word));
  };
  record(0x020B, {0, 0});                // SetWindowOrg(y, x)
  record(0x020C, {500, 1000});           // SetWindowExt(y, x)
  record(0x041B, {400, 900, 100, 100});  // Rectangle(bottom, right, top, left)
  record(0x0000, {});                    // end of file
  Bytes bytes;
  PutU16(bytes, 1);  // in memory
  PutU16(bytes, 9);  // header size in words
  PutU16(bytes, 0x0300);
  PutU32(bytes, static_cast<std::uint32_t>((18 + records.size()) / 2));
  PutU16(bytes, 0);  // objects
  PutU32(bytes, 7);  // largest record in words
  PutU16(bytes, 0);
  bytes.insert(bytes.end(), records.begin(), records.end());
  return bytes;
}

struct PlaceableFields {
  std::int16_t box[4] = {0, 0, 1000, 500};  // left, top, right, bottom
  std::uint16_t unitsPerInch = 1440;
  std::uint16_t checksumChange = 0;  // xor-ed into the right checksum
};

// A placeable Windows metafile: the 22-byte placeable header, then the metafile.
inline Bytes PlaceableMetafile(const PlaceableFields& fields = {},
                               const Bytes& metafile = StandardMetafile()) {
  Bytes bytes;
  PutU32(bytes, 0x9AC6CDD7);
  PutU16(bytes, 0);
  for (std::int16_t side : fields.box) PutU16(bytes, static_cast<std::uint16_t>(side));
  PutU16(bytes, fields.unitsPerInch);
  PutU32(bytes, 0);
  std::uint16_t checksum = 0;
  for (std::size_t offset = 0; offset < 20; offset += 2) {
    checksum ^= static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }
  PutU16(bytes, checksum ^ fields.checksumChange);
  bytes.insert(bytes.end(), metafile.begin(), metafile.end());
  return bytes;
}

}  // namespace metafile_fixtures
