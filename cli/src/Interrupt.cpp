/*
 * Keeps the first SIGINT or SIGTERM in a process-wide atomic while a watch lives, then puts back
 * the handling it found.
 */
#include "Interrupt.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace {

constexpr std::array<int, 2> kStoppingSignals = {SIGINT, SIGTERM};

std::atomic<int> received{0};
// A signal handler may touch an atomic only if it takes no lock.
static_assert(std::atomic<int>::is_always_lock_free);

std::array<struct sigaction, kStoppingSignals.size()> previousHandlers{};
std::array<bool, kStoppingSignals.size()> installed{};

void OnStoppingSignal(int signal) {
  int expected = 0;
  // The exchange succeeds only from 0, so the first signal is kept: SIGINT followed by SIGTERM
  // still reads as SIGINT.
  received.compare_exchange_strong(expected, signal);
}

}  // namespace

TInterruptWatch::TInterruptWatch() {
  received.store(0);
  for (std::size_t index = 0; index < kStoppingSignals.size(); ++index) {
    struct sigaction& previous = previousHandlers[index];
    if (::sigaction(kStoppingSignals[index], nullptr, &previous) != 0) continue;
    // sa_handler has meaning only without SA_SIGINFO, so the flag is tested first.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction recording {};
    recording.sa_handler = OnStoppingSignal;
    recording.sa_flags = SA_RESTART;
    sigemptyset(&recording.sa_mask);
    installed[index] = ::sigaction(kStoppingSignals[index], &recording, nullptr) == 0;
  }
}

TInterruptWatch::~TInterruptWatch() {
  for (std::size_t index = 0; index < kStoppingSignals.size(); ++index) {
    if (installed[index]) ::sigaction(kStoppingSignals[index], &previousHandlers[index], nullptr);
    installed[index] = false;
  }
}

int TInterruptWatch::Received() const {
  return received.load();
}
