/*
 * Stores each glyph as seven strings in which 'X' marks an inked cell, and answers a cell query by
 * a linear search for the letter. The table, sizes and lookup are constexpr, so they also work in
 * constant expressions.
 */
#pragma once

// A font of 5 x 7 cells for the capital letters that the sample pictures write.

#include <array>
#include <cstddef>
#include <string_view>

struct Glyph {
  char letter;
  // Top row first, leftmost cell first. Each string needs kGlyphWidth characters, because the
  // lookup indexes it without a bounds check.
  std::array<std::string_view, 7> rows;
};

// The count must match the entries: a larger one would leave glyphs with empty rows at the end, a
// smaller one does not compile. J, Q, V, X, Y and Z have no glyph.
inline constexpr std::array<Glyph, 20> kFont = {{
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."}},
    {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."}},
    {'D', {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."}},
    {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXX."}},
    {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."}},
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
    {'N', {"X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
    {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
    {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."}},
}};

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Whether cell (column, row) of the letter's glyph is inked; letters without a glyph are blank.
constexpr bool GlyphCellSet(char letter, int column, int row) {
  // For a letter in the table, column must be 0 to 4 and row 0 to 6. For example, 'L' at column 4
  // is blank in row 0 but inked in row 6.
  for (const Glyph& glyph : kFont) {
    if (glyph.letter == letter)
      return glyph.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == 'X';
  }
  // Lower-case letters end here too, since the comparison is exact.
  return false;
}
