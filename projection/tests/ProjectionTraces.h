#pragma once

// The projection's takes recorded pixel by pixel, from the tuned evaluation or the reference
// one, for the projection's tests to compare.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ReferenceProjection.h"
#include "projection/Projection.h"

inline constexpr int kWidth = 512;
inline constexpr int kHeight = 128;

using Takes = std::vector<TFaceTake>;

// Every take of every pixel, indexed by column * height + row.
struct Trace {
  int width = 0;
  int height = 0;
  std::vector<Takes> takes;

  const Takes& At(int column, int row) const {
    return takes[static_cast<std::size_t>(column) * static_cast<std::size_t>(height) +
                 static_cast<std::size_t>(row)];
  }
  TSourcePosition LastSource(int column, int row) const {
    const Takes& pixel = At(column, row);
    return pixel.empty() ? TSourcePosition{} : pixel.back().source;
  }
};

template <typename Evaluate>
inline Trace Record(int width, int height, Evaluate&& evaluate) {
  Trace trace{
      width, height,
      std::vector<Takes>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  int lastColumn = 0;
  int lastRow = -1;
  evaluate([&](int column, int row, const TFaceTake& take) {
    // The takes arrive in the pixel loop's order: column by column, top row first.
    EXPECT_TRUE(column > lastColumn || (column == lastColumn && row >= lastRow))
        << column << "," << row;
    lastColumn = column;
    lastRow = row;
    trace
        .takes[static_cast<std::size_t>(column) * static_cast<std::size_t>(height) +
               static_cast<std::size_t>(row)]
        .push_back(take);
  });
  return trace;
}

inline Trace TunedTrace(int faceSize, int width = kWidth, int height = kHeight) {
  return Record(width, height,
                [&](auto&& visitor) { ForEachTake(faceSize, width, height, visitor); });
}

template <typename Extended>
inline Trace ReferenceTrace(int faceSize, int width = kWidth, int height = kHeight) {
  return Record(width, height, [&](auto&& visitor) {
    ForEachTakeReference<Extended>(faceSize, width, height, visitor);
  });
}

inline std::string Describe(const Takes& takes) {
  std::string text;
  for (const TFaceTake& take : takes) {
    text += "face " + std::to_string(static_cast<int>(take.face)) + " u " + std::to_string(take.u) +
            " v " + std::to_string(take.v) + " at (" + std::to_string(take.source.x) + "," +
            std::to_string(take.source.y) + "); ";
  }
  return text.empty() ? "no face" : text;
}
