#include "pictures/FileWriter.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "files/FileWriterSeams.h"
#include "pictures/Errors.h"

namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::uint8_t> Content(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<std::uint8_t>((index * 7 + seed) % 251);
  }
  return bytes;
}

void Write(const std::string& fileName, const std::vector<std::uint8_t>& bytes,
           const TWriteFunction& write = SystemWrite) {
  ReplaceFileContent(fileName, {std::span<const std::uint8_t>(bytes)}, write);
}

struct stat StatusOf(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

std::vector<std::string> SortedEntries(const TempFolder& folder) {
  std::vector<std::string> names = folder.Entries();
  std::sort(names.begin(), names.end());
  return names;
}

// Root passes every permission check of a folder, so where a test is about what a folder
// forbids, the child gives up root and runs as the user nobody.
bool BecomeOrdinaryUser() {
  if (::geteuid() != 0) return true;
  // A process that changed its user is not dumpable, and its /proc/self/fd is root's; an
  // ordinary user's process is, so that is made true again.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
         ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Runs `body` in a child process, as the user nobody where asked, and returns what it reports.
std::string InChild(const std::function<std::string()>& body, bool asOrdinaryUser) {
  return InChildProcess([&] {
    if (asOrdinaryUser && !BecomeOrdinaryUser())
      return std::string("cannot become an ordinary user");
    return body();
  });
}

// A write that sends the process `signal` once the first piece is on its way.
TWriteFunction SignallingWrite(int signal) {
  return [signal, sent = false](int descriptor, const void* bytes, std::size_t count) mutable {
    const long written = SystemWrite(descriptor, bytes, count);
    if (!sent) {
      sent = true;
      ::kill(::getpid(), signal);
    }
    return written;
  };
}

struct InterruptionRow {
  const char* name;
  int signal;
  bool unnamedTemporaryFiles;
};

void PrintTo(const InterruptionRow& row, std::ostream* out) {
  *out << row.name;
}

class InterruptedWriteTest : public testing::TestWithParam<InterruptionRow> {};

// The process ends in the middle of writing a file of several pieces: the earlier file stands
// as it was and nothing else is left in the folder.
TEST_P(InterruptedWriteTest, LeavesOnlyTheEarlierFile) {
  const InterruptionRow& row = GetParam();
  TempFolder folder;
  const std::vector<std::uint8_t> old = Content(1000, 1);
  WriteFileBytes(folder.Path() / "sphere.bmp", old);
  const std::vector<std::uint8_t> large = Content(3 << 20, 2);

  const std::string report = InChild(
      [&] {
        UseUnnamedTemporaryFiles(row.unnamedTemporaryFiles);
        Write("sphere.bmp", large, SignallingWrite(row.signal));
        return std::string("the write went on to its end");
      },
      false);
  EXPECT_EQ(report, "ended by signal " + std::to_string(row.signal));
  EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{"sphere.bmp"});
  EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.bmp"), old);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest,
                         testing::Values(InterruptionRow{"UnnamedInterrupt", SIGINT, true},
                                         InterruptionRow{"UnnamedTerminate", SIGTERM, true},
                                         InterruptionRow{"UnnamedKill", SIGKILL, true},
                                         InterruptionRow{"NamedInterrupt", SIGINT, false},
                                         InterruptionRow{"NamedTerminate", SIGTERM, false},
                                         InterruptionRow{"NamedHangUp", SIGHUP, false}),
                         [](const testing::TestParamInfo<InterruptionRow>& info) {
                           return info.param.name;
                         });

// More writes at once than any fixed table would hold, each with a named temporary file: a
// hang-up while all are under way leaves none of their temporary files.
TEST(FileWriterTest, HangUpDuringManyWritesAtOnceLeavesNoTemporaryFile) {
  constexpr int kWrites = 300;
  TempFolder folder;
  const std::string report = InChild(
      [] {
        UseUnnamedTemporaryFiles(false);
        std::atomic<int> underWay{0};
        // Each write's first piece waits for all the others to be under way; the last to
        // arrive hangs the process up.
        const TWriteFunction write = [&](int descriptor, const void* bytes, std::size_t count) {
          const long written = SystemWrite(descriptor, bytes, count);
          if (underWay.fetch_add(1) + 1 == kWrites) ::kill(::getpid(), SIGHUP);
          for (;;) ::pause();
          return written;
        };
        std::vector<std::thread> writers;
        for (int index = 0; index < kWrites; ++index) {
          writers.emplace_back([index, &write] {
            Write("sphere" + std::to_string(index) + ".bmp", Content(100, 5), write);
          });
        }
        for (std::thread& writer : writers) writer.join();
        return std::string("the writes went on to their end");
      },
      false);
  EXPECT_EQ(report, "ended by signal " + std::to_string(SIGHUP));
  EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{});
}

