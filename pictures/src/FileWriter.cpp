/*
 * Replaces a file's content in one step: the parts go to a temporary file beside the target, which
 * is flushed, closed and then renamed over it. Until the rename, a failure leaves the old content
 * in place and the temporary file's destructor removes the leftover.
 */
#include "pictures/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "pictures/Errors.h"

namespace {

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

// The file that the new content must replace: a symbolic link's target, else the name itself.
std::string ReplacedPath(const std::string& fileName) {
  struct stat status {};
  // lstat looks at the link itself; stat would follow it and never report a link.
  if (::lstat(fileName.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(fileName.c_str(), resolved) != nullptr) return resolved;
  }
  return fileName;
}

// The mask can only be read by setting it, hence the second call. A mask of 022 gives 0644.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Removes the temporary file unless it was put in place.
class TemporaryFile {
 public:
  TemporaryFile(std::string path, int descriptor)
      : path_(std::move(path)), descriptor_(descriptor) {}
  ~TemporaryFile() {
    Close();
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Descriptor() const { return descriptor_; }
  const std::string& Path() const { return path_; }
  bool Close() {
    if (descriptor_ < 0) return true;
    const bool closed = ::close(descriptor_) == 0;
    // Cleared even when close fails, so the destructor cannot close the same number twice.
    descriptor_ = -1;
    return closed;
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int descriptor_;
  bool kept_ = false;
};

}  // namespace

long SystemWrite(int descriptor, const void* bytes, std::size_t count) {
  return ::write(descriptor, bytes, count);
}

// The write function must behave like ::write: a byte count, or a negative result with errno set.
void ReplaceFileContent(const std::string& fileName,
                        std::initializer_list<std::span<const std::uint8_t>> parts,
                        const TWriteFunction& write) {
  const EFCreateError cannotCreate("Cannot create file " + fileName);
  const std::string target = ReplacedPath(fileName);

  // A file without any write permission is read-only for every user, root included.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                 ::access(target.c_str(), W_OK) != 0)) {
    throw cannotCreate;
  }

  // Sharing the target's folder keeps the rename within one directory. "d/a.jpg" gives
  // "d/.a.jpg.XXXXXX", whose X's mkostemp overwrites in the buffer.
  std::string pattern = FolderOf(target) + "/." + BaseNameOf(target) + ".XXXXXX";
  std::vector<char> patternBytes(pattern.begin(), pattern.end());
  patternBytes.push_back('\0');
  const int descriptor = ::mkostemp(patternBytes.data(), O_CLOEXEC);
  if (descriptor < 0) throw cannotCreate;
  TemporaryFile temporary(patternBytes.data(), descriptor);
  // mkostemp creates the file for its owner alone, so the replaced file's mode is carried over
  // here.
  if (::fchmod(descriptor, exists ? (existing.st_mode & 07777) : NewFileMode()) != 0) {
    throw cannotCreate;
  }

  for (const std::span<const std::uint8_t> part : parts) {
    std::size_t done = 0;
    // A write may be partial: if 4 of 10 bytes are taken, the next call offers the remaining 6.
    // Zero counts as failure, or the loop could spin forever.
    while (done < part.size()) {
      const long written = write(descriptor, part.data() + done, part.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw EWriteError(kStreamWriteError);
      done += static_cast<std::size_t>(written);
    }
  }
  // Flushing comes before the rename, so the target's name never refers to content still
  // unwritten.
  if (::fsync(descriptor) != 0 || !temporary.Close()) throw EWriteError(kStreamWriteError);
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) throw cannotCreate;
  temporary.Keep();
}
