#pragma once

// The form (a top-level window built from a Qt Designer form description) and the scroll box.

#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <vector>

#include "platform/Classes.h"

class QCloseEvent;
class QEvent;
class QWheelEvent;

// The designed rectangle of a window, moved into the available rectangle where it reaches
// beyond it, and made smaller only where it is larger.
QRect RectangleOnScreen(const QRect& designed, const QRect& available);

// A window whose client area scrolls when the window is made smaller than its controls; made
// larger, the controls stay where they are. The form description places the controls in the
// window itself; AfterConstruction moves them into the scrolled client area.
//
// The position and outer size (Left, Top, Width, Height) count the window system's frame. Until
// the window system reports its frame the window has the client size of the form description.
class TForm : public QScrollArea {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(int FontPixelSize READ FontPixelSize WRITE SetFontPixelSize)

 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  int Left() const;
  void SetLeft(int left);
  int Top() const;
  void SetTop(int top);
  int Width() const;
  void SetWidth(int width);
  int Height() const;
  void SetHeight(int height);
  // The character height of the form's font in pixels; a family that is not installed falls
  // back to the system's sans-serif font.
  int FontPixelSize() const;
  void SetFontPixelSize(int pixelSize);

  // The widget that holds the controls, scrolled inside the window.
  QWidget* ClientArea() const { return clientArea_; }

  // Called once the form and its components exist: adopts the controls into the client area
  // and runs the creation event. A failure in the creation event goes to the default error box.
  void AfterConstruction();

 signals:
  void OnCreate(TObject* Sender);
  // The window has been closed (it is hidden, not destroyed).
  void Closed();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void AdoptControls();
  void ApplyOuterSizeOnceFrameIsKnown();

  QWidget* clientArea_;
  std::vector<QObject*> ownParts_;
  int designedLeft_ = 0;
  int designedTop_ = 0;
  int designedWidth_ = 0;
  int designedHeight_ = 0;
  bool outerSizeApplied_ = false;
  bool fittedWithoutFrame_ = false;
};

// A scroll box: a single sunken border, scroll bars whenever its content reaches beyond it,
// and no keyboard focus. Its content keeps its own size. The wheel scrolls up and down, with
// Shift sideways, by lines that grow with the content's size (WheelLineStep).
class TScrollBox : public QScrollArea {
  Q_OBJECT
 public:
  explicit TScrollBox(QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  static constexpr int kSmallestLineStep = 20;
  // The wheel's line step along a content of this many pixels.
  static int WheelLineStep(int contentExtent);
  void UpdateWheelSteps();

  int sidewaysWheelAngle_ = 0;  // turned but not yet scrolled, in eighths of a degree
};
