// The main of the tests that need Qt: one application for all tests, on the offscreen platform
// unless another is asked for.

#include <gtest/gtest.h>

#include "OffscreenApplication.h"

int main(int argc, char** argv) {
  const OffscreenApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
