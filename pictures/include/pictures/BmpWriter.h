#pragma once

// A BMP file written from a picture's rows as they are made, never the whole picture held.

#include <functional>
#include <string>

#include "pictures/PictureRows.h"

// Writes the 24-bit BMP file of width x height pixels (both above 0, a bitmap's store at most)
// whose rows `rows` makes: bands of rows made on `threads` threads at once, each written as soon
// as it and those before it in the file (the bottom row first) are done, through
// ReplaceFileContentAsMade. `beforeReplacing`, when given, runs once every row is written,
// before the file replaces the earlier one; a failure there or in making a row leaves the
// earlier file as it was. The file is the one TBitmap::SaveToFile writes of the same picture.
void WriteBmpOfRows(const std::string& fileName, int width, int height, const TPictureRows& rows,
                    int threads, const std::function<void()>& beforeReplacing = {});
