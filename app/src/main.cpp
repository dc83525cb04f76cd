#include "app/Unit1.h"
#include "pictures/JpegReader.h"
#include "pictures/Metafile.h"
#include "platform/Application.h"

int main() {
  Application.Initialize();
  // The metafiles and the JPEG support register themselves before the window is made, so that
  // the open-picture dialog lists their types.
  RegisterMetafileFormats();
  RegisterJpegFormat();
  Application.CreateForm(&Form1);
  return Application.Run();
}
