#include "pictures/Parallel.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "ParallelSeams.h"

namespace {

thread_local int threadShare = 0;  // 0: no share, the whole machine
std::atomic<int> startableThreads{-1};
std::atomic<int> helpersAtWork{0};
std::atomic<int> mostHelpersAtWork{0};

// Counts a helper at work while it lives.
class THelperAtWork {
 public:
  THelperAtWork() {
    const int now = ++helpersAtWork;
    int most = mostHelpersAtWork.load();
    while (now > most && !mostHelpersAtWork.compare_exchange_weak(most, now)) {
    }
  }
  ~THelperAtWork() { --helpersAtWork; }
  THelperAtWork(const THelperAtWork&) = delete;
  THelperAtWork& operator=(const THelperAtWork&) = delete;
};

// The cores of the affinity mask, whatever the mask's size; 0 where it cannot be read.
int AffinityCores() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = ::sched_getaffinity(0, size, set);
    // Kept before CPU_FREE, which may change errno.
    const int error = errno;
    const int cores = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    // EINVAL: the kernel's mask is larger than this one.
    if (got == 0 || error != EINVAL) return cores;
  }
  return 0;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return file ? text.str() : std::string();
}

// The cores that the quotas of a cgroup and its ancestors pay for, the least of them, under the
// hierarchy mounted at `mount`; 0 for none. `quotaOf` reads one folder's quota.
int QuotaCores(const std::string& mount, std::string path,
               const std::function<std::string(const std::string&)>& quotaOf) {
  int least = 0;
  for (;;) {
    // The path /a/b is read as /a/b, then /a, then the mount itself. 0 means no quota and must not
    // win the minimum.
    const int cores = CoresOfCpuQuota(quotaOf(mount + path));
    if (cores > 0) least = least == 0 ? cores : std::min(least, cores);
    const std::size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) return least;
    path.resize(slash);
  }
}

// The cores that this process's cgroup CPU quota pays for (cgroup v2, else v1); 0 for none.
int CgroupCores() {
  std::istringstream groups(FileText("/proc/self/cgroup"));
  int least = 0;
  const auto take = [&](int cores) {
    if (cores > 0) least = least == 0 ? cores : std::min(least, cores);
  };
  for (std::string line; std::getline(groups, line);) {
    // "<id>:<controllers>:<path>"
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path == "/") path.clear();
    if (controllers.empty()) {
      take(QuotaCores("/sys/fs/cgroup", path,
                      [](const std::string& folder) { return FileText(folder + "/cpu.max"); }));
      continue;
    }
    // Commas at both ends match cpu only as a whole name: cpu,cpuacct passes, cpuset does not.
    const std::string listed = "," + controllers + ",";
    if (listed.find(",cpu,") == std::string::npos) continue;
    const auto v1Quota = [](const std::string& folder) {
      const std::string quota = FileText(folder + "/cpu.cfs_quota_us");
      const std::string period = FileText(folder + "/cpu.cfs_period_us");
      // Joined in the order of cpu.max, so one parser serves both; v1's -1 for no quota comes out
      // as 0 cores.
      return quota.empty() || period.empty() ? std::string() : quota + " " + period;
    };
    take(QuotaCores("/sys/fs/cgroup/" + controllers, path, v1Quota));
    if (controllers != "cpu") take(QuotaCores("/sys/fs/cgroup/cpu", path, v1Quota));
  }
  return least;
}

}  // namespace

void LimitThreadStarts(int startable) {
  startableThreads.store(startable);
}

void StartCountingHelpers() {
  mostHelpersAtWork.store(helpersAtWork.load());
}

int MostHelpersAtWork() {
  return mostHelpersAtWork.load();
}

// Rounds up, so that part of a core counts as one: 150000 100000 gives (150000 + 99999) / 100000 =
// 2. A quota of max does not parse and gives 0, as do a missing word and values not above zero.
int CoresOfCpuQuota(std::string_view quotaAndPeriod) {
  std::istringstream words{std::string(quotaAndPeriod)};
  std::string quotaWord;
  std::string periodWord;
  if (!(words >> quotaWord >> periodWord)) return 0;
  long long quota = 0;
  long long period = 0;
  const auto parse = [](const std::string& word, long long& value) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
  };
  if (!parse(quotaWord, quota) || !parse(periodWord, period) || quota <= 0 || period <= 0) {
    return 0;
  }
  const long long cores = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(cores, 1 << 20));
}

// The quota can only lower the mask's count, or stand in where no count is known; the result is at
// least 1.
int AvailableCores() {
  int cores = AffinityCores();
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = CgroupCores();
  if (quota > 0 && (cores <= 0 || quota < cores)) cores = quota;
  return std::max(cores, 1);
}

