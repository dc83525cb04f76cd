#pragma once

// Work shared out over threads: the program's one count of cores and its one way of starting
// threads. Every piece of work is done by exactly one thread and knows nothing of the others, so
// results never depend on the number of threads. A thread that the system will not start is
// done without: the work runs on the threads that did start, the calling thread at the least.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

// The cores this process may run on (at least 1): those of its CPU affinity mask (which taskset
// or a CPU set may make fewer than the machine's), and no more than a cgroup's CPU quota pays for.
int AvailableCores();

// The cores that a cgroup CPU quota pays for, rounded up, from a line of the form of cgroup v2's
// cpu.max ("<quota> <period>" in microseconds, the quota "max" or negative for none); 0 where
// the line sets no quota or cannot be read.
int CoresOfCpuQuota(std::string_view quotaAndPeriod);

// AvailableCores(), or the calling thread's share of them while a TThreadShare lives on it. On
// a helper thread (StartHelpers) 1 unless the helper takes a share of its own: a helper is one
// of the threads of the work that started it, so work it shares out in turn stays on it.
int MachineThreads();

// While it lives, MachineThreads() answers `threads` on the thread that made it: several
// conversions at once each take their share of the machine, not all of it, and a conversion
// told to use N threads uses no more than N, whatever it starts.
class TThreadShare {
 public:
  explicit TThreadShare(int threads);
  ~TThreadShare();
  TThreadShare(const TThreadShare&) = delete;
  TThreadShare& operator=(const TThreadShare&) = delete;

 private:
  int previous_;
};

// Starts up to `count` threads, thread `helper` running work(helper), each with a share of one
// thread (MachineThreads); fewer, or none, where the system will not start more. Each thread
// is joined as its std::jthread goes.
std::vector<std::jthread> StartHelpers(std::size_t count,
                                       const std::function<void(std::size_t helper)>& work);

// Calls work(begin, end) for consecutive pieces of `pieceSize` items (the last one shorter)
// covering [0, count), on up to `threads` threads at once (the calling thread among them), and
// returns when all are done. The first exception thrown by a piece is thrown again here, after
// every thread has stopped; pieces not started by then are skipped.
void ForEachPiece(std::size_t count, std::size_t pieceSize, int threads,
                  const std::function<void(std::size_t begin, std::size_t end)>& work);

// Runs `fill`, which writes the blocks, while up to `populators` helper threads have the system
// give the blocks their memory, as writing them would but without changing a byte, the same
// stretch of each block after the other, from their starts: the threads that fill the blocks
// then stop less at pages the system has yet to give, and the giving, which the system does
// only a few threads at a time, goes on beside their work. `fill` runs on the calling thread
// with a share of the threads (MachineThreads) fewer by the helpers that started; they stop
// when it returns. What the system cannot populate so is left to be had as it is written.
void FillWhilePopulating(std::span<const std::span<std::uint8_t>> blocks, int populators,
                         const std::function<void()>& fill);

// Calls work(task) for each task in [0, count), each on a thread of its own, task 0 on the
// calling thread; a task whose thread does not start runs on the calling thread after its own.
// Returns when all are done, throwing again the exception of the lowest task that threw one.
void RunEach(std::size_t count, const std::function<void(std::size_t task)>& work);

// The frames of a stream whose length shows only at its end (a video), each read in order,
// made in pieces on many threads and passed on in order, no more than `slots` frames held at
// once whatever the stream's length. A frame's slot is frame % slots, the same for its input
// and its output.
struct TFrameWork {
  // Reads the frame into its slot; false at the end of the stream. Called in frame order, on
  // a helper thread of its own, once the slot's frame before has been passed on.
  std::function<bool(std::size_t frame, std::size_t slot)> read;
  // Makes piece `piece` (below `pieces`) of the frame in the slot. Called on several helper
  // threads at once, for pieces of one frame or of several.
  std::function<void(std::size_t slot, std::size_t piece)> make;
  // Passes the frame on once all its pieces are made. Called in frame order on the calling
  // thread.
  std::function<void(std::size_t frame, std::size_t slot)> pass;
};

