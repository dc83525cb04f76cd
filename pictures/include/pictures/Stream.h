#pragma once

// Byte streams that the picture readers read from: a file opened read-only, or bytes in memory.
// Besides reading on from its position, a stream can be read at any position without moving
// it, from several threads at once: a reader that decodes a picture twice over (the JPEG row
// reader's two decompressors) reads the one opened file twice, never a second file of the same
// name.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Where a file ended before its picture did, as the reader that met the end tells it. The
// picture is read all the same, as the window program reads it (a BMP file's missing bytes as
// 0, a JPEG file's missing coded data as the library fills it in); the converter says so.
struct TEarlyEnd {
  // The bytes of the file from where the picture starts.
  std::uint64_t bytesThere = 0;
  // The bytes the picture takes by its headers; 0 where the format does not say (JPEG).
  std::uint64_t bytesNeeded = 0;
  // JPEG: the scan (from 1) whose coded data the end cut, and the rows of MCUs it had read of
  // all the picture's.
  int scan = 0;
  int mcuRowsRead = 0;
  int mcuRows = 0;
};

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (fewer only at the end of the data).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Reads up to count bytes at position, leaving the stream's position alone; returns how many
  // were read (fewer only at the end of the data). Safe from several threads at once.
  virtual std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count) const = 0;
  virtual std::uint64_t Size() const = 0;
  virtual std::uint64_t Position() const = 0;
  // Moves to an absolute position; a position past the end leaves nothing to read.
  virtual void Seek(std::uint64_t position) = 0;

  std::uint64_t Remaining() const;
  // Reads exactly count bytes or fails with EReadError "Stream read error".
  void ReadBuffer(void* buffer, std::size_t count);
  // The rest of the stream, from the current position.
  std::vector<std::uint8_t> ReadAll();

  // A reader that meets the end of the data before the end of the picture notes it here; the
  // first note is kept. Safe from several threads at once.
  void NoteEarlyEnd(const TEarlyEnd& end) const;
  std::optional<TEarlyEnd> EarlyEnd() const;

 private:
  mutable std::mutex earlyEndLock_;
  mutable std::optional<TEarlyEnd> earlyEnd_;
};

// A regular file opened for reading only. A file that does not exist, that cannot be opened,
// or that is no regular file (a folder, a pipe, a device) fails with EFOpenError
// "Cannot open file <name>", the name exactly as given, and the reason as its detail (the
// system's words, or what the file is instead of a regular one).
class TFileStream : public TStream {
 public:
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count) const override;
  std::uint64_t Size() const override { return size_; }
  std::uint64_t Position() const override { return position_; }
  void Seek(std::uint64_t position) override;

 private:
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// A descriptor read in order from where it stands, which need not seek: standard input, a pipe.
// Its first bytes can be looked at before they are read.
class TDescriptorInput {
 public:
  // The descriptor stays open: it is not this object's.
  explicit TDescriptorInput(int descriptor) : descriptor_(descriptor) {}
  TDescriptorInput(const TDescriptorInput&) = delete;
  TDescriptorInput& operator=(const TDescriptorInput&) = delete;

  // The first `count` bytes still to be read (fewer where the input ends sooner), kept for Read.
  std::span<const std::uint8_t> Peek(std::size_t count);
  // Reads up to count bytes, fewer only at the end of the input. A failing read fails with
  // EReadError "Stream read error", the system's reason as its detail.
  std::size_t Read(void* buffer, std::size_t count);
  // Everything still to be read; more than `limit` bytes fail with EOutOfResources.
  std::vector<std::uint8_t> ReadRest(std::uint64_t limit);

 private:
  std::size_t ReadDescriptor(std::uint8_t* buffer, std::size_t count);

  int descriptor_;
  // Bytes looked at and not yet read.
  std::vector<std::uint8_t> peeked_;
};

// Bytes in memory, not owned: they must outlive the stream.
class TMemoryStream : public TStream {
 public:
  explicit TMemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count) const override;
  std::uint64_t Size() const override { return bytes_.size(); }
  std::uint64_t Position() const override { return position_; }
  void Seek(std::uint64_t position) override { position_ = position; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Bytes in memory that the stream holds, such as a picture read from standard input. The bytes
// come first among the bases, so that they are there before the stream that reads them.
struct THeldBytes {
  std::vector<std::uint8_t> bytes;
};

class THeldBytesStream : private THeldBytes, public TMemoryStream {
 public:
  explicit THeldBytesStream(std::vector<std::uint8_t> held)
      : THeldBytes{std::move(held)}, TMemoryStream(THeldBytes::bytes) {}
};
