#pragma once

// What the picture readers need to know of the display. The window program reads the screen's
// values once at start-up; without a screen these defaults hold.

struct TDisplayTraits {
  int bitsPerPixel = 24;   // bits per pixel times colour planes
  int pixelsPerInch = 96;  // the screen's vertical logical pixels per inch
};

const TDisplayTraits& Display();
void SetDisplay(const TDisplayTraits& traits);
