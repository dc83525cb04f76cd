/*
 * Words a batch's progress and summary, and keeps one progress line redrawn in place. Update
 * stores the counts and Draw turns them into text with the time since construction. `drawn_` tells
 * whether a line now stands on the terminal: Draw sets it, Clear resets it, and Print goes by it
 * to lift the line and put it back.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

// Back to the line's start, then erase to its end.
constexpr const char* kRedraw = "\r\033[K";

std::string Duration(double seconds) {
  // Rounding up comes first, so 59.2 reads "1 min 0 s" and not "60 s". From an hour on the seconds
  // are dropped: 3725 reads "1 h 2 min".
  const long whole = std::lround(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t failed, std::size_t total, double seconds) {
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " done";
  if (failed > 0) text += " (" + std::to_string(failed) + " failed)";
  // Without a finished picture or elapsed time there is no rate, and the divisions below would be
  // by zero.
  if (done == 0 || seconds <= 0) return text;
  const double rate = static_cast<double>(done) / seconds;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f", rate);
  text += std::string(", ") + rateText + " pictures/s";
  // With 10 of 30 done in 4 s the rate is 2.5, and the 20 left take 8 s.
  if (done < total) text += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
  return text;
}

std::string SummaryText(std::size_t converted, std::size_t failed, std::size_t total,
                        bool interrupted) {
  std::string text = "converted " + std::to_string(converted) + " of " + std::to_string(total);
  if (failed > 0) text += "; " + std::to_string(failed) + " failed";
  if (interrupted) text += "; interrupted";
  return text;
}

TProgressLine::TProgressLine(std::ostream& terminal, std::size_t total, bool shown)
    : terminal_(terminal),
      total_(total),
      shown_(shown),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {
  if (shown_) Draw();
}

void TProgressLine::Update(std::size_t done, std::size_t failed) {
  done_ = done;
  failed_ = failed;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // A skipped redraw loses nothing, as the counts are stored above and the next Draw shows them.
  if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  Draw();
}

void TProgressLine::Print(const std::string& line) {
  // The line is erased first so that the message takes its place, and is drawn again beneath it.
  if (drawn_) terminal_ << kRedraw;
  terminal_ << line << "\n";
  if (drawn_) Draw();
  terminal_.flush();
}

void TProgressLine::Clear() {
  if (!drawn_) return;
  terminal_ << kRedraw << std::flush;
  drawn_ = false;
}

void TProgressLine::Draw() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  terminal_ << kRedraw << ProgressText(done_, failed_, total_, elapsed.count()) << std::flush;
  drawn_ = true;
}