// What a program that handles or ignores the signal itself sees: its choice stands during the
// write and after it, and the write goes on to its end.
TEST(FileWriterTest, SignalHandlingOfTheProgramStands) {
  struct Row {
    const char* name;
    bool unnamedTemporaryFiles;
    bool ownHandler;
  };
  const Row rows[] = {{"own handler, unnamed", true, true},
                      {"own handler, named", false, true},
                      {"ignored, named", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const std::vector<std::uint8_t> large = Content(3 << 20, 3);
    const std::string report = InChild(
        [&]() -> std::string {
          static std::atomic<int> handled{0};
          const auto handler = +[](int) { handled.fetch_add(1); };
          std::signal(SIGINT, row.ownHandler ? handler : SIG_IGN);
          UseUnnamedTemporaryFiles(row.unnamedTemporaryFiles);
          Write("sphere.bmp", large, SignallingWrite(SIGINT));
          struct sigaction now {};
          ::sigaction(SIGINT, nullptr, &now);
          if (now.sa_handler != (row.ownHandler ? handler : SIG_IGN)) return "handler changed";
          if (row.ownHandler && handled.load() != 1) return "handler not called";
          return "";
        },
        false);
    EXPECT_EQ(report, "");
    EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{"sphere.bmp"});
    EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.bmp"), large);
  }
}

TEST(FileWriterTest, DefaultHandlingIsRestoredAfterTheWrite) {
  TempFolder folder;
  const std::string report = InChild(
      [] {
        UseUnnamedTemporaryFiles(false);
        Write("sphere.bmp", Content(100, 4));
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
          struct sigaction now {};
          ::sigaction(signal, nullptr, &now);
          if (now.sa_handler != SIG_DFL) return "signal " + std::to_string(signal) + " kept";
        }
        return std::string();
      },
      false);
  EXPECT_EQ(report, "");
}

// Every name that the file system takes can be written, also where a temporary name beside
// it would be too long.
TEST(FileWriterTest, NamesUpToTheLongestTheFileSystemTakes) {
  TempFolder folder;
  const long longest = ::pathconf(folder.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GE(longest, 255);
  for (long length = 248; length <= longest; ++length) {
    SCOPED_TRACE(length);
    const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".bmp";
    const std::vector<std::uint8_t> bytes = Content(5000, static_cast<unsigned>(length));
    Write(name, bytes);
    Write(name, bytes);  // once more over the file of that name
    EXPECT_EQ(ReadFileBytes(folder.Path() / name), bytes);
    EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{name});
    std::filesystem::remove(folder.Path() / name);
  }
}

