/*
 * Tests the converter's runs over one or several pictures: which calls are refused before work,
 * which files come out, and what the user reads on standard error. The tests paint their input
 * pictures from formulas in a fresh folder, and many compare a batch's file byte for byte with
 * what the same input gives when converted alone. Some call the batch runner directly with a stub
 * conversion that records order and threads, others run the converter inside the test process, and
 * the last ones start the real program as a child. Work that changes a whole process, such as a
 * core mask, a user or a limit, is done in a forked child that reports through its exit code.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "Batch.h"
#include "ConverterRun.h"
#include "JpegFixtures.h"
#include "OutputNames.h"
#include "ParallelSeams.h"
#include "Progress.h"
#include "TempFolder.h"
#include "TwoCores.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

namespace {

// The converter never writes over the picture it reads, however the two are named; it
// refuses before reading it, as a usage error.
TEST(SameFileTest, OutputThatIsTheCubePictureIsRefused) {
  // The input picture's name has to be the last argument of a row, since the test takes it from
  // there to compare the file before and after.
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    void (*prepare)();
  };
  const std::vector<Row> rows = {
      {"the same name", {"-o", "cube.bmp", "cube.bmp"}, [] {}},
      {"another spelling",
       {"-o", "./in/../cube.bmp", "cube.bmp"},
       [] { std::filesystem::create_directory("in"); }},
      {"a hard link",
       {"-o", "other.bmp", "cube.bmp"},
       [] { std::filesystem::create_hard_link("cube.bmp", "other.bmp"); }},
      {"a symbolic link",
       {"-o", "link.bmp", "cube.bmp"},
       [] { std::filesystem::create_symlink("cube.bmp", "link.bmp"); }},
      {"the default output",
       {"sphere.bmp"},
       [] { std::filesystem::rename("cube.bmp", "sphere.bmp"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    TBitmap cube;
    // 40 x 16 pixels make 5 x 2 cells of 8 pixels, a picture the converter would otherwise take,
    // so the refusal comes from the names alone.
    cube.NewStore(40, 16, 24, {}, {});
    cube.SaveToFile("cube.bmp");
    // Runs after the cube is saved, because links and the renaming need the file to exist. In the
    // last row no output is given: the cube is moved to sphere.bmp, the name the converter writes
    // by default.
    row.prepare();
    const std::string cubeName = row.arguments.back();
    const std::vector<std::uint8_t> before = ReadFileBytes(cubeName);

    const Outcome outcome = RunConverter(row.arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_TRUE(outcome.err.starts_with("cubesphere-convert: output '")) << outcome.err;
    EXPECT_NE(outcome.err.find("' is the input picture itself\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(ReadFileBytes(cubeName), before);
  }
}

// Refused before the picture is read: a file that is no picture gives the same usage error.
TEST(SameFileTest, RefusedBeforeReading) {
  TempFolder folder;
  // Two bytes that no picture format accepts. Had the converter read them first, the run would end
  // as a failed conversion and not with the usage exit code.
  WriteFileBytes("cube.bmp", {'n', 'o'});
  const Outcome outcome = RunConverter({"-o", "cube.bmp", "cube.bmp"});
  EXPECT_EQ(outcome.exitCode, kExitUsage);
  EXPECT_TRUE(outcome.err.starts_with(
      "cubesphere-convert: output 'cube.bmp' is the input picture itself\n"))
      << outcome.err;
  EXPECT_EQ(ReadFileBytes("cube.bmp"), (std::vector<std::uint8_t>{'n', 'o'}));
}

// A cube picture of its own colours for each `seed`; odd seeds are JPEG files (which the
// converter decodes on two threads), even ones BMP files.
void WriteCube(const std::string& fileName, int seed, int faceSize = 32) {
  // The sum is cut to one byte, so the pattern wraps: seed 2 at x = 10, y = 3 gives 50 + 21 + 62 =
  // 133. The seed changes both the slope along x and the offset, so an output made from the wrong
  // cube shows up in a byte comparison.
  const auto colour = [seed](int x, int y) {
    return static_cast<std::uint8_t>((x * (seed + 3) + y * 7 + seed * 31) & 0xFF);
  };
  // The file name's ending chooses the format, not the seed. A caller who wants odd seeds as JPEG
  // has to pass a matching name, as CubeName builds it.
  if (fileName.ends_with(".jpg")) {
    JpegRecipe recipe;
    recipe.width = 5 * faceSize;
    recipe.height = 2 * faceSize;
    recipe.paint = [&](int x, int y, std::uint8_t* samples) {
      samples[0] = colour(x, y);
      samples[1] = colour(y, x);
      samples[2] = static_cast<std::uint8_t>(x ^ y);
    };
    WriteFileBytes(fileName, CompressJpeg(recipe));
    return;
  }
  TBitmap cube;
  cube.NewStore(5 * faceSize, 2 * faceSize, 24, {}, {});
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) {
      // Three bytes packed into one number, the first in the lowest bits. The mask on x ^ y
      // matters once a picture is wider than 256 pixels, as with faces of 64 (320 wide): without
      // it bits would spill past the 24 of the pixel.
      cube.SetPixels(x, y, colour(x, y) | (colour(y, x) << 8) | ((x ^ y) & 0xFF) << 16);
    }
  }
  cube.SaveToFile(fileName);
}

// Index 3 gives cube3.jpg and index 4 gives cube4.bmp, so a run of indices mixes both decoders in
// one batch.
std::string CubeName(int index) {
  return "cube" + std::to_string(index) + (index % 2 == 1 ? ".jpg" : ".bmp");
}

// What converting the cube alone writes.
std::vector<std::uint8_t> AloneOutput(const std::string& cube,
                                      const std::vector<std::string>& options = {}) {
  // The options go before the output and the cube. The result is a BMP file, so callers can
  // compare it only with batch outputs that are BMP too, made with the same options.
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-o", "alone.bmp", cube});
  const Outcome outcome = RunConverter(arguments);
  EXPECT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  std::vector<std::uint8_t> bytes = ReadFileBytes("alone.bmp");
  // Removed so that a later call whose conversion fails cannot pass off this call's bytes as its
  // own.
  std::filesystem::remove("alone.bmp");
  return bytes;
}

// A failing input is named with its failure and the others are converted as alone: a file
// that is no picture, and a picture that the converter refuses though the window program
// would draw nothing of it (one row: faces of no pixels).
TEST(BatchTest, FailingInputInTheMiddle) {
  struct Row {
    const char* name;
    std::function<void()> write;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"no picture",
       [] {
         // Begins with the BMP signature but ends inside the header, so the failure comes from
         // reading on and not from an unknown format.
         WriteFileBytes("broken.bmp", {'B', 'M', 0, 0});
       },
       "Stream read error"},
      {"one row",
       [] {
         TBitmap picture;
         // The face size is half the height, and 1 / 2 is 0 in whole numbers, hence the "faces of
         // 0 pixels" in the message.
         picture.NewStore(5, 1, 24, {}, {});
         picture.SaveToFile("broken.bmp");
       },
       "Cube picture of 5 x 1 pixels has faces of 0 pixels in the layout 5x2 (half its height)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    std::vector<std::string> arguments = {"-o", "{name}-sphere.bmp"};
    // Seven inputs with the broken one at index 3, in place of cube3.jpg: three good ones stand
    // before it and three after, so both sides of the failure are checked.
    for (int index = 0; index < 7; ++index) {
      if (index == 3) {
        row.write();
        arguments.push_back("broken.bmp");
      } else {
        WriteCube(CubeName(index), index);
        arguments.push_back(CubeName(index));
      }
    }
    const Outcome outcome = RunConverter(arguments);
    EXPECT_EQ(outcome.exitCode, kExitConversionFailed);
    // An exact comparison: the failing input's line is all that may appear, with no progress or
    // summary text beside it.
    EXPECT_EQ(outcome.err, "cubesphere-convert: broken.bmp: " + row.message + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists("broken-sphere.bmp"));
    for (int index = 0; index < 7; ++index) {
      if (index == 3) continue;
      SCOPED_TRACE(CubeName(index));
      const std::string stem = "cube" + std::to_string(index);
      EXPECT_EQ(ReadFileBytes(stem + "-sphere.bmp"), AloneOutput(CubeName(index)));
    }
  }
}

// Every file that a call writes, face files included, is checked against every other and
// against every file it reads, also where none exists yet; "$PWD" stands for the test's folder.
TEST(BatchTest, CollidingOutputsAreRefusedBeforeAnyWork) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"two cubes in one folder",
       {"a/one.bmp", "a/two.bmp"},
       "'a/one.bmp' and 'a/two.bmp' would both write 'a/sphere.bmp'"},
      {"one name from two folders",
       {"-o", "{name}.png", "a/one.bmp", "b/one.bmp"},
       "'a/one.bmp' and 'b/one.bmp' would both write 'one.png'"},
      {"one cube twice",
       {"-o", "{dir}/{name}.png", "a/one.bmp", "a/../a/one.bmp"},
       "'a/one.bmp' and 'a/../a/one.bmp' would both write 'a/../a/one.png'"},
      {"a new file named relative and absolute",
       {"one.bmp", "$PWD/two.bmp"},
       "'one.bmp' and '$PWD/two.bmp' would both write '$PWD/sphere.bmp'"},
      {"a new file named through a folder's link",
       {"-o", "{dir}/new.png", "a/one.bmp", "link/two.bmp"},
       "'a/one.bmp' and 'link/two.bmp' would both write 'link/new.png'"},
      {"a new file that a dangling link names",
       {"-o", "{dir}/{name}.png", "a/ahead.bmp", "b/ahead.bmp"},
       "'a/ahead.bmp' and 'b/ahead.bmp' would both write 'b/ahead.png'"},
      {"an output that is another input",
       {"-o", "{dir}/{name}2.bmp", "a/one.bmp", "a/one2.bmp"},
       "output 'a/one2.bmp' of 'a/one.bmp' is the input picture 'a/one2.bmp'"},
      {"an output that is its own input",
       {"-o", "{dir}/{name}.{ext}", "a/one.bmp", "b/one.bmp"},
       "output 'a/one.bmp' is the input picture itself"},
      {"a face file that is another input",
       {"--to-cube", "--layout", "faces", "-o", "{dir}/{name}_{face}.bmp", "a/one.bmp",
        "a/one_right.bmp"},
       "output 'a/one_right.bmp' of 'a/one.bmp' is the input picture 'a/one_right.bmp'"},
      {"a face file that is its own input",
       {"--to-cube", "--layout", "faces", "-o", "{dir}/one_{face}.bmp", "a/one_right.bmp"},
       "output 'a/one_right.bmp' is the input picture itself"},
  };
  // Lists folders and links as entries too, dangling ones included. The iterator does not enter a
  // folder through a symbolic link, so the files of "a" are not listed a second time under "link".
  const auto filesIn = [] {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
      files.insert(entry.path().string());
    }
    return files;
  };
  // Has to be called after the row's folder is made, since it puts in the current folder, which
  // differs from row to row. It is used for the arguments and the expected message alike.
  const auto expand = [](std::string text) {
    const std::string here = std::filesystem::current_path().string();
    for (std::size_t at = text.find("$PWD"); at != std::string::npos; at = text.find("$PWD")) {
      text.replace(at, 4, here);
    }
    return text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    for (const char* name : {"a", "b"}) std::filesystem::create_directory(name);
    std::filesystem::create_directory_symlink("a", "link");
    for (const char* cube : {"a/one.bmp", "a/two.bmp", "b/one.bmp", "a/one2.bmp", "a/one_right.bmp",
                             "a/ahead.bmp", "b/ahead.bmp", "one.bmp", "two.bmp"}) {
      WriteCube(cube, 2);
    }
    // The target is relative to the link's own folder, so a/ahead.png leads to b/ahead.png, which
    // does not exist. Two outputs with different names would thus land in one file, which
    // comparing existing files cannot reveal.
    std::filesystem::create_symlink("../b/ahead.png", "a/ahead.png");
    // Taken after the whole setup, so that an output, a face file or a leftover temporary file
    // would make the later listing differ.
    const std::set<std::string> before = filesIn();
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments) arguments.push_back(expand(argument));

    const Outcome outcome = RunConverter(arguments);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_TRUE(outcome.err.starts_with("cubesphere-convert: " + expand(row.message) + "\n"))
        << outcome.err;
    EXPECT_EQ(filesIn(), before);
  }
}

// The rows fix the edge cases of filling a template. A bare name has the folder ".", a file in the
// root gives "//harbour.png", and the name loses its last ending alone: pano.tar.jpeg splits into
// pano.tar and jpeg. A leading dot starts no ending, {face} stays as it is, and so do unknown or
// unclosed braces.
TEST(BatchTest, OutputTemplates) {
  struct Row {
    const char* pattern;
    const char* input;
    const char* output;
  };
  const Row rows[] = {
      {"{dir}/{name}.png", "pictures/harbour.jpg", "pictures/harbour.png"},
      {"{dir}/{name}.png", "harbour.jpg", "./harbour.png"},
      {"{dir}/{name}.png", "/harbour.jpg", "//harbour.png"},
      {"out/{name}_{ext}.bmp", "a/b.c/pano.tar.jpeg", "out/pano.tar_jpeg.bmp"},
      {"{name}{name}.bmp", "x", "xx.bmp"},
      {"{name}.bmp", ".hidden", ".hidden.bmp"},
      {"{name}-{face}.bmp", "p.jpg", "p-{face}.bmp"},
      {"{Name}{ext.bmp", "p.jpg", "{Name}{ext.bmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " " + row.input);
    EXPECT_EQ(FillOutputTemplate(row.pattern, row.input), row.output);
    // Whether a pattern holds a placeholder is read off the expected text: filling one changes the
    // pattern in each of these rows, and the last row, which stays as it was, expects false. A new
    // row whose filled text equals its pattern would break this.
    EXPECT_EQ(HoldsInputPlaceholder(row.pattern), row.output != std::string(row.pattern));
  }
}

TEST(BatchTest, TemplateWritesEachOutput) {
  TempFolder folder;
  std::filesystem::create_directories("in/deep");
  std::filesystem::create_directory("out");
  WriteCube("in/one.jpg", 1);
  WriteCube("in/deep/two.bmp", 2);
  const Outcome outcome = RunConverter(
      {"--size", "64x32", "-o", "out/{name}-{ext}.png", "in/one.jpg", "in/deep/two.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator("out")) {
    written.push_back(entry.path().filename().string());
  }
  // A folder is listed in no particular order, so the names are sorted before the comparison.
  // Comparing the full list also shows that nothing else was left in the folder.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"one-jpg.png", "two-bmp.png"}));
}

// Whatever the number of conversions at once, each file is the one its cube gives alone.
TEST(BatchTest, SameFilesForAnyNumberOfJobs) {
  TempFolder folder;
  std::vector<std::string> cubes;
  for (int index = 0; index < 12; ++index) {
    cubes.push_back(CubeName(index));
    WriteCube(cubes.back(), index, 48);
  }
  // One conversion at a time, then up to eight, each into a folder of its own so that the second
  // run does not overwrite the first.
  for (const char* jobs : {"1", "8"}) {
    std::filesystem::create_directory(std::string("j") + jobs);
    std::vector<std::string> arguments = {"-j",      jobs, "--size",
                                          "300x150", "-o", std::string("j") + jobs + "/{name}.bmp"};
    arguments.insert(arguments.end(), cubes.begin(), cubes.end());
    const Outcome outcome = RunConverter(arguments);
    ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  }
  for (int index = 0; index < 12; ++index) {
    SCOPED_TRACE(cubes[index]);
    const std::string name = "cube" + std::to_string(index) + ".bmp";
    const std::vector<std::uint8_t> alone = AloneOutput(cubes[index], {"--size", "300x150"});
    EXPECT_EQ(ReadFileBytes("j1/" + name), alone);
    EXPECT_EQ(ReadFileBytes("j8/" + name), alone);
  }
}

TEST(BatchTest, SeveralPanoramasIntoCubePictures) {
  TempFolder folder;
  for (const char* panorama : {"p1.bmp", "p2.bmp"}) {
    TBitmap picture;
    picture.NewStore(64, 32, 24, {}, {});
    for (int y = 0; y < 32; ++y) {
      // The character '1' or '2' of the file name is mixed into the lowest byte. As x * 4 leaves
      // the two lowest bits clear, the panoramas differ in each pixel: at x = 1 one has 4 | 49 =
      // 53 and the other 4 | 50 = 54. Swapped outputs would therefore be noticed.
      for (int x = 0; x < 64; ++x) picture.SetPixels(x, y, (x * 4) | (y * 8) << 8 | panorama[1]);
    }
    picture.SaveToFile(panorama);
  }
  const Outcome outcome = RunConverter({"--to-cube", "-o", "{name}-cube.bmp", "p1.bmp", "p2.bmp"});
  ASSERT_EQ(outcome.exitCode, kExitSuccess) << outcome.err;
  for (const char* panorama : {"p1", "p2"}) {
    SCOPED_TRACE(panorama);
    EXPECT_EQ(ReadFileBytes(std::string(panorama) + "-cube.bmp"),
              AloneOutput(std::string(panorama) + ".bmp", {"--to-cube"}));
  }
}

// A signal during a batch: the conversion running finishes, no other starts, and the
// handling of the signal is the process's own again afterwards.
TEST(BatchTest, InterruptStopsStartingConversions) {
  std::vector<TBatchItem> items(10);
  for (std::size_t index = 0; index < items.size(); ++index) {
    items[index].input = "in" + std::to_string(index);
  }
  TBatchSettings settings;
  // With one job the items run one after another in their given order, which makes the list of
  // converted names below predictable.
  settings.jobs = 1;
  settings.program = "cubesphere-convert";
  std::vector<std::string> converted;
  std::ostringstream err;
  const TBatchOutcome outcome = RunBatch(
      items, settings,
      [&converted](const TBatchItem& item, const TItemWarning&) {
        // The signal is handled before raise returns, so in3 is still running when the batch
        // learns of it. It then finishes and counts: in0 to in3 make 4. Without the batch's own
        // handler the default action would end the test process here.
        if (item.input == "in3") std::raise(SIGINT);
        converted.push_back(item.input);
      },
      err);
  EXPECT_EQ(outcome.interruptedBy, SIGINT);
  EXPECT_EQ(outcome.converted, 4u);
  EXPECT_EQ(converted, (std::vector<std::string>{"in0", "in1", "in2", "in3"}));
  EXPECT_EQ(err.str(), "");
  // With no new action given, the call just reads the current one.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Conversions that run beside each other share the cores for their own threads.
// The conversions at once share the cores that the process may run on, as taskset or a cgroup
// leaves them, not the machine's: under a mask of two cores, one conversion alone takes both,
// and two or four at once take one each, on as many threads as conversions.
TEST(BatchTest, EachConversionTakesItsShareOfTheCores) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // With fewer than three cores allowed, a mask of two would change nothing, and the test could
  // not tell the mask's count from the count before.
  if (CPU_COUNT(&allowed) < 3 || AvailableCores() < 2) GTEST_SKIP() << "too few cores";
  // The mask is set in a child so that the test process keeps its cores. A failed assertion in the
  // child would not reach the parent, so each check there ends it with a code of its own.
  const pid_t child = ::fork();
  if (child == 0) {
    if (!KeepToTwoCores(allowed)) ::_exit(1);
    if (MachineThreads() != 2) ::_exit(2);
    // The share is the two cores divided by the jobs, but at least one: 2 / 2 = 1, 2 / 1 = 2, and
    // four jobs still get 1 each.
    struct Row {
      unsigned jobs;
      int share;
      std::size_t threads;
    };
    // No jobs asked for: as many as the cores, as the converter takes.
    const Row rows[] = {{static_cast<unsigned>(MachineThreads()), 1, 2}, {1, 2, 1}, {4, 1, 4}};
    int failure = 10;
    for (const Row& row : rows) {
      std::vector<TBatchItem> items(16);
      TBatchSettings settings;
      settings.jobs = row.jobs;
      std::mutex seenLock;
      std::vector<int> shares;
      std::set<std::thread::id> threads;
      std::ostringstream err;
      RunBatch(
          items, settings,
          [&](const TBatchItem&, const TItemWarning&) {
            {
              const std::lock_guard lock(seenLock);
              shares.push_back(MachineThreads());
              threads.insert(std::this_thread::get_id());
            }
            // Holds each item long enough for the other threads to start and take one. With
            // instant items a single thread could empty the list, and the count of threads would
            // fall short.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          },
          err);
      if (shares != std::vector<int>(16, row.share)) ::_exit(failure);
      if (threads.size() != row.threads) ::_exit(failure + 1);
      // The share given to a conversion must not stay behind on the calling thread once the batch
      // is over. An exit code of 22, for example, means that this failed in the second row, with
      // one job.
      if (MachineThreads() != 2) ::_exit(failure + 2);
      failure += 10;
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: no mask, 2: the count; then per row of jobs (2, 1, 4) from 10, 20, 30: +0 the "
         "shares, +1 the threads, +2 the count after the batch";
}

// Where no thread starts beside the calling one, the batch converts every item all the same.
TEST(BatchTest, ConvertsEveryItemWhereNoThreadStarts) {
  LimitThreadStarts(0);
  std::vector<TBatchItem> items(9);
  TBatchSettings settings;
  settings.jobs = 4;
  std::set<std::thread::id> threads;
  std::ostringstream err;
  const TBatchOutcome outcome = RunBatch(
      items, settings,
      [&](const TBatchItem&, const TItemWarning&) { threads.insert(std::this_thread::get_id()); },
      err);
  // Lifted right after the batch, before the checks, so that whatever runs next can start threads
  // again.
  LimitThreadStarts(-1);
  EXPECT_EQ(outcome.converted, 9U);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// As under a low `ulimit -u`: the system starts no thread beside the converter's first one. The
// converter does all its work on that one, silently, and writes the same files: PNG and JPEG
// panoramas of a JPEG cube picture large enough to be decoded in bands, and a batch.
TEST(BatchTest, SameFilesWhereNoThreadCanStart) {
  // Changing to another user takes root's rights, so the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "the child needs a user of its own to limit";
  TempFolder folder;
  // The child works as another user and has to create its outputs in this folder, which belongs to
  // root.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);
  WriteCube("big.jpg", 1, 512);
  WriteCube("small.bmp", 2);
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> outputs;
  };
  const Row rows[] = {
      {"PNG", {"--threads", "100", "--size", "2048x1024", "-o", "s.png", "big.jpg"}, {"s.png"}},
      {"JPEG", {"--threads", "100", "--size", "2048x1024", "-o", "s.jpg", "big.jpg"}, {"s.jpg"}},
      {"a batch",
       {"-j", "8", "-o", "{name}-s.png", "big.jpg", "small.bmp"},
       {"big-s.png", "small-s.png"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The parent's run, with threads at hand, gives the expected bytes. Its files are removed
    // afterwards, so those found at the end can only come from the child.
    ASSERT_EQ(RunConverter(row.arguments).exitCode, kExitSuccess);
    std::vector<std::vector<std::uint8_t>> expected;
    for (const std::string& output : row.outputs) {
      expected.push_back(ReadFileBytes(output));
      std::filesystem::remove(output);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // The limit holds for an ordinary user's processes: the child becomes the user nobody,
      // its only process.
      constexpr uid_t kNobody = 65534;
      const rlimit one{1, 1};
      // The order matters: groups and group id go first, because after setuid the process no
      // longer has the right to change them. Lowering a limit needs no such right, so it can come
      // last.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
          ::setrlimit(RLIMIT_NPROC, &one) != 0) {
        ::_exit(100);
      }
      // Proves that the limit works before relying on it: starting a thread has to throw. If one
      // starts, the row would test nothing, and the child ends with 101.
      try {
        std::thread([] {}).join();
        ::_exit(101);
      } catch (const std::system_error&) {
      }
      try {
        ::_exit(RunConverter(row.arguments).exitCode);
      } catch (...) {
        ::_exit(102);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), kExitSuccess)
        << "100: no user of its own, 101: a thread started all the same, 102: an exception";
    for (std::size_t index = 0; index < row.outputs.size(); ++index) {
      // Compared as a plain truth value, so that a mismatch does not print two whole pictures byte
      // by byte.
      EXPECT_TRUE(ReadFileBytes(row.outputs[index]) == expected[index]) << row.outputs[index];
    }
  }
}

TEST(BatchTest, ProgressAndSummaryTexts) {
  struct Row {
    std::size_t done, failed, total;
    double seconds;
    const char* text;
  };
  // The rate is done / seconds and the time left is the remaining pictures over that rate: 5 in 2
  // s is 2.5 a second, so 5 more take 2 s. It is rounded up, 7 / 3 showing 3 s, and from an hour
  // on the seconds are dropped: 9999 s is 2 h 46 min. With nothing done there is no rate, and with
  // all done no time left.
  const Row rows[] = {
      {0, 0, 10, 0.0, "0 of 10 done"},
      {5, 0, 10, 2.0, "5 of 10 done, 2.5 pictures/s, 2 s left"},
      {3, 1, 10, 1.0, "3 of 10 done (1 failed), 3.0 pictures/s, 3 s left"},
      {10, 2, 10, 4.0, "10 of 10 done (2 failed), 2.5 pictures/s"},
      {1, 0, 1000, 1.0, "1 of 1000 done, 1.0 pictures/s, 16 min 39 s left"},
      {1, 0, 10000, 1.0, "1 of 10000 done, 1.0 pictures/s, 2 h 46 min left"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProgressText(row.done, row.failed, row.total, row.seconds), row.text);
  }
  // The first number counts successes alone, unlike the progress text's, where failed pictures are
  // among those done.
  EXPECT_EQ(SummaryText(98, 2, 100, false), "converted 98 of 100; 2 failed");
  EXPECT_EQ(SummaryText(100, 0, 100, false), "converted 100 of 100");
  EXPECT_EQ(SummaryText(40, 0, 100, true), "converted 40 of 100; interrupted");
}

// ---- The program itself, with standard error on a terminal, a pipe, and a signal ----------

struct ProcessOutcome {
  int exitCode = -1;  // 128 + the signal for a process that a signal ended
  std::string err;
};

// Runs the converter with standard error on a pseudo-terminal (or a pipe) and collects it.
ProcessOutcome RunProgram(const std::vector<std::string>& arguments, bool onTerminal) {
  int reading = -1;
  int writing = -1;
  // If no terminal or pipe can be had, the default outcome with exit code -1 is returned, which
  // matches none of the converter's codes.
  if (onTerminal) {
    if (::openpty(&reading, &writing, nullptr, nullptr, nullptr) != 0) return {};
  } else {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    reading = channel[0];
    writing = channel[1];
  }
  // Both processes hold both ends after the fork. The parent has to close its writing end before
  // it reads, or a pipe would never report its end and the loop would hang.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(writing, STDERR_FILENO);
    ::close(reading);
    ::close(writing);
    std::vector<char*> argv = {const_cast<char*>(CUBESPHERE_CONVERT)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer. If the program cannot be started,
    // the child ends with 127.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(writing);
  ProcessOutcome outcome;
  char buffer[4096];
  long count;
  // A terminal's reading end fails with EIO once the program has closed its end.
  while ((count = ::read(reading, buffer, sizeof buffer)) > 0) outcome.err.append(buffer, count);
  ::close(reading);
  // Waited for after all output is read: a child blocked on a full channel would never end.
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(BatchProgramTest, ProgressLineAndSummaryOnATerminal) {
  TempFolder folder;
  for (int index = 0; index < 3; ++index) WriteCube(CubeName(index), index);
  WriteFileBytes("broken.bmp", {'B', 'M', 0, 0});
  const std::vector<std::string> cubes = {"-o",        "{name}.png", CubeName(0),
                                          CubeName(1), "broken.bmp", CubeName(2)};

  const ProcessOutcome shown = RunProgram(cubes, true);
  EXPECT_EQ(shown.exitCode, kExitConversionFailed);
  // The terminal turns each line's end into a carriage return and a line feed.
  EXPECT_NE(shown.err.find("\r\033[K0 of 4 done"), std::string::npos) << shown.err;
  // The carriage return and the erase sequence wipe the progress line first, so the message stands
  // on a line of its own and the progress is drawn again below it.
  EXPECT_NE(shown.err.find("\r\033[Kcubesphere-convert: broken.bmp: Stream read error\r\n"),
            std::string::npos)
      << shown.err;
  EXPECT_NE(shown.err.find("\r\033[K4 of 4 done (1 failed), "), std::string::npos) << shown.err;
  EXPECT_TRUE(shown.err.ends_with("\r\033[Kconverted 3 of 4; 1 failed\r\n")) << shown.err;

  const std::vector<std::string> good = {"-o", "{name}.png", CubeName(0), CubeName(1)};
  std::vector<std::string> quiet = good;
  quiet.insert(quiet.begin(), "--quiet");
  const ProcessOutcome quietOutcome = RunProgram(quiet, true);
  EXPECT_EQ(quietOutcome.exitCode, kExitSuccess);
  EXPECT_EQ(quietOutcome.err, "");
}

TEST(BatchProgramTest, NothingOnAPipe) {
  TempFolder folder;
  for (int index = 0; index < 3; ++index) WriteCube(CubeName(index), index);
  // The same kind of batch as on a terminal, but standard error is a pipe: neither progress nor
  // summary may appear, so scripts read failures alone.
  const ProcessOutcome outcome =
      RunProgram({"-o", "{name}.png", CubeName(0), CubeName(1), CubeName(2)}, false);
  EXPECT_EQ(outcome.exitCode, kExitSuccess);
  EXPECT_EQ(outcome.err, "");
  for (int index = 0; index < 3; ++index) {
    EXPECT_TRUE(std::filesystem::exists("cube" + std::to_string(index) + ".png"));
  }
}

// Ctrl-C in the middle of a batch: exit code 130, every file there is whole, and nothing else
// is left, neither a temporary file nor a part of one.
TEST(BatchProgramTest, InterruptedBatchLeavesNoPartialFile) {
  TempFolder folder;
  // Enough work that the batch is still running when the signal arrives; the last check fails if
  // all 400 were written.
  constexpr int kCubes = 400;
  std::filesystem::create_directory("out");
  WriteCube("cube.bmp", 2, 64);
  std::vector<std::string> arguments = {"-j", "2", "--size", "1024x512", "-o", "out/{name}.bmp"};
  for (int index = 0; index < kCubes; ++index) {
    const std::string name = "cube" + std::to_string(index) + ".bmp";
    // Copies of one cube, so a single conversion made alone serves as the expected content of
    // whichever outputs exist at the end.
    std::filesystem::copy_file("cube.bmp", name);
    arguments.push_back(name);
  }
  const std::vector<std::uint8_t> alone = AloneOutput("cube.bmp", {"--size", "1024x512"});

  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(CUBESPHERE_CONVERT)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto waitedSince = std::chrono::steady_clock::now();
  // Waits for the first entry in the folder, finished or not, so the signal falls while
  // conversions run. The limit of 60 seconds keeps a converter that writes nothing from hanging
  // the test.
  while (std::filesystem::is_empty("out") &&
         std::chrono::steady_clock::now() - waitedSince < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The converter has to catch the signal and exit by itself with its own code; being ended by the
  // signal would fail here.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);

  std::size_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator("out")) {
    SCOPED_TRACE(entry.path().string());
    // A name with a leading dot is taken for a temporary file left behind.
    EXPECT_FALSE(entry.path().filename().string().starts_with("."));
    EXPECT_EQ(ReadFileBytes(entry.path()), alone);
    ++written;
  }
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, static_cast<std::size_t>(kCubes));
}

}  // namespace
