// --threads N: no conversion runs on more than N threads at once, whatever it starts (the
// decoders of a JPEG file's bands, the readers of face files, the projection, the encoders):
// the helpers at work at once beside the calling thread, as the one way of starting threads
// counts them, and on one thread the threads the system lists (/proc/self/task) while the
// conversion runs in this process, which then must show none beside it. (With more, a thread
// that has finished its work and been joined may still be listed for a moment while it ends.)

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JpegFixtures.h"
#include "ParallelSeams.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Bitmap.h"

namespace {

// The threads of this process now, as the system lists them.
int ThreadsOfThisProcess() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// The most threads this process had at once while it lived beside those it had before (the
// calling thread among them, as one), its own watching thread left out: a runtime's threads
// (a sanitizer's) are not the conversion's.
class ThreadWatch {
 public:
  ThreadWatch()
      : before_(ThreadsOfThisProcess()), watcher_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            most_ = std::max(most_.load(), ThreadsOfThisProcess() - before_);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}

  int Most() {
    watcher_.request_stop();
    watcher_.join();
    return most_;
  }

 private:
  const int before_;
  std::atomic<int> most_{0};
  std::jthread watcher_;
};

// A 6x1 strip of faces of `face` pixels in a busy pattern, as BMP and as JPEG (4:2:0, large
// enough that its rows are shared among several decompressors), and the six faces as files.
void WriteCubePictures(int face) {
  JpegRecipe strip;
  strip.width = 6 * face;
  strip.height = face;
  WriteFileBytes("strip.jpg", CompressJpeg(strip));
  TBitmap bitmap;
  bitmap.NewStore(6 * face, face, 24, {}, {});
  for (int y = 0; y < face; ++y) {
    std::uint8_t* row = bitmap.MutableScanLine(y);
    for (int x = 0; x < 6 * face * 3; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 3);
  }
  bitmap.SaveToFile("strip.bmp");
  JpegRecipe single;
  single.width = face / 2;
  single.height = face / 2;
  for (const char* name : {"right", "left", "top", "bottom", "front", "back"}) {
    WriteFileBytes(std::string("face_") + name + ".jpg", CompressJpeg(single));
  }
}

TEST(ThreadsTest, NoConversionRunsOnMoreThreadsThanAskedFor) {
  // A runtime that starts a thread of its own with the first one started (a sanitizer's) has
  // it before any count.
  std::thread([] {}).join();
  TempFolder folder;
  WriteCubePictures(512);
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"JPEG bands to BMP",
       {"--filter", "bilinear", "--size", "1024x512", "-o", "out.bmp", "strip.jpg"}},
      {"JPEG bands to PNG",
       {"--filter", "bilinear", "--size", "1024x512", "--png-level", "1", "-o", "out.png",
        "strip.jpg"}},
      {"JPEG bands to JPEG",
       {"--filter", "area", "--size", "1024x512", "-o", "out.jpg", "strip.jpg"}},
      {"BMP to BMP", {"--filter", "bilinear", "--size", "2048x1024", "-o", "out.bmp", "strip.bmp"}},
      {"face files, nearest",
       {"--layout", "faces", "--size", "1024x512", "-o", "out.bmp", "face_{face}.jpg"}},
      {"face files, bilinear",
       {"--layout", "faces", "--filter", "bilinear", "--size", "1024x512", "-o", "out.png",
        "face_{face}.jpg"}},
      {"to cube", {"--to-cube", "--face-size", "512", "-o", "cube.jpg", "strip.bmp"}},
  };
  int mostOfAll = 0;
  for (const int threads : {1, 2, 3}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(threads) + " threads");
      std::vector<std::string> arguments = {"--threads", std::to_string(threads)};
      arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
      std::ostringstream out;
      std::ostringstream err;
      StartCountingHelpers();
      ThreadWatch watch;
      ASSERT_EQ(RunConvert(arguments, out, err), kExitSuccess) << err.str();
      const int listed = watch.Most();
      const int most = MostHelpersAtWork() + 1;
      EXPECT_LE(most, threads);
      // (A thread of before that ends meanwhile makes the count lower, never higher.)
      if (threads == 1) {
        EXPECT_LE(listed, 1);
      }
      mostOfAll = std::max(mostOfAll, most);
    }
  }
  // The count sees the threads that run: on three threads some conversion has more than one.
  EXPECT_GE(mostOfAll, 3);
}

}  // namespace
