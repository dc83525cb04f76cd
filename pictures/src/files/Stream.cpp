/*
 * Byte input for the picture readers, from a file, from memory or from a descriptor that is read
 * strictly forward. The stream base class builds its checked reads on the position, size and Read
 * of the derived streams, and holds one note, under a lock, of where the data ended too early. In
 * the file and memory streams Read is ReadAt at the current position followed by an advance, so
 * ReadAt alone moves nothing. The descriptor input cannot go back; bytes it has looked at ahead
 * wait in a buffer that later reads drain first.
 */
#include "pictures/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pictures/Errors.h"

std::uint64_t TStream::Remaining() const {
  // A position at or past the end gives 0; the unsigned subtraction would otherwise wrap to a huge
  // count.
  const std::uint64_t position = Position();
  const std::uint64_t size = Size();
  return position < size ? size - position : 0;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // ReadAll comes here with an empty vector, whose data pointer may be null, when nothing remains.
  if (count == 0) return;
  if (Read(buffer, count) != count) throw EReadError(kStreamReadError);
}

std::vector<std::uint8_t> TStream::ReadAll() {
  const std::uint64_t remaining = Remaining();
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(remaining));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

namespace {

// What a file that is no regular file is, for the reason of the failure.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

void TStream::NoteEarlyEnd(const TEarlyEnd& end) const {
  const std::lock_guard lock(earlyEndLock_);
  // The first note wins; later ones are dropped.
  if (!earlyEnd_) earlyEnd_ = end;
}

std::optional<TEarlyEnd> TStream::EarlyEnd() const {
  const std::lock_guard lock(earlyEndLock_);
  return earlyEnd_;
}

TFileStream::TFileStream(const std::string& fileName) {
  // Opened without blocking, so that a pipe or a device never makes the program wait; only
  // regular files are pictures.
  descriptor_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat status {};
  std::string reason;
  // fstat runs only on an open descriptor, so errno belongs to whichever call failed.
  if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    reason = std::string(KindOfFile(status.st_mode)) + ", not a regular file";
  }
  if (!reason.empty()) {
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    throw EFOpenError("Cannot open file " + fileName, reason);
  }
  ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
  size_ = static_cast<std::uint64_t>(status.st_size);
}

TFileStream::~TFileStream() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  const std::size_t done = ReadAt(position_, buffer, count);
  position_ += done;
  return done;
}

// Loops over short reads, so a result below count means the end of the file. pread takes its own
// offset and position_ stays untouched, which lets several threads read through one stream.
std::size_t TFileStream::ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
  auto* target = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(descriptor_, target + done, count - done, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept first, since building the message may change errno.
      const int error = errno;
      throw EOSError(
          "System Error.  Code: " + std::to_string(error) + ".\r\n" + std::strerror(error), error);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void TFileStream::Seek(std::uint64_t position) {
  position_ = position;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const std::size_t done = ReadAt(position_, buffer, count);
  position_ += done;
  return done;
}

std::size_t TMemoryStream::ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
  // Must precede the subtraction. With 10 bytes held, position 7 and count 5 yield 3 bytes;
  // position 10 yields 0.
  if (position >= bytes_.size()) return 0;
  const auto available = static_cast<std::size_t>(bytes_.size() - position);
  const std::size_t done = std::min(count, available);
  std::memcpy(buffer, bytes_.data() + position, done);
  return done;
}

std::size_t TDescriptorInput::ReadDescriptor(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(descriptor_, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(kStreamReadError, std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::span<const std::uint8_t> TDescriptorInput::Peek(std::size_t count) {
  if (peeked_.size() < count) {
    const std::size_t had = peeked_.size();
    peeked_.resize(count);
    // Shrinks to what really came: with 4 bytes held, a Peek of 10 that gets 3 more leaves 7. The
    // returned span points into peeked_, so a later Read, ReadRest or longer Peek can invalidate
    // it.
    peeked_.resize(had + ReadDescriptor(peeked_.data() + had, count - had));
  }
  return std::span<const std::uint8_t>(peeked_).first(std::min(count, peeked_.size()));
}

std::size_t TDescriptorInput::Read(void* buffer, std::size_t count) {
  auto* target = static_cast<std::uint8_t*>(buffer);
  const std::size_t fromPeeked = std::min(count, peeked_.size());
  if (fromPeeked > 0) {
    std::memcpy(target, peeked_.data(), fromPeeked);
    peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(fromPeeked));
  }
  return fromPeeked + ReadDescriptor(target + fromPeeked, count - fromPeeked);
}

std::vector<std::uint8_t> TDescriptorInput::ReadRest(std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = std::move(peeked_);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    peeked_.clear();
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (;;) {
      // Checked before each further piece, so an endless input stops at most one piece beyond the
      // limit.
      if (bytes.size() > limit) throw EOutOfResources();
      const std::size_t had = bytes.size();
      bytes.resize(had + kPiece);
      const std::size_t got = ReadDescriptor(bytes.data() + had, kPiece);
      bytes.resize(had + got);
      // ReadDescriptor returns less than asked only at the end of the input.
      if (got < kPiece) break;
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfResources();
  }
  // Catches a last, partial piece that crossed the limit after the check in the loop; exactly
  // limit bytes are accepted.
  if (bytes.size() > limit) throw EOutOfResources();
  bytes.shrink_to_fit();
  return bytes;
}
