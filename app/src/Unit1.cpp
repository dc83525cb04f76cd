#include "app/Unit1.h"

#include "ui_Unit1.h"

#include "platform/SysUtils.h"
#include "projection/Projection.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
  Ui::Form1 design;
  design.setupUi(this);
  ScrollBox1 = design.ScrollBox1;
  imCube = design.imCube;
  imSphere = design.imSphere;
  Button1 = design.Button1;
  OpenPictureDialog1 = design.OpenPictureDialog1;
}

void TForm1::FormCreate([[maybe_unused]] TObject* Sender) {
  bmCube = new TBitmap;
  bmCube->SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere = new TBitmap;
  bmSphere->SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere->SetHeight(128);
  bmSphere->SetWidth(512);
}

// Every failure ends the command at its step and goes on to the default error box; what was
// done before it stays done. No event is handled from the dialog's close to the end.
void TForm1::Button1Click([[maybe_unused]] TObject* Sender) {
  OpenPictureDialog1->SetInitialDir(GetCurrentDir());
  if (!OpenPictureDialog1->Execute()) return;
  // When the folder cannot be made current the command goes on where it is.
  SetCurrentDir(ExtractFileDir(OpenPictureDialog1->FileName()));

  imCube->Picture().LoadFromFile(OpenPictureDialog1->FileName());

  bmCube->SetHeight(imCube->height());
  bmCube->SetWidth(imCube->width());
  bmCube->Assign(imCube->Picture().Graphic());

  faceSize = bmCube->Height() / 2;
  sphereHeight = bmSphere->Height();
  sphereWidth = bmSphere->Width();
  // Not cleared first: a pixel that no face takes keeps the colour of the last command.
  ProjectCubeToSphere(*bmCube, *bmSphere, faceSize, sphereWidth, sphereHeight);

  ShowSpherePicture();
  bmSphere->SaveToFile("sphere.bmp");
}

void TForm1::ShowSpherePicture() {
  imSphere->Picture().Bitmap().Assign(bmSphere);
}
