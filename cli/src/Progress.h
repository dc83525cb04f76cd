#pragma once

// What a batch shows on a terminal: one progress line on standard error, redrawn in place,
// the failures above it, and a summary at the end.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

// "12 of 200 done (1 failed), 35.2 pictures/s, 5 s left" after `seconds` of work.
std::string ProgressText(std::size_t done, std::size_t failed, std::size_t total, double seconds);

// "converted 98 of 100; 2 failed", and "; interrupted" where the batch was stopped.
std::string SummaryText(std::size_t converted, std::size_t failed, std::size_t total,
                        bool interrupted);

// The progress line on `terminal`. Not safe for several threads: the batch calls it under its
// lock.
class TProgressLine {
 public:
  // `shown` false: the line is never drawn, and Print only prints.
  TProgressLine(std::ostream& terminal, std::size_t total, bool shown);

  // Redraws the line for `done` finished conversions, at most ten times a second but always
  // for the last one.
  void Update(std::size_t done, std::size_t failed);
  // A line of text above the progress line.
  void Print(const std::string& line);
  // Clears the progress line.
  void Clear();

 private:
  void Draw();

  std::ostream& terminal_;
  std::size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};
