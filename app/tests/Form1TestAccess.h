#pragma once

// Reaches the private fields and the show step of the main window.

#include "app/Unit1.h"

struct TForm1TestAccess {
  static TBitmap* Cube(TForm1& form) { return form.bmCube; }
  static TBitmap* Sphere(TForm1& form) { return form.bmSphere; }
  static int FaceSize(TForm1& form) { return form.faceSize; }
  static int SphereHeight(TForm1& form) { return form.sphereHeight; }
  static int SphereWidth(TForm1& form) { return form.sphereWidth; }
  static void ShowSpherePicture(TForm1& form) { form.ShowSpherePicture(); }
};
