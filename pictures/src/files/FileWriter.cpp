#include "pictures/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "files/FileWriterSeams.h"
#include "pictures/EndingSignals.h"
#include "pictures/Errors.h"

namespace {

// Large files reach the system in pieces, so that no single call holds the process for long.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

std::atomic<bool> unnamedTemporaryFiles{true};

// ---- Names ----------------------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that receives the content: the end of a chain of symbolic links, which need not
// exist yet, else the name itself; `exists` and `status` tell whether it exists and what it is.
// False for a chain that does not end.
bool FileNamedBy(const std::string& fileName, std::string& target, bool& exists,
                 struct stat& status) {
  std::string path = fileName;
  for (int link = 0; link < 40; ++link) {
    exists = ::lstat(path.c_str(), &status) == 0;
    if (!exists || !S_ISLNK(status.st_mode)) {
      target = path;
      return true;
    }
    std::vector<char> content(PATH_MAX);
    const long length = ::readlink(path.c_str(), content.data(), content.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= content.size()) return false;
    const std::string named(content.data(), static_cast<std::size_t>(length));
    path = named.front() == '/' ? named : FolderOf(path) + "/" + named;
  }
  return false;
}

// A fresh name beside `baseName` in `folder`, hidden, no longer than the folder's file
// system takes: the base name is cut (at a character's start) where it would grow too long.
std::string TemporaryNameBeside(const std::string& folder, const std::string& baseName) {
  constexpr std::size_t kSuffix = 7;  // "." and six random characters
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  std::size_t kept = std::min(baseName.size(), longest - 1 - kSuffix);
  while (kept > 0 && kept < baseName.size() &&
         (static_cast<unsigned char>(baseName[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  static constexpr char kCharacters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
  std::string name = folder + "/." + baseName.substr(0, kept) + ".";
  for (std::size_t index = 1; index < kSuffix; ++index) name += kCharacters[pick(generator)];
  return name;
}

// ---- Writing --------------------------------------------------------------------------------

using Parts = std::span<const std::span<const std::uint8_t>>;

// The content of a file just written.
std::vector<std::uint8_t> ContentOf(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw EWriteError(kStreamWriteError);
  std::vector<std::uint8_t> content;
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const long got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(descriptor);
      throw EWriteError(kStreamWriteError);
    }
    if (got == 0) break;
    content.insert(content.end(), buffer.begin(), buffer.begin() + got);
  }
  ::close(descriptor);
  return content;
}

// A file that is flushed once written whole has its bytes sent to the disk as they are
// written, a stretch at a time, so that the flush at the end waits only for the last of them
// (and the disk works while the content is still being made).
class TEarlyWriteback {
 public:
  static constexpr std::size_t kStretch = std::size_t{8} << 20;

  explicit TEarlyWriteback(int descriptor) : descriptor_(descriptor) {}

  // Writes the bytes, in stretches.
  void Write(std::span<const std::uint8_t> bytes, const TWriteFunction& write) {
    for (std::size_t done = 0; done < bytes.size(); done += kStretch) {
      const std::span<const std::uint8_t> stretch =
          bytes.subspan(done, std::min(kStretch, bytes.size() - done));
      WriteToDescriptor(descriptor_, stretch, write);
      Written(stretch.size());
    }
  }

 private:
  void Written(std::size_t bytes) {
    written_ += bytes;
    if (written_ - started_ < kStretch) return;
    // Only a start: the system writes the stretch on its own while this goes on. A file
    // system that cannot is flushed at the end all the same.
    [[maybe_unused]] const int ignored =
        ::sync_file_range(descriptor_, static_cast<off_t>(started_),
                          static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }

  int descriptor_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // the bytes before it are on their way to the disk
};

// Writes the parts and flushes them to the disk.
void WriteAndFlush(int descriptor, Parts parts, const TWriteFunction& write) {
  TEarlyWriteback writeback(descriptor);
  for (const std::span<const std::uint8_t> part : parts) writeback.Write(part, write);
  if (::fsync(descriptor) != 0) throw EWriteError(kStreamWriteError);
}

// How the space of a file written in place is reserved; the system's fallocate by default.
std::function<int(int, std::uint64_t)> reserveSpace;

// Reserves the disk space of `size` bytes from the file's start without changing its size or
// content: 0, or the error. A file system that cannot reserve is written without.
int ReserveSpace(int descriptor, std::uint64_t size) {
  if (size == 0) return 0;
  const int result =
      reserveSpace ? reserveSpace(descriptor, size)
                   : ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

// The road where the folder will not let the file be replaced, or where replacing would split
// a file of several names: the file itself is written over. The space of the new content is
// reserved first, so that a disk without room for it fails the write before the earlier
// content is touched; from the first byte on that content is gone, and a write that fails
// leaves the file with what was written.
void WriteInPlace(const std::string& target, Parts parts, const TWriteFunction& write,
                  const EFCreateError& cannotCreate) {
  const TEndWaits guard;
  const int descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) throw cannotCreate;
  std::uint64_t size = 0;
  for (const std::span<const std::uint8_t> part : parts) size += part.size();
  bool started = false;
  try {
    if (ReserveSpace(descriptor, size) != 0) throw EWriteError(kStreamWriteError);
    started = true;
    for (const std::span<const std::uint8_t> part : parts)
      WriteToDescriptor(descriptor, part, write);
    if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0 || ::fsync(descriptor) != 0) {
      throw EWriteError(kStreamWriteError);
    }
  } catch (...) {
    // What was written stays, without the earlier content after it.
    const off_t end = ::lseek(descriptor, 0, SEEK_CUR);
    if (started && end >= 0) {
      [[maybe_unused]] const int ignored = ::ftruncate(descriptor, end);
    }
    ::close(descriptor);
    throw;
  }
  if (::close(descriptor) != 0) throw EWriteError(kStreamWriteError);
}

bool PermissionDenied(int error) {
  return error == EACCES || error == EPERM;
}

// Errors of an O_TMPFILE open on a file system or kernel without it.
bool Unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

constexpr int kTries = 100;

// The file that takes the new content until it replaces the target. Where the file system
// has them it is an unnamed file, which nothing can leave behind, and gets a name only for the
// moment of the rename; elsewhere it has a name from the start, which an ending signal
// removes. Removed unless kept.
class TTemporaryFile {
 public:
  enum class Outcome { Created, Denied, Failed };

  TTemporaryFile() = default;
  ~TTemporaryFile() {
    Close();
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  Outcome Create(const std::string& folder, const std::string& baseName, mode_t mode) {
    folder_ = folder;
    baseName_ = baseName;
    if (unnamedTemporaryFiles.load()) {
      descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      // The name is given through /proc, which must be there and ours.
      if (descriptor_ >= 0 && ::access(SelfLink().c_str(), F_OK) == 0) return Outcome::Created;
      if (descriptor_ < 0 && !Unsupported(errno)) return Refusal(errno);
      Close();
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
      Register();
      descriptor_ = ::open(candidate_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (descriptor_ >= 0) {
        path_ = candidate_;
        return Outcome::Created;
      }
      if (errno != EEXIST) return Refusal(errno);
    }
    return Outcome::Failed;
  }

  int Descriptor() const { return descriptor_; }

  // Gives an unnamed file its temporary name, then closes it.
  bool NameAndClose() {
    for (int attempt = 0; attempt < kTries && path_.empty(); ++attempt) {
      Register();
      if (::linkat(AT_FDCWD, SelfLink().c_str(), AT_FDCWD, candidate_.c_str(), AT_SYMLINK_FOLLOW) ==
          0) {
        path_ = candidate_;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    return !path_.empty() && Close();
  }

  // 0, or the error of the rename; a file that did not replace the target is removed with
  // this object.
  int Replace(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) == 0) {
      kept_ = true;
      return 0;
    }
    return errno;
  }

  const std::string& Path() const { return path_; }

  // Removes the named file now, not with this object.
  void Remove() {
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
    path_.clear();
    registered_.reset();
  }

 private:
  std::string SelfLink() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

  // A fresh name to try, which an ending signal removes from now on.
  void Register() {
    registered_.reset();
    candidate_ = TemporaryNameBeside(folder_, baseName_);
    registered_.emplace(candidate_);
  }

  Outcome Refusal(int error) {
    registered_.reset();
    return PermissionDenied(error) ? Outcome::Denied : Outcome::Failed;
  }

  bool Close() {
    if (descriptor_ < 0) return true;
    const bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
    return closed;
  }

  int descriptor_ = -1;
  std::string folder_;
  std::string baseName_;
  std::string candidate_;  // the name being tried
  std::string path_;       // the file's name, once it has one
  std::optional<TRemovedIfEnded> registered_;
  bool kept_ = false;
};

}  // namespace

void UseUnnamedTemporaryFiles(bool use) {
  unnamedTemporaryFiles.store(use);
}

void ReserveSpaceBy(std::function<int(int descriptor, std::uint64_t size)> reserve) {
  reserveSpace = std::move(reserve);
}

long SystemWrite(int descriptor, const void* bytes, std::size_t count) {
  return ::write(descriptor, bytes, count);
}

void WriteToDescriptor(int descriptor, std::span<const std::uint8_t> bytes,
                       const TWriteFunction& write) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min(kPieceSize, bytes.size() - done);
    const long written = write(descriptor, bytes.data() + done, piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw EWriteError(kStreamWriteError, written < 0 ? std::strerror(errno) : std::string());
    }
    done += static_cast<std::size_t>(written);
  }
}

void ReplaceFileContent(const std::string& fileName,
                        std::initializer_list<std::span<const std::uint8_t>> parts,
                        const TWriteFunction& write) {
  ReplaceFileContent(fileName, Parts(parts.begin(), parts.size()), write);
}

namespace {

// The content written into the temporary file and flushed, or written in place: `written`
// is the temporary file that holds it whole where it did not replace the target, or null. It
// is removed before the target is written, so that its space is free for the content.
using TWriteTemporary = std::function<void(int descriptor)>;
using TWriteInPlace =
    std::function<void(const std::string& target, const EFCreateError&, TTemporaryFile* written)>;

void Replace(const std::string& fileName, const TWriteTemporary& writeTemporary,
             const TWriteInPlace& writeInPlace) {
  const EFCreateError cannotCreate("Cannot create file " + fileName);
  std::string target;
  bool exists = false;
  struct stat existing {};
  if (!FileNamedBy(fileName, target, exists, existing)) throw cannotCreate;

  // A file without any write permission is read-only for every user, root included.
  if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                 ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
    throw cannotCreate;
  }

  const TEndingSignalWatch watch;
  if (exists && existing.st_nlink > 1) return writeInPlace(target, cannotCreate, nullptr);

  // A new file gets the mode that the umask (or the folder's default ACL) leaves; an existing
  // one keeps its mode, and its owner where we may give it.
  TTemporaryFile temporary;
  switch (temporary.Create(FolderOf(target), BaseNameOf(target), exists ? 0600 : 0666)) {
    case TTemporaryFile::Outcome::Created:
      break;
    case TTemporaryFile::Outcome::Denied:
      if (exists) return writeInPlace(target, cannotCreate, nullptr);
      throw cannotCreate;
    case TTemporaryFile::Outcome::Failed:
      throw cannotCreate;
  }
  if (exists) {
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored =
          ::fchown(temporary.Descriptor(), existing.st_uid, existing.st_gid);
    }
    if (::fchmod(temporary.Descriptor(), existing.st_mode & 07777) != 0) throw cannotCreate;
  }

  writeTemporary(temporary.Descriptor());
  if (!temporary.NameAndClose()) throw cannotCreate;
  const int error = temporary.Replace(target);
  if (error == 0) return;
  if (PermissionDenied(error) && exists) {
    return writeInPlace(target, cannotCreate, &temporary);
  }
  throw cannotCreate;
}

}  // namespace