// A file that can be written is written even where the folder forbids replacing it; it keeps
// its identity (inode, owner, mode) and nothing else is left in the folder.
TEST(FileWriterTest, WritableFileInAFolderThatForbidsReplacingIt) {
  struct Row {
    const char* name;
    mode_t folderMode;
  };
  // A sticky folder forbids replacing another user's file; that needs a second user, so it
  // runs where the tests run as root.
  std::vector<Row> rows = {{"read-only folder", 0555}};
  if (::geteuid() == 0) rows.push_back({"sticky shared folder, another user's file", 01777});
  // Content made as it is written is made once: the maker may have let go of its source.
  for (const Row& row : rows) {
    for (const bool asMade : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (asMade ? ", made as written" : ""));
      TempFolder folder;
      const auto target = folder.Path() / "sphere.bmp";
      WriteFileBytes(target, Content(300000, 5));
      ::chmod(target.c_str(), 0666);
      ::chmod(folder.Path().c_str(), row.folderMode);
      const struct stat before = StatusOf(target);
      const std::vector<std::uint8_t> bytes = Content(196662, 6);

      EXPECT_EQ(InChild(
                    [&] {
                      if (!asMade) {
                        Write("sphere.bmp", bytes);
                        return std::string();
                      }
                      int made = 0;
                      ReplaceFileContentAsMade("sphere.bmp", [&](const TByteSink& write) {
                        ++made;
                        write(std::span(bytes).first(1000));
                        write(std::span(bytes).subspan(1000));
                      });
                      return made == 1 ? std::string() : "made " + std::to_string(made) + " times";
                    },
                    true),
                "");
      EXPECT_EQ(ReadFileBytes(target), bytes);
      const struct stat after = StatusOf(target);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{"sphere.bmp"});
    }
  }
}

// Writing a file in place gives up the earlier content once the first byte is written: a write
// that fails part-way leaves the file with what was written. Nothing else is left.
TEST(FileWriterTest, FailedWriteInPlace) {
  TempFolder folder;
  const auto target = folder.Path() / "sphere.bmp";
  WriteFileBytes(target, Content(3 << 20, 7));
  ::chmod(target.c_str(), 0666);
  ::chmod(folder.Path().c_str(), 0555);
  const std::string report = InChild(
      [] {
        std::size_t room = 1 << 20;
        const TWriteFunction fillingDisk = [&room](int descriptor, const void* bytes,
                                                   std::size_t count) -> long {
          if (room == 0) {
            errno = ENOSPC;
            return -1;
          }
          const long written = SystemWrite(descriptor, bytes, std::min(count, room));
          room -= static_cast<std::size_t>(written);
          return written;
        };
        try {
          Write("sphere.bmp", Content(2 << 20, 8), fillingDisk);
        } catch (const EWriteError& failure) {
          return failure.Message() == "Stream write error" ? std::string() : failure.Message();
        }
        return std::string("written");
      },
      true);
  EXPECT_EQ(report, "");
  const std::vector<std::uint8_t> bytes = ReadFileBytes(target);
  const std::vector<std::uint8_t> written = Content(2 << 20, 8);
  ASSERT_GE(bytes.size(), std::size_t{1} << 20);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + (1 << 20), bytes.begin()));
  EXPECT_EQ(SortedEntries(folder), std::vector<std::string>{"sphere.bmp"});
}

// A signal that would end the process during a write in place waits for the write's end, so
// the file is never left half-written by it.
TEST(FileWriterTest, WriteInPlaceEndsBeforeTheSignalEndsTheProcess) {
  TempFolder folder;
  const auto target = folder.Path() / "sphere.bmp";
  WriteFileBytes(target, Content(1000, 9));
  ::chmod(target.c_str(), 0666);
  ::chmod(folder.Path().c_str(), 0555);
  const std::vector<std::uint8_t> large = Content(3 << 20, 10);
  const std::string report = InChild(
      [&] {
        Write("sphere.bmp", large, SignallingWrite(SIGTERM));
        return std::string("the signal did not end the process");
      },
      true);
  EXPECT_EQ(report, "ended by signal " + std::to_string(SIGTERM));
  EXPECT_EQ(ReadFileBytes(target), large);
}

