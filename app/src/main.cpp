#include "app/Unit1.h"
#include "pictures/JpegReader.h"
#include "platform/Application.h"

int main() {
  Application.Initialize();
  // The JPEG support registers itself before the window is made, so that the open-picture
  // dialog lists its types.
  RegisterJpegFormat();
  Application.CreateForm(&Form1);
  return Application.Run();
}
