#include "pictures/EndingSignals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};
// Those that a TInterruptWatch records.
constexpr std::size_t kRecordedSignals = 2;

// What the handler reads may only be lock-free atomics and storage that never moves.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

std::array<std::atomic<bool>, kEndingSignals.size()> recording{};
std::atomic<int> received{0};
std::atomic<int> writesInPlace{0};
std::atomic<int> deferredSignal{0};

// Guarded by handlersMutex: who wants the handler on each signal, and what it replaced.
std::mutex handlersMutex;
std::array<int, kEndingSignals.size()> users{};
std::array<bool, kEndingSignals.size()> installed{};
std::array<struct sigaction, kEndingSignals.size()> previousHandlers{};

}  // namespace

// The names that exist now, in blocks of slots that are added as more are needed at once and
// kept for the process's life, so that the handler can walk them at any moment.
struct TRemovedNameSlot {
  std::atomic<int> state{0};  // free, claimed (being filled) or named (the handler removes it)
  char path[PATH_MAX];
};

namespace {

constexpr int kFree = 0;
constexpr int kClaimed = 1;
constexpr int kNamed = 2;

struct TSlotBlock {
  std::array<TRemovedNameSlot, 64> slots;
  std::atomic<TSlotBlock*> next{nullptr};
};
TSlotBlock firstBlock;

void RemoveNames() {
  for (TSlotBlock* block = &firstBlock; block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    for (TRemovedNameSlot& slot : block->slots) {
      if (slot.state.load(std::memory_order_acquire) == kNamed) ::unlink(slot.path);
    }
  }
}

// Ends the process by `signal` as its default handling would, without the temporary files.
void EndBy(int signal) {
  RemoveNames();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Inside the handler the signal is blocked: it ends the process as the handler returns.
  ::raise(signal);
}

std::size_t IndexOf(int signal) {
  std::size_t index = 0;
  while (index + 1 < kEndingSignals.size() && kEndingSignals[index] != signal) ++index;
  return index;
}

void OnEndingSignal(int signal) {
  const int savedErrno = errno;
  if (recording[IndexOf(signal)].load()) {
    int expected = 0;
    received.compare_exchange_strong(expected, signal);
  } else if (writesInPlace.load() > 0) {
    RemoveNames();
    deferredSignal.store(signal);
  } else {
    EndBy(signal);
  }
  errno = savedErrno;
}

bool IsOurs(const struct sigaction& handling) {
  return (handling.sa_flags & SA_SIGINFO) == 0 && handling.sa_handler == OnEndingSignal;
}

// One more user of the handler on signal `index`; it is installed where `takes` accepts the
// handling found. Called with handlersMutex held.
template <typename Accepts>
void Join(std::size_t index, Accepts takes) {
  ++users[index];
  if (installed[index]) return;
  struct sigaction& previous = previousHandlers[index];
  if (::sigaction(kEndingSignals[index], nullptr, &previous) != 0 || !takes(previous)) return;
  struct sigaction watching {};
  watching.sa_handler = OnEndingSignal;
  watching.sa_flags = SA_RESTART;
  sigemptyset(&watching.sa_mask);
  for (const int other : kEndingSignals) sigaddset(&watching.sa_mask, other);
  installed[index] = ::sigaction(kEndingSignals[index], &watching, nullptr) == 0;
}

// One user fewer; after the last the handling found is restored, unless the program installed
// its own meanwhile. Called with handlersMutex held.
void Leave(std::size_t index) {
  if (--users[index] > 0 || !installed[index]) return;
  installed[index] = false;
  struct sigaction now {};
  if (::sigaction(kEndingSignals[index], nullptr, &now) == 0 && IsOurs(now)) {
    ::sigaction(kEndingSignals[index], &previousHandlers[index], nullptr);
  }
}

bool IsDefault(const struct sigaction& handling) {
  return (handling.sa_flags & SA_SIGINFO) == 0 && handling.sa_handler == SIG_DFL;
}

bool IsIgnored(const struct sigaction& handling) {
  return (handling.sa_flags & SA_SIGINFO) == 0 && handling.sa_handler == SIG_IGN;
}

}  // namespace

TInterruptWatch::TInterruptWatch() {
  const std::lock_guard lock(handlersMutex);
  received.store(0);
  for (std::size_t index = 0; index < kRecordedSignals; ++index) {
    Join(index, [](const struct sigaction& found) { return !IsIgnored(found); });
    // Recorded only where the handler is this layer's: an ignored signal stays ignored.
    recording[index].store(installed[index]);
  }
}

TInterruptWatch::~TInterruptWatch() {
  const std::lock_guard lock(handlersMutex);
  for (std::size_t index = 0; index < kRecordedSignals; ++index) {
    recording[index].store(false);
    Leave(index);
  }
}

int TInterruptWatch::Received() const {
  return received.load();
}

TEndingSignalWatch::TEndingSignalWatch() {
  const std::lock_guard lock(handlersMutex);
  for (std::size_t index = 0; index < kEndingSignals.size(); ++index) Join(index, IsDefault);
}

TEndingSignalWatch::~TEndingSignalWatch() {
  const std::lock_guard lock(handlersMutex);
  for (std::size_t index = 0; index < kEndingSignals.size(); ++index) Leave(index);
}

TRemovedIfEnded::TRemovedIfEnded(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (TSlotBlock* block = &firstBlock;;) {
    for (TRemovedNameSlot& candidate : block->slots) {
      int expected = kFree;
      if (candidate.state.compare_exchange_strong(expected, kClaimed)) {
        std::memcpy(candidate.path, path.c_str(), path.size() + 1);
        candidate.state.store(kNamed, std::memory_order_release);
        slot_ = &candidate;
        return;
      }
    }
    // Every slot taken: on to the next block, added by whichever thread gets there first.
    TSlotBlock* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      auto* added = new TSlotBlock;
      if (block->next.compare_exchange_strong(next, added, std::memory_order_acq_rel)) {
        next = added;
      } else {
        delete added;
      }
    }
    block = next;
  }
}

TRemovedIfEnded::~TRemovedIfEnded() {
  if (slot_ != nullptr) slot_->state.store(kFree, std::memory_order_release);
}

TEndWaits::TEndWaits() {
  writesInPlace.fetch_add(1);
}

TEndWaits::~TEndWaits() {
  if (writesInPlace.fetch_sub(1) == 1) {
    const int signal = deferredSignal.exchange(0);
    if (signal != 0) EndBy(signal);
  }
}