// A disk of `capacity` bytes that holds one folder's files: a write or a reservation that
// would take them (each by its size or the space reserved for it, whichever is larger; an
// unnamed temporary file through its descriptor) past the capacity fails with ENOSPC, as a
// full disk does.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, std::uint64_t capacity)
      : folder_(std::move(folder)), capacity_(capacity) {}

  TWriteFunction Write() {
    return [this](int descriptor, const void* bytes, std::size_t count) -> long {
      struct stat status {};
      ::fstat(descriptor, &status);
      const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
      const std::uint64_t size = std::max<std::uint64_t>(static_cast<std::uint64_t>(status.st_size),
                                                         static_cast<std::uint64_t>(at) + count);
      if (UsedWith(status.st_ino, size) > capacity_) {
        errno = ENOSPC;
        return -1;
      }
      return SystemWrite(descriptor, bytes, count);
    };
  }

  std::function<int(int, std::uint64_t)> Reserve() {
    return [this](int descriptor, std::uint64_t size) {
      struct stat status {};
      ::fstat(descriptor, &status);
      if (UsedWith(status.st_ino, size) > capacity_) {
        errno = ENOSPC;
        return -1;
      }
      reserved_[status.st_ino] = std::max(reserved_[status.st_ino], size);
      return 0;
    };
  }

 private:
  // The bytes the folder's files take where the file `inode` takes `size`.
  std::uint64_t UsedWith(ino_t inode, std::uint64_t size) {
    std::map<ino_t, std::uint64_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const struct stat status = StatusOf(entry.path());
      if (S_ISREG(status.st_mode))
        files[status.st_ino] = static_cast<std::uint64_t>(status.st_size);
    }
    files[inode] = std::max(files[inode], size);
    std::uint64_t used = 0;
    for (const auto& [file, bytes] : files) used += std::max(bytes, reserved_[file]);
    return used;
  }

  std::filesystem::path folder_;
  std::uint64_t capacity_;
  std::map<ino_t, std::uint64_t> reserved_;
};

// A file written over in place on a disk that could hold its new content never loses its
// earlier one: the space is reserved first, and a temporary copy that could not replace it is
// gone before it is written. On a disk that could not hold it, the write fails before the file
// is touched. 100 kB are rewritten as 200 kB: where the folder forbids replacing the file
// (read-only; sticky, another user's file: the temporary copy is written first), and where
// it has two names.
TEST(FileWriterTest, WriteInPlaceLosesNothingOnANearlyFullDisk) {
  struct Row {
    const char* name;
    mode_t folderMode;
    bool hardLink;
    std::uint64_t capacity;
    bool holds;
  };
  std::vector<Row> rows = {
      {"read-only folder, room for the content", 0555, false, 250000, true},
      {"read-only folder, no room", 0555, false, 150000, false},
      {"hard link, room for the content", 0755, true, 250000, true},
      {"hard link, no room", 0755, true, 150000, false},
  };
  // The temporary copy (200 kB) is written beside the earlier file (100 kB) first.
  if (::geteuid() == 0) {
    rows.push_back(
        {"sticky folder, room for the content once the copy is gone", 01777, false, 350000, true});
    rows.push_back({"sticky folder, no room for the copy", 01777, false, 250000, false});
  }
  const std::vector<std::uint8_t> earlier = Content(100000, 21);
  const std::vector<std::uint8_t> bytes = Content(200000, 22);
  for (const Row& row : rows) {
    for (const bool asMade : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (asMade ? ", made as written" : ""));
      TempFolder folder;
      const auto target = folder.Path() / "sphere.bmp";
      WriteFileBytes(target, earlier);
      ::chmod(target.c_str(), 0666);
      std::vector<std::string> names = {"sphere.bmp"};
      if (row.hardLink) {
        std::filesystem::create_hard_link(target, folder.Path() / "other.bmp");
        names = {"other.bmp", "sphere.bmp"};
      }
      ::chmod(folder.Path().c_str(), row.folderMode);

      const std::string report = InChild(
          [&] {
            SmallDisk disk(folder.Path(), row.capacity);
            ReserveSpaceBy(disk.Reserve());
            if (asMade) {
              ReplaceFileContentAsMade(
                  "sphere.bmp",
                  [&](const TByteSink& write) {
                    write(std::span(bytes).first(1000));
                    write(std::span(bytes).subspan(1000));
                  },
                  disk.Write());
            } else {
              Write("sphere.bmp", bytes, disk.Write());
            }
            return std::string();
          },
          !row.hardLink);
      EXPECT_EQ(report, row.holds ? "" : "failed: Stream write error");
      EXPECT_EQ(ReadFileBytes(target), row.holds ? bytes : earlier);
      EXPECT_EQ(SortedEntries(folder), names);
    }
  }
}