void ReplaceFileContent(const std::string& fileName, Parts parts, const TWriteFunction& write) {
  Replace(
      fileName, [&](int descriptor) { WriteAndFlush(descriptor, parts, write); },
      [&](const std::string& target, const EFCreateError& cannotCreate, TTemporaryFile* written) {
        if (written != nullptr) written->Remove();
        WriteInPlace(target, parts, write, cannotCreate);
      });
}

void ReplaceFileContentAsMade(const std::string& fileName, const TFileMaker& make,
                              const TWriteFunction& write) {
  Replace(
      fileName,
      [&](int descriptor) {
        TEarlyWriteback writeback(descriptor);
        make([&](std::span<const std::uint8_t> bytes) { writeback.Write(bytes, write); });
        if (::fsync(descriptor) != 0) throw EWriteError(kStreamWriteError);
      },
      [&](const std::string& target, const EFCreateError& cannotCreate, TTemporaryFile* written) {
        // Made once only: the maker may have let go of what it made the content of.
        std::vector<std::vector<std::uint8_t>> made;
        if (written != nullptr) {
          made.push_back(ContentOf(written->Path()));
          written->Remove();
        } else {
          make([&](std::span<const std::uint8_t> bytes) {
            made.emplace_back(bytes.begin(), bytes.end());
          });
        }
        const std::vector<std::span<const std::uint8_t>> parts(made.begin(), made.end());
        WriteInPlace(target, parts, write, cannotCreate);
      });
}
