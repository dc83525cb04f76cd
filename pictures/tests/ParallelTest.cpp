#include "pictures/Parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ParallelSeams.h"
#include "TwoCores.h"

namespace {

// While it lives, only `startable` more threads start.
class ThreadStartLimit {
 public:
  explicit ThreadStartLimit(int startable) { LimitThreadStarts(startable); }
  ~ThreadStartLimit() { LimitThreadStarts(-1); }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

// The threads that called it, each once.
class ThreadsSeen {
 public:
  void Note() {
    const std::lock_guard lock(lock_);
    seen_.insert(std::this_thread::get_id());
  }
  std::size_t Count() {
    const std::lock_guard lock(lock_);
    return seen_.size();
  }
  bool Only(std::thread::id thread) {
    const std::lock_guard lock(lock_);
    return seen_.size() == 1 && *seen_.begin() == thread;
  }

 private:
  std::mutex lock_;
  std::set<std::thread::id> seen_;
};

// Runs `body` in a child process, whose exit status is the test's: 0 when every check held.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CoreCountTest, CoresOfACgroupQuota) {
  struct Row {
    const char* line;
    int cores;
  };
  const Row rows[] = {
      {"max 100000\n", 0},
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000\n", 1},
      {"-1 100000\n", 0},
      {"400000 50000\n", 8},
      {"", 0},
      {"100000", 0},
      {"a 100000", 0},
      {"100000 0", 0},
      {"1 1000000", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(CoresOfCpuQuota(row.line), row.cores);
  }
}

// As under `taskset -c` with two of the cores: the count is two (or the quota's fewer), and
// work shared out on MachineThreads() threads runs on that many.
TEST(CoreCountTest, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "fewer than three cores to choose two of";
  const int expected = std::min(2, AvailableCores());
  const int status = InChild([&] {
    if (!KeepToTwoCores(allowed)) return 1;
    if (AvailableCores() != expected || MachineThreads() != expected) return 2;
    ThreadsSeen seen;
    ForEachPiece(64, 1, MachineThreads(), [&](std::size_t, std::size_t) {
      seen.Note();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    return seen.Count() == static_cast<std::size_t>(expected) ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "1: no mask set, 2: the count, 3: the threads used";
}

// Where the system starts fewer threads than asked for, or none, every piece of work is done
// all the same, on the threads that started and the calling one.
TEST(ThreadStartTest, WorkIsDoneOnTheThreadsThatStart) {
  for (const int startable : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(startable) + " threads start");
    const ThreadStartLimit limit(startable);
    const std::size_t most = static_cast<std::size_t>(startable) + 1;
    {
      ThreadsSeen seen;
      std::vector<int> done(100, 0);
      ForEachPiece(done.size(), 3, 16, [&](std::size_t begin, std::size_t end) {
        seen.Note();
        for (std::size_t index = begin; index < end; ++index) ++done[index];
      });
      EXPECT_EQ(done, std::vector<int>(100, 1)) << "ForEachPiece";
      EXPECT_LE(seen.Count(), most) << "ForEachPiece";
      EXPECT_TRUE(startable != 0 || seen.Only(std::this_thread::get_id()));
    }
    LimitThreadStarts(startable);
    {
      ThreadsSeen seen;
      std::vector<int> done(8, 0);
      RunEach(done.size(), [&](std::size_t task) {
        seen.Note();
        ++done[task];
      });
      EXPECT_EQ(done, std::vector<int>(8, 1)) << "RunEach";
      EXPECT_LE(seen.Count(), most) << "RunEach";
      EXPECT_TRUE(startable != 0 || seen.Only(std::this_thread::get_id()));
    }
    LimitThreadStarts(startable);
    {
      ThreadsSeen seen;
      std::vector<std::size_t> items(50, 0);
      TOrderedPipeline pipeline(items.size(), 8, 8, 4, [&](std::size_t item, std::size_t worker) {
        seen.Note();
        EXPECT_LT(worker, 8U);
        items[item] = item + 1;
      });
      EXPECT_EQ(pipeline.Helpers(), static_cast<std::size_t>(startable));
      for (std::size_t item = 0; item < items.size(); ++item) {
        pipeline.Release(item);
        pipeline.Take(item);
        EXPECT_EQ(items[item], item + 1);
      }
      EXPECT_LE(seen.Count(), std::max<std::size_t>(1, static_cast<std::size_t>(startable)));
      EXPECT_TRUE(startable != 0 || seen.Only(std::this_thread::get_id()));
    }
  }
}

// Taken in order, every item is made before it is taken and none further ahead of the first
// held than the reach, which grows when widened.
TEST(OrderedPipelineTest, ItemsStayWithinTheReach) {
  std::mutex lock;
  std::size_t released = 0;
  std::size_t reach = 3;
  std::size_t furthest = 0;  // how far beyond the first held an item was made
  std::vector<std::atomic<bool>> made(200);
  TOrderedPipeline pipeline(made.size(), 4, 2, reach, [&](std::size_t item, std::size_t worker) {
    {
      const std::lock_guard held(lock);
      furthest = std::max(furthest, item + 1 - released);
      EXPECT_LT(item, released + reach) << "item " << item;
    }
    EXPECT_LT(worker, 4U);
    made[item] = true;
  });
  for (std::size_t item = 0; item < made.size(); ++item) {
    {
      const std::lock_guard held(lock);
      released = item;
      if (item == 100) reach = 8;
    }
    pipeline.Release(item);
    if (item == 100) pipeline.Widen(4, 8);
    pipeline.Take(item);
    for (std::size_t before = 0; before <= item; ++before) ASSERT_TRUE(made[before]) << before;
  }
  EXPECT_LE(furthest, 8U);
}

// A calling thread that makes items while it waits makes them as the last worker, beside the
// helpers, each item once, none beyond the reach; with no helper it makes them all.
TEST(OrderedPipelineTest, CallerMakesItemsAsTheLastWorker) {
  for (const int startable : {-1, 1, 0}) {
    SCOPED_TRACE(std::to_string(startable) + " threads start");
    const ThreadStartLimit limit(startable);
    const std::thread::id caller = std::this_thread::get_id();
    constexpr std::size_t kReach = 4;
    std::mutex lock;
    std::size_t released = 0;
    std::vector<int> made(40, 0);
    std::vector<std::size_t> makers(made.size(), 99);
    std::vector<bool> byCaller(made.size(), false);
    TOrderedPipeline pipeline(
        made.size(), 2, 3, kReach,
        [&](std::size_t item, std::size_t worker) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const std::lock_guard held(lock);
          EXPECT_LT(item, released + kReach) << "item " << item;
          ++made[item];
          makers[item] = worker;
          byCaller[item] = std::this_thread::get_id() == caller;
        },
        TOrderedPipeline::TCaller::Makes);
    for (std::size_t item = 0; item < made.size(); ++item) {
      {
        const std::lock_guard held(lock);
        released = item;
      }
      pipeline.Release(item);
      pipeline.Take(item);
    }
    const std::size_t helpers = pipeline.Helpers();
    const std::lock_guard held(lock);
    EXPECT_EQ(made, std::vector<int>(made.size(), 1));
    std::size_t madeByCaller = 0;
    for (std::size_t item = 0; item < made.size(); ++item) {
      EXPECT_EQ(byCaller[item], makers[item] == helpers) << "item " << item;
      EXPECT_LE(makers[item], helpers) << "item " << item;
      if (byCaller[item]) ++madeByCaller;
    }
    EXPECT_GT(madeByCaller, 0U);
  }
}

// The first failure of making an item comes out of Take, for that item and every later one; the
// helpers stop.
TEST(OrderedPipelineTest, FailureComesOutOfTake) {
  for (const int startable : {-1, 0}) {
    SCOPED_TRACE(startable < 0 ? "helpers" : "no helper");
    const ThreadStartLimit limit(startable);
    std::atomic<int> madeAfterTheFailure{0};
    TOrderedPipeline pipeline(100, 3, 3, 2, [&](std::size_t item, std::size_t) {
      if (item == 5) throw std::runtime_error("item 5");
      if (item > 20) ++madeAfterTheFailure;
    });
    for (std::size_t item = 0; item < 5; ++item) {
      pipeline.Release(item);
      pipeline.Take(item);
    }
    pipeline.Release(5);
    EXPECT_THROW(pipeline.Take(5), std::runtime_error);
    pipeline.Release(50);
    EXPECT_THROW(pipeline.Take(50), std::runtime_error);
    EXPECT_EQ(madeAfterTheFailure.load(), 0);
  }
}

// A consumer that gives up part way: the pipeline stops its helpers as it goes.
TEST(OrderedPipelineTest, StopsWhenLeftPartWay) {
  std::atomic<int> made{0};
  {
    TOrderedPipeline pipeline(1000, 4, 4, 4, [&](std::size_t, std::size_t) { ++made; });
    pipeline.Take(3);
  }
  EXPECT_LE(made.load(), 8);
  EXPECT_GE(made.load(), 4);
}

// Memory populated beside a fill keeps every byte the fill writes and reads 0 where it wrote
// none; the fill runs on the calling thread with the threads the helpers took fewer, and a fill
// that throws comes out of it.
TEST(ParallelTest, FillWhilePopulatingChangesNoByte) {
  for (const int populators : {0, 1, 3}) {
    SCOPED_TRACE(std::to_string(populators) + " populators");
    const TThreadShare eight(8);
    std::vector<std::unique_ptr<std::uint8_t[]>> stores;
    std::vector<std::span<std::uint8_t>> blocks;
    for (const std::size_t size : {std::size_t{5} << 20, std::size_t{3} << 20, std::size_t{777}}) {
      stores.emplace_back(new std::uint8_t[size]());
      blocks.emplace_back(stores.back().get(), size);
    }
    int threadsOfTheFill = 0;
    std::thread::id filler;
    FillWhilePopulating(blocks, populators, [&] {
      threadsOfTheFill = MachineThreads();
      filler = std::this_thread::get_id();
      // Every other kilobyte of each block, back to front, while the helpers go front to back.
      for (const std::span<std::uint8_t> block : blocks) {
        for (std::size_t at = block.size(); at >= 1024; at -= 2048) {
          std::memset(block.data() + at - 1024, static_cast<int>(at % 251) + 1, 1024);
        }
      }
    });
    EXPECT_EQ(filler, std::this_thread::get_id());
    EXPECT_LE(threadsOfTheFill, 8);
    EXPECT_GE(threadsOfTheFill, 8 - populators);
    for (const std::span<std::uint8_t> block : blocks) {
      std::size_t wrong = 0;
      for (std::size_t at = 0; at < block.size(); ++at) {
        // The kilobyte that ends at `end` was written, the one before it not.
        const std::size_t fromEnd = block.size() - at - 1;
        const std::size_t end = block.size() - fromEnd / 1024 * 1024;
        const bool written = (fromEnd / 1024) % 2 == 0 && end >= 1024;
        const std::uint8_t expected =
            written ? static_cast<std::uint8_t>(end % 251 + 1) : std::uint8_t{0};
        if (block[at] != expected) ++wrong;
      }
      EXPECT_EQ(wrong, 0U) << block.size() << " bytes";
    }
    EXPECT_THROW(
        FillWhilePopulating(blocks, populators, [] { throw std::runtime_error("no fill"); }),
        std::runtime_error);
  }
}

TEST(ParallelTest, FirstFailureComesThroughAfterEveryThreadStopped) {
  std::atomic<int> running{0};
  EXPECT_THROW(ForEachPiece(1000, 1, 8,
                            [&](std::size_t begin, std::size_t) {
                              ++running;
                              if (begin == 10) throw std::runtime_error("piece 10");
                              --running;
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 1);
  const auto failing = [](std::size_t task) {
    if (task >= 2) throw std::runtime_error("task " + std::to_string(task));
  };
  try {
    RunEach(5, failing);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "task 2");
  }
}

// A stream's frames through the frame pipeline: `slots` slots of an input number and a made
// output per piece. What each step saw is checked by `pass`.
struct FrameRun {
  std::size_t frames;
  std::size_t slots;
  std::size_t pieces;
  // Reading this frame fails (none where above frames).
  std::size_t failingRead;
  std::size_t failingMake = SIZE_MAX;
};

struct FrameOutcome {
  std::size_t returned = 0;
  std::vector<std::size_t> passed;
  std::string failure;
  // Frames read beyond the last one passed on, at most.
  std::size_t furthestAhead = 0;
};

FrameOutcome RunFrames(const FrameRun& run, int threads) {
  FrameOutcome outcome;
  std::mutex lock;
  std::vector<std::size_t> inputs(run.slots);
  std::vector<std::vector<std::size_t>> outputs(run.slots, std::vector<std::size_t>(run.pieces));
  std::size_t passedCount = 0;
  TFrameWork work;
  work.read = [&](std::size_t frame, std::size_t slot) {
    if (frame == run.failingRead) throw std::runtime_error("read " + std::to_string(frame));
    if (frame >= run.frames) return false;
    EXPECT_EQ(slot, frame % run.slots);
    const std::lock_guard held(lock);
    outcome.furthestAhead = std::max(outcome.furthestAhead, frame + 1 - passedCount);
    inputs[slot] = frame;
    return true;
  };
  work.make = [&](std::size_t slot, std::size_t piece) {
    if (inputs[slot] == run.failingMake) throw std::runtime_error("make");
    outputs[slot][piece] = inputs[slot] * 1000 + piece;
  };
  work.pass = [&](std::size_t frame, std::size_t slot) {
    for (std::size_t piece = 0; piece < run.pieces; ++piece) {
      EXPECT_EQ(outputs[slot][piece], frame * 1000 + piece) << frame << " " << piece;
    }
    outcome.passed.push_back(frame);
    const std::lock_guard held(lock);
    passedCount = frame + 1;
  };
  try {
    outcome.returned = RunFramePipeline(run.slots, run.pieces, threads, work);
  } catch (const std::runtime_error& failure) {
    outcome.failure = failure.what();
  }
  return outcome;
}

std::vector<std::size_t> FramesUpTo(std::size_t count) {
  std::vector<std::size_t> frames(count);
  for (std::size_t frame = 0; frame < count; ++frame) frames[frame] = frame;
  return frames;
}

// Every frame made whole and passed on in order, within its slots, on any threads; a failed
// read passes on the frames before it, a failed piece stops the work; the same with no helper
// thread.
TEST(FramePipelineTest, FramesInOrderWithinTheirSlots) {
  for (const int startable : {-1, 1, 0}) {
    SCOPED_TRACE(std::to_string(startable) + " threads start");
    const ThreadStartLimit limit(startable);
    for (const int threads : {1, 6}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const FrameOutcome whole = RunFrames({37, 3, 5, SIZE_MAX}, threads);
      EXPECT_EQ(whole.failure, "");
      EXPECT_EQ(whole.returned, 37U);
      EXPECT_EQ(whole.passed, FramesUpTo(37));
      EXPECT_LE(whole.furthestAhead, 3U);

      const FrameOutcome none = RunFrames({0, 2, 4, SIZE_MAX}, threads);
      EXPECT_EQ(none.returned, 0U);
      EXPECT_TRUE(none.passed.empty());

      const FrameOutcome cut = RunFrames({37, 4, 3, 11}, threads);
      EXPECT_EQ(cut.failure, "read 11");
      EXPECT_EQ(cut.passed, FramesUpTo(11));

      const FrameOutcome broken = RunFrames({37, 2, 7, SIZE_MAX, 9}, threads);
      EXPECT_EQ(broken.failure, "make");
      EXPECT_EQ(broken.passed, FramesUpTo(9));
    }
  }
}

}  // namespace
