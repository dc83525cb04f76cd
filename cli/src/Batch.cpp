/*
 * Runs a batch of conversions on several workers and reports each result as it comes. A worker
 * takes an item, converts it without holding the lock, then locks to count the outcome and redraw
 * the progress line. A failure becomes text inside the worker, so the other items go on.
 */
#include "Batch.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <ostream>

#include "FailureText.h"
#include "Progress.h"
#include "pictures/EndingSignals.h"
#include "pictures/Errors.h"
#include "pictures/Parallel.h"

TBatchOutcome RunBatch(const std::vector<TBatchItem>& items, const TBatchSettings& settings,
                       const TConversion& convert, std::ostream& err) {
  const TInterruptWatch interrupts;
  std::mutex reporting;
  TProgressLine progress(err, items.size(), settings.showProgress);
  TBatchOutcome outcome;

  // Never more workers than items: with 8 jobs, 3 items and 16 cores, 3 workers get 5 threads
  // each. An empty batch gives 0 workers, hence the floor of 1 in the division below.
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(std::max(settings.jobs, 1u), items.size()));
  // Each conversion that runs beside others takes its share of the cores for its own threads.
  const int share = std::max(1, MachineThreads() / static_cast<int>(std::max(workers, 1u)));
  ForEachPiece(items.size(), 1, static_cast<int>(workers), [&](std::size_t index, std::size_t) {
    // Items skipped after a signal count as neither converted nor failed, so the two counts may
    // add up to less than the batch.
    if (interrupts.Received() != 0) return;
    const TThreadShare threadShare(share);
    const TBatchItem& item = items[index];
    std::string failure;
    const TItemWarning warn = [&](const std::string& text) {
      const std::lock_guard lock(reporting);
      progress.Print(settings.program + ": " + item.input + ": warning: " + text);
    };
    try {
      convert(item, warn);
    } catch (const Exception& error) {
      failure = FailureText(error);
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
  });

  outcome.interruptedBy = interrupts.Received();
  progress.Clear();
  if (settings.showProgress) {
    err << SummaryText(outcome.converted, outcome.failed, items.size(), outcome.interruptedBy != 0)
        << "\n";
  }
  return outcome;
}
