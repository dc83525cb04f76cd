#include "platform/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QRect>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "platform/ErrorBox.h"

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
    HandleException();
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

QRect RectangleOnScreen(const QRect& designed, const QRect& available) {
  if (available.isEmpty() || available.contains(designed)) return designed;
  const int width = std::min(designed.width(), available.width());
  const int height = std::min(designed.height(), available.height());
  const int left = std::clamp(designed.left(), available.left(), available.right() + 1 - width);
  const int top = std::clamp(designed.top(), available.top(), available.bottom() + 1 - height);
  return {left, top, width, height};
}

void TForm::ApplyOuterSizeOnceFrameIsKnown() {
  if (outerSizeApplied_ || !isWindow() || !isVisible()) return;
  if (designedWidth_ <= 0 || designedHeight_ <= 0) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  // Without a reported frame (no window manager, or none yet) the client size stays.
  const bool frameKnown = frame.width() > 0 || frame.height() > 0;
  const QRect designed = frameKnown
                             ? QRect(designedLeft_, designedTop_, designedWidth_, designedHeight_)
                             : QRect(QPoint(designedLeft_, designedTop_), size());
  // Where the designed rectangle reaches beyond the screen's free area (a small screen, a large
  // scale factor), the window is moved onto it and made smaller only as far as it must be.
  const QScreen* screen = this->screen();
  const QRect placed =
      RectangleOnScreen(designed, screen != nullptr ? screen->availableGeometry() : QRect());
  if (!frameKnown) {
    if (placed != designed && !fittedWithoutFrame_) {
      fittedWithoutFrame_ = true;
      resize(placed.size());
      move(placed.topLeft());
    }
    return;
  }
  outerSizeApplied_ = true;
  resize(placed.width() - frame.width(), placed.height() - frame.height());
  move(placed.topLeft());
}

void TForm::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int TScrollBox::WheelLineStep(int contentExtent) {
  // Qt's step of 20 pixels a line, three lines a notch, crosses a picture of 4096 pixels in
  // some seventy notches; the step grows with the content, a 64th of it, so that a picture of a
  // few thousand pixels takes about 20. Smaller pictures keep Qt's step and take fewer, and on
  // the largest a notch is held to a page, so they take more.
  return std::max(kSmallestLineStep, contentExtent / 64);
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event) {
  const bool handled = QScrollArea::eventFilter(watched, event);
  if (watched == widget() && event->type() == QEvent::Resize) UpdateWheelSteps();
  return handled;
}

void TScrollBox::UpdateWheelSteps() {
  const QWidget* content = widget();
  horizontalScrollBar()->setSingleStep(WheelLineStep(content != nullptr ? content->width() : 0));
  verticalScrollBar()->setSingleStep(WheelLineStep(content != nullptr ? content->height() : 0));
}

void TScrollBox::wheelEvent(QWheelEvent* event) {
  if ((event->modifiers() & Qt::ShiftModifier) == 0 || event->angleDelta().y() == 0) {
    QScrollArea::wheelEvent(event);
    return;
  }
  // Shift turns the wheel sideways: forward scrolls to the left, as it scrolls up.
  QScrollBar* bar = horizontalScrollBar();
  // A notch is 120 eighths of a degree; a finer wheel's turns add up to notches.
  sidewaysWheelAngle_ += event->inverted() ? -event->angleDelta().y() : event->angleDelta().y();
  const int notches = sidewaysWheelAngle_ / 120;
  sidewaysWheelAngle_ -= notches * 120;
  // As for the vertical wheel, a notch scrolls at most a page.
  const int step = std::min(QApplication::wheelScrollLines() * bar->singleStep(), bar->pageStep());
  bar->setValue(bar->value() - notches * step);
  event->accept();
}
