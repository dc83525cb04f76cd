#pragma once

// The program's one handling of the signals that end a process by default: SIGINT, SIGTERM and
// SIGHUP. Two kinds of users share it. A batch asks for SIGINT and SIGTERM to be recorded
// instead of ending the process, so that no conversion is cut in the middle of its output; a
// file writer asks for the signals that still end the process to remove its temporary files
// first, and to wait for the end of a write that cannot be undone. A signal that the program
// handles or ignores itself is left to the program.

#include <string>

struct TRemovedNameSlot;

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

// While one lives, a SIGINT, SIGTERM or SIGHUP that ends the process by default (nor is recorded
// by a TInterruptWatch) first removes the names of every TRemovedIfEnded; the handling found is
// restored after the last one. Several may live at once, on several threads.
class TEndingSignalWatch {
 public:
  TEndingSignalWatch();
  ~TEndingSignalWatch();
  TEndingSignalWatch(const TEndingSignalWatch&) = delete;
  TEndingSignalWatch& operator=(const TEndingSignalWatch&) = delete;
};

// A file's name that an ending signal removes while this lives: a temporary file's, from before
// the file of that name exists until it is renamed or removed. As many may live at once as the
// program writes files.
class TRemovedIfEnded {
 public:
  explicit TRemovedIfEnded(const std::string& path);
  ~TRemovedIfEnded();
  TRemovedIfEnded(const TRemovedIfEnded&) = delete;
  TRemovedIfEnded& operator=(const TRemovedIfEnded&) = delete;

 private:
  TRemovedNameSlot* slot_ = nullptr;
};

// While one lives, a signal that would end the process waits for the end of the last one: a
// file written in place, which a signal would leave half written.
class TEndWaits {
 public:
  TEndWaits();
  ~TEndWaits();
  TEndWaits(const TEndWaits&) = delete;
  TEndWaits& operator=(const TEndWaits&) = delete;
};
