#include "Batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <ostream>
#include <thread>

#include "Interrupt.h"
#include "Progress.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

TBatchOutcome RunBatch(const std::vector<TBatchItem>& items, const TBatchSettings& settings,
                       const TConversion& convert, std::ostream& err) {
  const TInterruptWatch interrupts;
  std::mutex reporting;
  TProgressLine progress(err, items.size(), settings.showProgress);
  TBatchOutcome outcome;
  std::atomic<std::size_t> next{0};

  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(settings.jobs, 1u), items.size()));
  // Each conversion that runs beside others takes its share of the cores for its own threads.
  const int share = std::max(1, MachineThreads() / static_cast<int>(std::max(workers, 1u)));
  const auto work = [&] {
    const TThreadShare threadShare(share);
    while (interrupts.Received() == 0) {
      const std::size_t index = next.fetch_add(1);
      if (index >= items.size()) return;
      const TBatchItem& item = items[index];
      std::string failure;
      try {
        convert(item);
      } catch (const Exception& error) {
        failure = error.Message();
      } catch (const std::bad_alloc&) {
        failure = EOutOfResources().Message();
      } catch (const std::exception& error) {
        failure = error.what();
      }
      const std::lock_guard lock(reporting);
      if (failure.empty()) {
        ++outcome.converted;
      } else {
        ++outcome.failed;
        progress.Print(settings.program + ": " + item.input + ": " + failure);
      }
      progress.Update(outcome.converted + outcome.failed, outcome.failed);
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned worker = 0; worker < workers; ++worker) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();

  outcome.interruptedBy = interrupts.Received();
  progress.Clear();
  if (settings.showProgress) {
    err << SummaryText(outcome.converted, outcome.failed, items.size(), outcome.interruptedBy != 0)
        << "\n";
  }
  return outcome;
}

unsigned DefaultJobs() {
  // The cores this process may run on, which a CPU set or taskset may make fewer than all.
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
