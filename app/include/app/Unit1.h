#pragma once

// The main window: the sphere strip at the top, the scrolling cube view below it and the one
// button that runs the open-and-convert command.

#include <QWidget>

#include "pictures/Bitmap.h"
#include "platform/Classes.h"
#include "platform/ExtCtrls.h"
#include "platform/ExtDlgs.h"
#include "platform/Forms.h"
#include "platform/StdCtrls.h"

class TForm1 : public TForm {
  Q_OBJECT

 public:
  TScrollBox* ScrollBox1 = nullptr;
  TImage* imCube = nullptr;
  TImage* imSphere = nullptr;
  TButton* Button1 = nullptr;
  TOpenPictureDialog* OpenPictureDialog1 = nullptr;

  explicit TForm1(QWidget* parent = nullptr);

 private:
  // Made once by FormCreate and never freed or replaced: they live as long as the process.
  TBitmap* bmCube = nullptr;
  TBitmap* bmSphere = nullptr;
  int faceSize = 0;
  int sphereHeight = 0;
  int sphereWidth = 0;

 public slots:
  void FormCreate(TObject* Sender);
  void Button1Click(TObject* Sender);

 private:
  // Gives the sphere strip a copy of bmSphere as it is now; the strip repaints at the next
  // paint request, and later writes into bmSphere do not reach it.
  void ShowSpherePicture();

  friend struct Form1TestAccess;
};

extern TForm1* Form1;
