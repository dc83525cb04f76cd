#pragma once

// Byte streams that the picture readers read from: a file opened read-only, or bytes in memory.
// Besides reading on from its position, a stream can be read at any position without moving
// it, from several threads at once: a reader that decodes a picture twice over (the JPEG row
// reader's two decompressors) reads the one opened file twice, never a second file of the same
// name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
