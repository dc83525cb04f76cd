#pragma once

// Many conversions in one call: each input is converted on its own, several at once, and a
// failing one does not stop the others. The runner knows nothing of what a conversion does.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

struct TBatchItem {
  std::string input;
  std::string output;
};

struct TBatchSettings {
  // Conversions at once, at least 1.
  unsigned jobs = 1;
  // The progress line and the summary (standard error is a terminal, and not --quiet).
  bool showProgress = false;
  // Before each failure's message: "cubesphere-convert".
  std::string program;
};

struct TBatchOutcome {
  std::size_t converted = 0;
  std::size_t failed = 0;
  // The signal (SIGINT, SIGTERM) that stopped the batch; 0 where it ran to its end.
  int interruptedBy = 0;
};

// Prints a warning about the item being converted.
using TItemWarning = std::function<void(const std::string& text)>;

// The conversion of one item; it reports a failure by throwing an Exception (or bad_alloc).
using TConversion = std::function<void(const TBatchItem&, const TItemWarning& warn)>;

// Converts every item, `jobs` at once, each exactly as it would be converted alone. A failure
// prints "<program>: <input>: <message>" on `err`, a warning "<program>: <input>: warning:
// <text>". SIGINT or SIGTERM stops the starting of
// conversions; those running finish.
TBatchOutcome RunBatch(const std::vector<TBatchItem>& items, const TBatchSettings& settings,
                       const TConversion& convert, std::ostream& err);
