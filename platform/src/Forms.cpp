#include "platform/Forms.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QRect>
#include <algorithm>

#include "platform/Application.h"

TForm::TForm(QWidget* parent) : QScrollArea(parent), clientArea_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  // A form's background is the system's button face.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  clientArea_->setObjectName(QStringLiteral("clientArea"));
  clientArea_->setAutoFillBackground(true);
  setWidget(clientArea_);
  setWidgetResizable(true);
  // What the scroll area is made of itself; everything the form description adds later is a
  // control.
  for (QObject* part : children()) ownParts_.push_back(part);
}

TForm::~TForm() = default;

int TForm::Left() const {
  return frameGeometry().x();
}
void TForm::SetLeft(int left) {
  designedLeft_ = left;
  move(left, y());
}
int TForm::Top() const {
  return frameGeometry().y();
}
void TForm::SetTop(int top) {
  designedTop_ = top;
  move(x(), top);
}
int TForm::Width() const {
  return frameGeometry().width();
}
void TForm::SetWidth(int width) {
  designedWidth_ = width;
  outerSizeApplied_ = false;
  ApplyOuterSizeOnceFrameIsKnown();
}
int TForm::Height() const {
  return frameGeometry().height();
}
void TForm::SetHeight(int height) {
  designedHeight_ = height;
  outerSizeApplied_ = false;
  ApplyOuterSizeOnceFrameIsKnown();
}

int TForm::FontPixelSize() const {
  return font().pixelSize();
}
void TForm::SetFontPixelSize(int pixelSize) {
  QFont font = this->font();
  font.setPixelSize(pixelSize);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
}

void TForm::AfterConstruction() {
  AdoptControls();
  try {
    emit OnCreate(this);
  } catch (...) {
    Application.HandleException();
  }
}

void TForm::AdoptControls() {
  int right = 0;
  int bottom = 0;
  const QObjectList children = this->children();
  for (QObject* child : children) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control == nullptr || control->isWindow()) continue;
    if (std::find(ownParts_.begin(), ownParts_.end(), child) != ownParts_.end()) continue;
    const QRect geometry = control->geometry();
    control->setParent(clientArea_);
    control->setGeometry(geometry);
    right = std::max(right, geometry.x() + geometry.width());
    bottom = std::max(bottom, geometry.y() + geometry.height());
  }
  // Below this size the window scrolls its client area instead of shrinking it.
  clientArea_->setMinimumSize(right, bottom);
}

bool TForm::event(QEvent* event) {
  const bool handled = QScrollArea::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      ApplyOuterSizeOnceFrameIsKnown();
      break;
    default:
      break;
  }
  return handled;
}

void TForm::ApplyOuterSizeOnceFrameIsKnown() {
  if (outerSizeApplied_ || !isWindow() || !isVisible()) return;
  if (designedWidth_ <= 0 || designedHeight_ <= 0) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  // Without a reported frame (no window manager, or none yet) the client size stays.
  if (frame.width() <= 0 && frame.height() <= 0) return;
  outerSizeApplied_ = true;
  resize(designedWidth_ - frame.width(), designedHeight_ - frame.height());
  move(designedLeft_, designedTop_);
}

void TForm::closeEvent(QCloseEvent* event) {
  event->accept();
  if (Application.MainForm() == this) Application.Terminate();
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}
