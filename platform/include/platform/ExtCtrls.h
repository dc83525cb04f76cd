#pragma once

// The image control.

#include <QWidget>

#include "pictures/Picture.h"

class QPaintEvent;

// Shows its picture at the picture's own size from its top-left corner, opaque, neither
// stretched nor centred; with no picture nothing is drawn and the parent shows through. A
// change of the picture asks for a repaint at the next paint request, never at once.
class TImage : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

 public:
  explicit TImage(QWidget* parent = nullptr);
  ~TImage() override;

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  // With AutoSize on, the control takes the size of every picture whose width and height are
  // both above 0, keeping its top-left corner.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PictureChanged();
  void AdjustSize();

  TPicture picture_;
  bool autoSize_ = false;
};
