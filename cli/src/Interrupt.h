#pragma once

// Ctrl-C during a batch: SIGINT and SIGTERM ask the batch to stop starting conversions instead
// of ending the process, so that no conversion is cut in the middle of its output.

// While it lives, SIGINT and SIGTERM are recorded instead of ending the process (a signal that
// the process ignores stays ignored); the handling found is restored afterwards.
class TInterruptWatch {
 public:
  TInterruptWatch();
  ~TInterruptWatch();
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

  // The signal received, 0 while none was.
  int Received() const;
};