// Runs the work on up to `threads` threads making pieces, besides the one reading and the
// calling thread; returns the frames passed on. Where reading a frame fails, the frames before
// it are passed on, then its failure is thrown again; where making or passing one on fails, the
// frames before it are passed on (those before a failed pass already were), nothing more is
// begun, and that failure is thrown again once every thread has stopped. Where no helper
// thread starts, the calling thread reads, makes and passes on each frame in turn.
std::size_t RunFramePipeline(std::size_t slots, std::size_t pieces, int threads,
                             const TFrameWork& work);

// Items 0 to count - 1 made on helper threads, no further ahead of the first one still held
// than a reach, and taken in order on the calling thread: an encoder's pieces, which the file
// needs in order, made on many threads within the memory that holding them costs. Where no
// helper thread starts, the calling thread makes each item as it takes it.
class TOrderedPipeline {
 public:
  // Makes item `item` on worker `worker`: helper `worker` (below Helpers()), or the calling
  // thread, worker Helpers(), where it makes items. The items a worker makes, it makes one
  // after the other, so that it may keep what it needs across them (a compressor).
  using TMake = std::function<void(std::size_t item, std::size_t worker)>;

  // What the calling thread does in Take while a helper makes the item it waits for: waits
  // (its own work between the takes, such as writing what it took, is what keeps it busy), or
  // makes the next item that no worker has begun, as the last worker: then `workers` helpers
  // and the calling thread make items on workers + 1 threads.
  enum class TCaller { Waits, Makes };

  // Of the `workers` helpers (and the calling thread after them, where it makes items) only
  // the first `active` make items, each at most `reach` items beyond the first one held (0 at
  // first); both may grow later.
  TOrderedPipeline(std::size_t count, std::size_t workers, std::size_t active, std::size_t reach,
                   TMake make, TCaller caller = TCaller::Waits);
  // Stops the helpers (an item being made is finished) and waits for them.
  ~TOrderedPipeline();
  TOrderedPipeline(const TOrderedPipeline&) = delete;
  TOrderedPipeline& operator=(const TOrderedPipeline&) = delete;

  // Waits until the items up to `item` are made; where one of them cannot be, because making
  // an item threw, throws that exception again (the first one thrown).
  void Take(std::size_t item);
  // The items before `item` are held no more: their places may take the items beyond.
  void Release(std::size_t item);
  // More active helpers, or a longer reach; neither ever shrinks.
  void Widen(std::size_t active, std::size_t reach);
  // The helper threads that started.
  std::size_t Helpers() const { return helpers_.size(); }

 private:
  void Work(std::size_t worker);
  // Whether worker `worker` may begin the next item now; called with the lock held.
  bool MayBegin(std::size_t worker) const;
  // Makes the next item on the calling thread; called with the lock held, which it lets go
  // of while it makes the item.
  void MakeHere(std::unique_lock<std::mutex>& held);
  // Records a made item, or the failure of making it; called with the lock held.
  void Made(std::size_t item);
  void Failed(std::size_t item);

  const std::size_t count_;
  const TMake make_;
  const TCaller caller_;
  std::mutex lock_;
  // Told to the calling thread: an item made, or a failure. Told to the helpers: room for more
  // items, more of them active, or the end.
  std::condition_variable madeOrFailed_;
  std::condition_variable room_;
  std::size_t active_;
  std::size_t reach_;
  std::size_t released_ = 0;     // the items before it are held no more
  std::size_t next_ = 0;         // the next item to make
  std::size_t madeThrough_ = 0;  // the items before it are all made
  std::vector<bool> made_;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // The first item whose making threw; the items before it are still made where begun.
  std::size_t firstFailed_ = std::numeric_limits<std::size_t>::max();
  // Last, so that they stop before the rest goes.
  std::vector<std::jthread> helpers_;
};
