#pragma once

// Work shared out over threads in pieces. Every piece is done by exactly one thread and knows
// nothing of the others, so results never depend on the number of threads.

#include <cstddef>
#include <functional>

// The number of threads the machine runs at once (at least 1), or the calling thread's share of
// them while a TThreadShare lives on it.
int MachineThreads();

// While it lives, MachineThreads() answers `threads` on the thread that made it: several
// conversions at once each take their share of the machine, not all of it.
class TThreadShare {
 public:
  explicit TThreadShare(int threads);
  ~TThreadShare();
  TThreadShare(const TThreadShare&) = delete;
  TThreadShare& operator=(const TThreadShare&) = delete;

 private:
  int previous_;
};

// Calls work(begin, end) for consecutive pieces of `pieceSize` items (the last one shorter)
// covering [0, count), on up to `threads` threads at once, and returns when all are done. The
// first exception thrown by a piece is thrown again here, after every thread has stopped; pieces
// not started by then are skipped.
void ForEachPiece(std::size_t count, std::size_t pieceSize, int threads,
                  const std::function<void(std::size_t begin, std::size_t end)>& work);