TEST(FileWriterTest, HardLinkedFileStaysOneFile) {
  TempFolder folder;
  WriteFileBytes(folder.Path() / "sphere.bmp", Content(1000, 11));
  std::filesystem::create_hard_link(folder.Path() / "sphere.bmp", folder.Path() / "other.bmp");
  const std::vector<std::uint8_t> bytes = Content(196662, 12);
  Write("sphere.bmp", bytes);
  EXPECT_EQ(ReadFileBytes(folder.Path() / "other.bmp"), bytes);
  EXPECT_EQ(StatusOf(folder.Path() / "sphere.bmp").st_ino,
            StatusOf(folder.Path() / "other.bmp").st_ino);
  EXPECT_EQ(StatusOf(folder.Path() / "sphere.bmp").st_nlink, 2u);
  EXPECT_EQ(SortedEntries(folder), (std::vector<std::string>{"other.bmp", "sphere.bmp"}));
}

// A symbolic link whose target does not exist yet: the target is made, the link stays.
TEST(FileWriterTest, DanglingLinkGetsItsTargetMade) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
    std::string made;
  };
  const std::vector<Row> rows = {
      {"beside it", {{"sphere.bmp", "real.bmp"}}, "real.bmp"},
      {"in a subfolder", {{"sphere.bmp", "out/real.bmp"}}, "out/real.bmp"},
      {"by its full path", {{"sphere.bmp", "@/out/real.bmp"}}, "out/real.bmp"},
      {"through a second link",
       {{"sphere.bmp", "middle"}, {"middle", "out/real.bmp"}},
       "out/real.bmp"},
      {"from a link in a subfolder",
       {{"sphere.bmp", "out/link"}, {"out/link", "real.bmp"}},
       "out/real.bmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    std::filesystem::create_directory("out");
    for (const auto& [link, target] : row.links) {
      std::string text = target;
      if (text.starts_with('@')) text = folder.Path().string() + text.substr(1);
      std::filesystem::create_symlink(text, link);
    }
    const std::vector<std::uint8_t> bytes = Content(2000, 13);
    Write("sphere.bmp", bytes);
    EXPECT_TRUE(std::filesystem::is_symlink("sphere.bmp"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(row.made)));
    EXPECT_EQ(ReadFileBytes(row.made), bytes);
  }
}

