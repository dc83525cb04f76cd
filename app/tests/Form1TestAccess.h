#pragma once

// Reaches the private fields and the show step of the main window, and makes a fresh main
// window for every test.

#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "pictures/Jpeg.h"
#include "platform/Application.h"

struct TForm1TestAccess {
  static TBitmap* Cube(TForm1& form) { return form.bmCube; }
  static TBitmap* Sphere(TForm1& form) { return form.bmSphere; }
  static int FaceSize(TForm1& form) { return form.faceSize; }
  static int SphereHeight(TForm1& form) { return form.sphereHeight; }
  static int SphereWidth(TForm1& form) { return form.sphereWidth; }
  static void ShowSpherePicture(TForm1& form) { form.ShowSpherePicture(); }
};

// A test with the main window made as the program makes it, and destroyed after the test.
class Form1Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterJpegFormat();
    Application.CreateForm(&Form1);
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
  }
};
