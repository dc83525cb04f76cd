/*
 * Keeps one process-wide set of display traits, created on first use and overwritten by
 * SetDisplay.
 */
#include "pictures/Display.h"

namespace {
TDisplayTraits& CurrentDisplay() {
  static TDisplayTraits traits;
  return traits;
}
}  // namespace

const TDisplayTraits& Display() {
  return CurrentDisplay();
}
void SetDisplay(const TDisplayTraits& traits) {
  CurrentDisplay() = traits;
}
