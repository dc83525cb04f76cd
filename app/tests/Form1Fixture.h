#pragma once

// Makes a fresh main window for every test; Form1TestAccess reaches its private fields.

#include <gtest/gtest.h>

#include "Form1TestAccess.h"
#include "app/Unit1.h"
#include "pictures/JpegReader.h"
#include "pictures/Metafile.h"
#include "platform/Application.h"

// A test with the main window made as the program makes it, and destroyed after the test.
class Form1Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMetafileFormats();
    RegisterJpegFormat();
    Application.CreateForm(&Form1);
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
  }
};
