#pragma once

// Reaches the private fields and the show step of the main window, for the tests and the
// benchmarks.

#include "app/Unit1.h"
#include "pictures/Bitmap.h"

struct Form1TestAccess {
  static TBitmap* Cube(TForm1& form) { return form.bmCube; }
  static TBitmap* Sphere(TForm1& form) { return form.bmSphere; }
  static int FaceSize(TForm1& form) { return form.faceSize; }
  static int SphereHeight(TForm1& form) { return form.sphereHeight; }
  static int SphereWidth(TForm1& form) { return form.sphereWidth; }
  static void ShowSpherePicture(TForm1& form) { form.ShowSpherePicture(); }
  // The window keeps its working bitmaps for the life of the process; a benchmark that makes a
  // window per command gives them back itself.
  static void FreeBitmaps(TForm1& form) {
    delete form.bmCube;
    delete form.bmSphere;
    form.bmCube = nullptr;
    form.bmSphere = nullptr;
  }
};