int MachineThreads() {
  if (threadShare > 0) return threadShare;
  return AvailableCores();
}

// Shares nest: the old one comes back on destruction, which must happen on the same thread, as the
// share is per thread. At least 1, since 0 would mean no share.
TThreadShare::TThreadShare(int threads) : previous_(threadShare) {
  threadShare = std::max(threads, 1);
}

TThreadShare::~TThreadShare() {
  threadShare = previous_;
}

std::vector<std::jthread> StartHelpers(std::size_t count,
                                       const std::function<void(std::size_t helper)>& work) {
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(count);
    for (std::size_t helper = 0; helper < count; ++helper) {
      int startable = startableThreads.load();
      while (startable >= 0 && !startableThreads.compare_exchange_weak(
                                   startable, startable == 0 ? 0 : startable - 1)) {
      }
      if (startable == 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      helpers.emplace_back(
          [work](std::size_t number) {
            const THelperAtWork atWork;
            threadShare = 1;
            work(number);
          },
          helper);
    }
  } catch (const std::system_error&) {
    // The threads that started do the work.
  } catch (const std::bad_alloc&) {
  }
  return helpers;
}

void ForEachPiece(std::size_t count, std::size_t pieceSize, int threads,
                  const std::function<void(std::size_t begin, std::size_t end)>& work) {
  if (count == 0) return;
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  // Rounded up: 10 items in pieces of 4 make 3 pieces, the last holding 2.
  const std::size_t pieces = (count + pieceSize - 1) / pieceSize;
  const std::size_t workers =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, pieces);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto run = [&](std::size_t) {
    // The shared counter gives each piece to one worker. After a failure no new piece begins, but
    // those under way finish.
    for (std::size_t piece = next++; piece < pieces && !failed; piece = next++) {
      try {
        const std::size_t begin = piece * pieceSize;
        work(begin, std::min(count, begin + pieceSize));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  {
    // Helpers are joined at the end of this block, so failure is read without the lock below. The
    // calling thread works too, and does every piece if no helper starts.
    const std::vector<std::jthread> helpers = StartHelpers(workers - 1, run);
    run(workers - 1);
  }
  if (failure) std::rethrow_exception(failure);
}

void FillWhilePopulating(std::span<const std::span<std::uint8_t>> blocks, int populators,
                         const std::function<void()>& fill) {
  // Stretches of whole pages, a megabyte each, the first of every block, then the second...
  constexpr std::size_t kStretch = std::size_t{1} << 20;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> stretches;
#ifdef MADV_POPULATE_WRITE
  for (std::size_t offset = 0;; offset += kStretch) {
    const std::size_t before = stretches.size();
    for (const std::span<std::uint8_t> block : blocks) {
      const auto address = reinterpret_cast<std::uintptr_t>(block.data());
      const std::uintptr_t start = (address + offset + page - 1) / page * page;
      const std::uintptr_t end =
          std::min(address + block.size(), address + offset + kStretch) / page * page;
      if (offset < block.size() && start < end) stretches.emplace_back(start, end);
    }
    if (stretches.size() == before) break;
  }
#endif
  if (stretches.empty() || populators <= 0) {
    fill();
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> filled{false};
  std::vector<std::jthread> helpers =
      StartHelpers(static_cast<std::size_t>(populators), [&](std::size_t) {
        for (std::size_t stretch = next++; stretch < stretches.size() && !filled;
             stretch = next++) {
          const auto [from, to] = stretches[stretch];
          // A system without it (EINVAL) or short of memory leaves the pages to the writers.
          [[maybe_unused]] const int ignored =
              ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
      });
  // The helpers stop once `fill` returns or throws; they are joined as `helpers` goes.
  struct TStopped {
    std::atomic<bool>& filled;
    ~TStopped() { filled = true; }
  };
  const TStopped stopped{filled};
  const TThreadShare share(MachineThreads() - static_cast<int>(helpers.size()));
  fill();
}

void RunEach(std::size_t count, const std::function<void(std::size_t task)>& work) {
  if (count == 0) return;
  std::vector<std::exception_ptr> failures(count);
  const auto run = [&](std::size_t task) {
    try {
      work(task);
    } catch (...) {
      failures[task] = std::current_exception();
    }
  };
  {
    const std::vector<std::jthread> helpers =
        StartHelpers(count - 1, [&](std::size_t helper) { run(helper + 1); });
    run(0);
    // Helper h runs task h + 1. With 4 tasks and one helper started, it runs task 1 and the caller
    // 0, 2 and 3.
    for (std::size_t task = helpers.size() + 1; task < count; ++task) run(task);
  }
  // Every task has run by now; the lowest-numbered failure wins, whichever came first in time.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

TOrderedPipeline::TOrderedPipeline(std::size_t count, std::size_t workers, std::size_t active,
                                   std::size_t reach, TMake make, TCaller caller)
    : count_(count),
      make_(std::move(make)),
      caller_(caller),
      active_(std::max<std::size_t>(active, 1)),
      reach_(std::max<std::size_t>(reach, 1)),
      made_(count, false) {
  helpers_ = StartHelpers(std::min(workers, count), [this](std::size_t worker) { Work(worker); });
}

TOrderedPipeline::~TOrderedPipeline() {
  {
    const std::lock_guard<std::mutex> held(lock_);
    // Set under the lock, so that a helper about to sleep cannot miss it.
    stopping_ = true;
  }
  room_.notify_all();
  // The helpers are joined as helpers_ goes, before what they use.
  helpers_.clear();
}

// Needs lock_ held. madeThrough_ counts the unbroken run of made items from 0: with 0 and 2 made
// it is 1, and making 1 moves it to 3.
void TOrderedPipeline::Made(std::size_t item) {
  made_[item] = true;
  while (madeThrough_ < count_ && made_[madeThrough_]) ++madeThrough_;
  madeOrFailed_.notify_all();
}

// Needs lock_ held and a call from a catch block, for current_exception. failure_ keeps the first
// failure in time, firstFailed_ the lowest item, so the two may belong to different items.
void TOrderedPipeline::Failed(std::size_t item) {
  if (!failure_) failure_ = std::current_exception();
  firstFailed_ = std::min(firstFailed_, item);
  madeOrFailed_.notify_all();
  room_.notify_all();
}

bool TOrderedPipeline::MayBegin(std::size_t worker) const {
  return !stopping_ && !failure_ && next_ < count_ && worker < active_ &&
         next_ < released_ + reach_;
}

void TOrderedPipeline::MakeHere(std::unique_lock<std::mutex>& held) {
  const std::size_t item = next_++;
  held.unlock();
  try {
    make_(item, helpers_.size());
    held.lock();
    Made(item);
  } catch (...) {
    if (!held.owns_lock()) held.lock();
    Failed(item);
  }
}

void TOrderedPipeline::Work(std::size_t worker) {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    // With released_ 3 and reach_ 4, items up to 6 may begin. A worker numbered active_ or above
    // sleeps until Widen raises active_ or the work ends.
    room_.wait(held, [&] {
      return stopping_ || failure_ || next_ == count_ ||
             (worker < active_ && next_ < released_ + reach_);
    });
    if (stopping_ || failure_ || next_ == count_) return;
    const std::size_t item = next_++;
    held.unlock();
    try {
      make_(item, worker);
      held.lock();
      Made(item);
    } catch (...) {
      if (!held.owns_lock()) held.lock();
      Failed(item);
      return;
    }
  }
}

void TOrderedPipeline::Take(std::size_t item) {
  std::unique_lock<std::mutex> held(lock_);
  if (helpers_.empty()) {
    // No helper: the items are made here, in order.
    while (!failure_ && madeThrough_ <= item && next_ < count_) MakeHere(held);
  }
  // After a failure, an item before the failed one that a helper has begun is still made: only
  // a failure at or before `item`, or an item never begun, ends the wait.
  const auto ended = [&] {
    return madeThrough_ > item || (failure_ && (firstFailed_ <= item || next_ <= item));
  };
  if (caller_ == TCaller::Makes) {
    // Woken by every item made: each may end the wait, or let this thread begin another.
    while (!ended()) {
      if (MayBegin(helpers_.size())) {
        MakeHere(held);
      } else {
        madeOrFailed_.wait(held);
      }
    }
  }
  madeOrFailed_.wait(held, ended);
  if (madeThrough_ <= item) std::rethrow_exception(failure_);
}

// Lets go of the items before this one, so that items up to item + reach_ - 1 may begin; moving
// back does nothing.
void TOrderedPipeline::Release(std::size_t item) {
  std::size_t freed = 0;
  bool allActive = false;
  {
    const std::lock_guard<std::mutex> held(lock_);
    if (item <= released_) return;
    freed = item - released_;
    released_ = item;
    allActive = active_ >= helpers_.size();
  }
  // A helper woken for each place let go of; where some are not active, all are woken, since a
  // helper that is not active would sleep on and the place would wait.
  if (!allActive || freed >= helpers_.size()) {
    room_.notify_all();
  } else {
    for (std::size_t place = 0; place < freed; ++place) room_.notify_one();
  }
}

// Only raises the limits. All helpers are woken, since those beyond the old active_ must check
// again.
void TOrderedPipeline::Widen(std::size_t active, std::size_t reach) {
  {
    const std::lock_guard<std::mutex> held(lock_);
    active_ = std::max(active_, active);
    reach_ = std::max(reach_, reach);
  }
  room_.notify_all();
}

namespace {

// Every frame read, made and passed on, one after the other, on the calling thread.
std::size_t RunFramesInTurn(std::size_t slots, std::size_t pieces, const TFrameWork& work) {
  std::size_t frame = 0;
  for (; work.read(frame, frame % slots); ++frame) {
    for (std::size_t piece = 0; piece < pieces; ++piece) work.make(frame % slots, piece);
    work.pass(frame, frame % slots);
  }
  return frame;
}

}  // namespace

std::size_t RunFramePipeline(std::size_t slots, std::size_t pieces, int threads,
                             const TFrameWork& work) {
  slots = std::max<std::size_t>(slots, 1);
  pieces = std::max<std::size_t>(pieces, 1);
  std::mutex lock;
  std::condition_variable changed;
  // Whether the helpers run, or wait to be told that there are too few of them.
  enum class TMode { Starting, Running, InTurn } mode = TMode::Starting;
  std::size_t read = 0;  // frames read whole
  bool ended = false;    // the reading has met the end of the stream, or failed
  std::exception_ptr readFailure;
  std::size_t passed = 0;                   // frames passed on
  std::size_t handedOut = 0;                // pieces handed out, counted over the frames
  std::vector<std::size_t> left(slots, 0);  // pieces of each slot's frame still to make
  // Of making or passing on: nothing more is begun, and no frame from failedFrame on is passed.
  std::exception_ptr failure;
  std::size_t failedFrame = SIZE_MAX;
  bool stopping = false;

  const auto reading = [&] {
    for (std::size_t frame = 0;; ++frame) {
      {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return stopping || failure || frame < passed + slots; });
        if (stopping || failure) return;
      }
      const std::size_t slot = frame % slots;
      bool more = false;
      try {
        more = work.read(frame, slot);
      } catch (...) {
        const std::lock_guard<std::mutex> held(lock);
        readFailure = std::current_exception();
        ended = true;
        changed.notify_all();
        return;
      }
      const std::lock_guard<std::mutex> held(lock);
      if (!more) {
        ended = true;
      } else {
        left[slot] = pieces;
        read = frame + 1;
      }
      changed.notify_all();
      if (!more) return;
    }
  };
  const auto making = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stopping || failure || ended || handedOut < read * pieces; });
      if (stopping || failure || handedOut >= read * pieces) return;
      const std::size_t next = handedOut++;
      const std::size_t slot = (next / pieces) % slots;
      held.unlock();
      try {
        work.make(slot, next % pieces);
      } catch (...) {
        held.lock();
        // Pieces are handed out in order: those of the frames before are all being made.
        if (next / pieces < failedFrame) {
          failure = std::current_exception();
          failedFrame = next / pieces;
        }
        changed.notify_all();
        return;
      }
      held.lock();
      if (--left[slot] == 0) changed.notify_all();
    }
  };

  const std::size_t makers = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::jthread> helpers = StartHelpers(1 + makers, [&](std::size_t helper) {
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] { return mode != TMode::Starting; });
      if (mode == TMode::InTurn) return;
    }
    if (helper == 0) {
      reading();
    } else {
      making();
    }
  });
  {
    const std::lock_guard<std::mutex> held(lock);
    mode = helpers.size() >= 2 ? TMode::Running : TMode::InTurn;
  }
  changed.notify_all();
  if (helpers.size() < 2) {
    helpers.clear();
    return RunFramesInTurn(slots, pieces, work);
  }

  std::size_t frame = 0;
  for (;; ++frame) {
    const std::size_t slot = frame % slots;
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] {
        return frame >= failedFrame || (frame < read && left[slot] == 0) ||
               (ended && frame >= read);
      });
      if (frame >= failedFrame || frame >= read) break;
    }
    try {
      work.pass(frame, slot);
    } catch (...) {
      const std::lock_guard<std::mutex> held(lock);
      failure = std::current_exception();
      failedFrame = frame;
      break;
    }
    const std::lock_guard<std::mutex> held(lock);
    passed = frame + 1;
    changed.notify_all();
  }
  {
    const std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  changed.notify_all();
  helpers.clear();
  if (failure) std::rethrow_exception(failure);
  if (readFailure) std::rethrow_exception(readFailure);
  return frame;
}