TEST(FileWriterTest, LinkThatLeadsNowhereCannotBeCreated) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
  };
  const std::vector<Row> rows = {
      {"into a missing folder", {{"sphere.bmp", "missing/real.bmp"}}},
      {"a loop", {{"sphere.bmp", "other"}, {"other", "sphere.bmp"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    for (const auto& [link, target] : row.links) std::filesystem::create_symlink(target, link);
    try {
      Write("sphere.bmp", Content(10, 14));
      ADD_FAILURE() << "written";
    } catch (const EFCreateError& failure) {
      EXPECT_EQ(failure.Message(), "Cannot create file sphere.bmp");
    }
    EXPECT_EQ(folder.Entries().size(), row.links.size());
  }
}

TEST(FileWriterTest, FolderThatForbidsWritingAndNoFile) {
  TempFolder folder;
  ::chmod(folder.Path().c_str(), 0555);
  const std::string report = InChild(
      [] {
        try {
          Write("sphere.bmp", Content(10, 15));
        } catch (const EFCreateError& failure) {
          return failure.Message() == "Cannot create file sphere.bmp" ? std::string()
                                                                      : failure.Message();
        }
        return std::string("written");
      },
      true);
  EXPECT_EQ(report, "");
  EXPECT_TRUE(folder.Entries().empty());
}

// Large files reach the system in pieces of at most 1 MiB, so that none waits on one huge write.
TEST(FileWriterTest, WritesInPiecesOfAtMostOneMebibyte) {
  TempFolder folder;
  const std::vector<std::uint8_t> bytes = Content((5 << 20) + 17, 16);
  std::vector<std::size_t> pieces;
  Write("sphere.bmp", bytes, [&pieces](int descriptor, const void* data, std::size_t count) {
    pieces.push_back(count);
    return SystemWrite(descriptor, data, count);
  });
  EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.bmp"), bytes);
  EXPECT_EQ(pieces.size(), 6u);
  EXPECT_EQ(*std::max_element(pieces.begin(), pieces.end()), std::size_t{1} << 20);
}

// A file compressed in pieces hands over a list of parts made at run time, empty ones among them.
TEST(FileWriterTest, PartsListedAtRunTimeGoOutInOrder) {
  TempFolder folder;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<std::uint8_t> joined;
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, (std::size_t{1} << 20) + 5,
                                 std::size_t{0}, std::size_t{700}}) {
    pieces.push_back(Content(size, static_cast<unsigned>(pieces.size())));
    joined.insert(joined.end(), pieces.back().begin(), pieces.back().end());
  }
  const std::vector<std::span<const std::uint8_t>> parts(pieces.begin(), pieces.end());
  ReplaceFileContent("sphere.png", std::span<const std::span<const std::uint8_t>>(parts));
  EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.png"), joined);
}

// A file made piece by piece reaches the system as it is made, a piece before the next is made.
TEST(FileWriterTest, ContentAsMadeIsWrittenAsMade) {
  TempFolder folder;
  WriteFileBytes(folder.Path() / "sphere.png", Content(1000, 17));
  std::vector<std::uint8_t> joined;
  std::vector<std::size_t> writtenWhenMade;
  std::size_t written = 0;
  ReplaceFileContentAsMade(
      "sphere.png",
      [&](const TByteSink& bytes) {
        for (const std::size_t size : {std::size_t{5}, std::size_t{0}, std::size_t{70000}}) {
          writtenWhenMade.push_back(written);
          const std::vector<std::uint8_t> piece = Content(size, static_cast<unsigned>(size));
          joined.insert(joined.end(), piece.begin(), piece.end());
          bytes(piece);
        }
      },
      [&](int descriptor, const void* data, std::size_t count) {
        written += count;
        return SystemWrite(descriptor, data, count);
      });
  EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.png"), joined);
  EXPECT_EQ(writtenWhenMade, (std::vector<std::size_t>{0, 5, 5}));
  EXPECT_EQ(SortedEntries(folder), (std::vector<std::string>{"sphere.png"}));
}

// A failure while the content is made leaves the earlier file as it was, also where the file is
// written in place (it has a second name), and nothing else behind.
TEST(FileWriterTest, FailureWhileMakingKeepsTheEarlierFile) {
  for (const bool hardLinked : {false, true}) {
    SCOPED_TRACE(hardLinked ? "hard-linked" : "one name");
    TempFolder folder;
    const std::vector<std::uint8_t> earlier = Content(1000, 18);
    WriteFileBytes(folder.Path() / "sphere.png", earlier);
    std::vector<std::string> names{"sphere.png"};
    if (hardLinked) {
      std::filesystem::create_hard_link(folder.Path() / "sphere.png", folder.Path() / "other.png");
      names.insert(names.begin(), "other.png");
    }
    EXPECT_THROW(ReplaceFileContentAsMade("sphere.png",
                                          [](const TByteSink& bytes) {
                                            bytes(Content(2000, 19));
                                            throw EOutOfResources();
                                          }),
                 EOutOfResources);
    EXPECT_EQ(ReadFileBytes(folder.Path() / "sphere.png"), earlier);
    EXPECT_EQ(SortedEntries(folder), names);
  }
}

}  // namespace
