#include "app/Unit1.h"

#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
  Ui::Form1 design;
  design.setupUi(this);
  ScrollBox1 = design.ScrollBox1;
  imCube = design.imCube;
  imSphere = design.imSphere;
  Button1 = design.Button1;
}

void TForm1::FormCreate([[maybe_unused]] TObject* Sender) {
  bmCube = new TBitmap;
  bmCube->SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere = new TBitmap;
  bmSphere->SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere->SetHeight(128);
  bmSphere->SetWidth(512);
}

void TForm1::Button1Click([[maybe_unused]] TObject* Sender) {
  // The open-and-convert command is added next.
}

void TForm1::ShowSpherePicture() {
  imSphere->Picture().Bitmap().Assign(bmSphere);
}
