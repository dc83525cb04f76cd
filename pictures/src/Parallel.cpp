#include "pictures/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
thread_local int threadShare = 0;  // 0: no share, the whole machine
}  // namespace

int MachineThreads() {
  if (threadShare > 0) return threadShare;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TThreadShare::TThreadShare(int threads) : previous_(threadShare) {
  threadShare = std::max(threads, 1);
}

TThreadShare::~TThreadShare() {
  threadShare = previous_;
}

void ForEachPiece(std::size_t count, std::size_t pieceSize, int threads,
                  const std::function<void(std::size_t begin, std::size_t end)>& work) {
  if (count == 0) return;
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  const std::size_t pieces = (count + pieceSize - 1) / pieceSize;
  const std::size_t workers =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, pieces);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto run = [&] {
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
  if (workers == 1) {
    run();
  } else {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t helper = 1; helper < workers; ++helper) helpers.emplace_back(run);
    run();
  }
  if (failure) std::rethrow_exception(failure);
}
