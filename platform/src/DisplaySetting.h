#pragma once

// Hands the screen's values to the picture readers. Kept apart from Qt's headers: Qt's
// application header declares the X11 type Display, which the readers' Display() would clash
// with in one translation unit.

void SetDisplayForPictures(int bitsPerPixel, int pixelsPerInch);
