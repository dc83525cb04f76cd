#include "platform/ExtCtrls.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <exception>

#include "platform/ErrorBox.h"
#include "platform/QtCanvas.h"

TImage::TImage(QWidget* parent) : QWidget(parent) {
  picture_.SetOnChange([this] { PictureChanged(); });
}

TImage::~TImage() {
  picture_.SetOnChange(nullptr);
}

void TImage::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustSize();
}

void TImage::PictureChanged() {
  AdjustSize();
  update();
}

void TImage::AdjustSize() {
  if (!autoSize_) return;
  const TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr || graphic->Width() <= 0 || graphic->Height() <= 0) return;
  resize(graphic->Width(), graphic->Height());
}

void TImage::paintEvent(QPaintEvent* event) {
  TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr) return;
  try {
    QPainter painter(this);
    // The exposed part only, so that a scroll step of a large picture draws a strip of it.
    painter.setClipRegion(event->region());
    TQtCanvas canvas(painter);
    graphic->Draw(canvas, 0, 0);
  } catch (...) {
    // A modal box may not run inside a paint event; it is shown right after it.
    std::exception_ptr failure = std::current_exception();
    QMetaObject::invokeMethod(
        this, [failure] { ShowException(failure); }, Qt::QueuedConnection);
  }
}
