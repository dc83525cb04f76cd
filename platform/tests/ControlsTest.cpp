#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

#include "pictures/Bitmap.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/StdCtrls.h"

namespace {

std::unique_ptr<TBitmap> FilledBitmap(int width, int height, TColor colour) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetHeight(height);
  bitmap->SetWidth(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap->SetPixels(x, y, colour);
  }
  return bitmap;
}

struct KeyCase {
  const char* name;
  Qt::Key key;
  int clicks;
};

TEST(ButtonTest, SpaceAndEnterRunTheClick) {
  QWidget window;
  auto* button = new TButton(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  button->setFocus();
  EXPECT_FALSE(button->isDefault());
  EXPECT_FALSE(button->autoDefault());

  const KeyCase cases[] = {
      {"space", Qt::Key_Space, 1},   {"return", Qt::Key_Return, 1}, {"enter", Qt::Key_Enter, 1},
      {"escape", Qt::Key_Escape, 0}, {"letter", Qt::Key_A, 0},
  };
  for (const KeyCase& row : cases) {
    SCOPED_TRACE(row.name);
    QSignalSpy clicks(button, &TButton::OnClick);
    QTest::keyClick(button, row.key);
    ASSERT_EQ(clicks.count(), row.clicks);
    if (row.clicks > 0) {
      EXPECT_EQ(clicks.at(0).at(0).value<TObject*>(), button);
    }
  }
}

struct AutoSizeCase {
  const char* name;
  bool autoSize;
  int pictureWidth;
  int pictureHeight;
  QSize size;
};

TEST(ImageTest, AutoSizeTakesPictureSizeWhenBothAboveZero) {
  const AutoSizeCase cases[] = {
      {"picture size", true, 100, 50, {100, 50}},  {"empty picture", true, 0, 0, {40, 30}},
      {"no height", true, 100, 0, {40, 30}},       {"no width", true, 0, 50, {40, 30}},
      {"auto-size off", false, 100, 50, {40, 30}},
  };
  for (const AutoSizeCase& row : cases) {
    SCOPED_TRACE(row.name);
    TImage image;
    image.setGeometry(5, 7, 40, 30);
    image.SetAutoSize(row.autoSize);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetHeight(row.pictureHeight);
    bitmap->SetWidth(row.pictureWidth);
    image.Picture().SetGraphic(std::move(bitmap));
    EXPECT_EQ(image.size(), row.size);
    EXPECT_EQ(image.pos(), QPoint(5, 7));
  }
}

TEST(ImageTest, AssignToHeldBitmapResizes) {
  TImage image;
  image.setGeometry(5, 7, 40, 30);
  image.SetAutoSize(true);
  auto source = FilledBitmap(12, 9, clBlack);
  image.Picture().Bitmap().Assign(source.get());
  EXPECT_EQ(image.size(), QSize(12, 9));
}

// The parent's background is green; the image control stands at (2, 3) and is 20 by 10.
class ImagePaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_.resize(30, 20);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::green);
    parent_.setPalette(palette);
    parent_.setAutoFillBackground(true);
    image_ = new TImage(&parent_);
    image_->setGeometry(2, 3, 20, 10);
  }
  QColor At(int x, int y) { return parent_.grab().toImage().pixelColor(x, y); }

  QWidget parent_;
  TImage* image_ = nullptr;
};

TEST_F(ImagePaintTest, NothingDrawnWithoutPicture) {
  const QImage shot = parent_.grab().toImage();
  for (int y = 3; y < 13; ++y) {
    for (int x = 2; x < 22; ++x) ASSERT_EQ(shot.pixelColor(x, y), QColor(Qt::green));
  }
}

TEST_F(ImagePaintTest, PictureDrawnAtNaturalSizeFromTopLeft) {
  image_->Picture().SetGraphic(FilledBitmap(4, 2, 0x00FF0000));  // blue
  const QImage shot = parent_.grab().toImage();
  EXPECT_EQ(shot.pixelColor(2, 3), QColor(Qt::blue));
  EXPECT_EQ(shot.pixelColor(5, 4), QColor(Qt::blue));
  EXPECT_EQ(shot.pixelColor(6, 3), QColor(Qt::green));
  EXPECT_EQ(shot.pixelColor(2, 5), QColor(Qt::green));
  EXPECT_EQ(shot.pixelColor(1, 3), QColor(Qt::green));
}

TEST(ScrollBoxTest, ScrollBarsFollowContentSize) {
  TScrollBox box;
  box.setGeometry(0, 0, 513, 209);
  auto* content = new TImage;
  content->setGeometry(0, 0, 329, 177);
  content->SetAutoSize(true);
  box.setWidget(content);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(box.frameShadow(), QFrame::Sunken);
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(box.verticalScrollBar()->isVisible());

  content->Picture().SetGraphic(FilledBitmap(2000, 1000, clWhite));
  QCoreApplication::processEvents();
  EXPECT_EQ(content->size(), QSize(2000, 1000));
  EXPECT_TRUE(box.horizontalScrollBar()->isVisible());
  EXPECT_TRUE(box.verticalScrollBar()->isVisible());

  content->Picture().SetGraphic(FilledBitmap(100, 50, clWhite));
  QCoreApplication::processEvents();
  EXPECT_EQ(content->size(), QSize(100, 50));
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(box.verticalScrollBar()->isVisible());
}

// How a wheel turned one notch at a time, towards the content's end, crosses a scroll area.
struct WheelCrossing {
  int notches = 0;
  int longestNotch = 0;  // in pixels
  int pageStep = 0;      // of the bar that moved
  int maximum = 0;       // of the bar that moved
  bool otherBarMoved = false;
};

enum class WheelWay { kDown, kShiftSideways, kTiltSideways };

// The scroll area is shown at the size of the window's cube view, holding a content of
// `contentSize`. Gives up after 1000 notches.
WheelCrossing CrossByWheel(QScrollArea& area, QSize contentSize, WheelWay way) {
  area.setGeometry(0, 0, 513, 209);
  auto* content = new QWidget;
  content->resize(contentSize);
  area.setWidget(content);
  area.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
  const bool down = way == WheelWay::kDown;
  QScrollBar* bar = down ? area.verticalScrollBar() : area.horizontalScrollBar();
  QScrollBar* other = down ? area.horizontalScrollBar() : area.verticalScrollBar();
  WheelCrossing crossing;
  crossing.pageStep = bar->pageStep();
  crossing.maximum = bar->maximum();
  const QPointF at(100, 100);
  const QPoint notch = way == WheelWay::kTiltSideways ? QPoint(-120, 0) : QPoint(0, -120);
  const Qt::KeyboardModifiers modifiers =
      way == WheelWay::kShiftSideways ? Qt::ShiftModifier : Qt::NoModifier;
  while (bar->value() < bar->maximum() && crossing.notches < 1000) {
    const int before = bar->value();
    QWheelEvent wheel(at, area.viewport()->mapToGlobal(at), QPoint(), notch, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &wheel);
    ++crossing.notches;
    crossing.longestNotch = std::max(crossing.longestNotch, bar->value() - before);
    if (other->value() != 0) crossing.otherBarMoved = true;
  }
  return crossing;
}

struct WheelCase {
  const char* name;
  QSize content;
  WheelWay way;
};

// About twenty notches cross a picture whose notch lies between Qt's own step and a page of the
// window's cube view: from about 1300 to 4000 pixels tall, or 1500 to 12000 wide. Shift turns
// the wheel sideways.
TEST(ScrollBoxTest, AboutTwentyNotchesCrossAPicture) {
  const WheelCase cases[] = {
      {"tall", QSize(1000, 4096), WheelWay::kDown},
      {"wide", QSize(8192, 1000), WheelWay::kShiftSideways},
      {"faces of 1024, down", QSize(5120, 2048), WheelWay::kDown},
      {"faces of 1024, sideways", QSize(5120, 2048), WheelWay::kShiftSideways},
      {"faces of 2048, sideways", QSize(10240, 4096), WheelWay::kShiftSideways},
      {"very wide", QSize(12288, 600), WheelWay::kShiftSideways},
  };
  for (const WheelCase& row : cases) {
    SCOPED_TRACE(row.name);
    TScrollBox box;
    const WheelCrossing crossing = CrossByWheel(box, row.content, row.way);
    EXPECT_GE(crossing.notches, 15);
    EXPECT_LE(crossing.notches, 25);
    EXPECT_LE(crossing.longestNotch, crossing.pageStep);
    EXPECT_FALSE(crossing.otherBarMoved);
  }
}

// Where a notch's share of the picture is more than the view shows, the notch scrolls one page,
// so that no part of the picture is skipped; such a picture takes more than twenty notches of
// the window's cube view.
TEST(ScrollBoxTest, ANotchScrollsAtMostAPage) {
  const WheelCase cases[] = {
      {"faces of 2048, down", QSize(10240, 4096), WheelWay::kDown},
      {"faces of 4096, down", QSize(20480, 8192), WheelWay::kDown},
      {"faces of 4096, sideways", QSize(20480, 8192), WheelWay::kShiftSideways},
      {"huge", QSize(32768, 32768), WheelWay::kDown},
  };
  for (const WheelCase& row : cases) {
    SCOPED_TRACE(row.name);
    TScrollBox box;
    const WheelCrossing crossing = CrossByWheel(box, row.content, row.way);
    EXPECT_EQ(crossing.longestNotch, crossing.pageStep);
    // Every notch but the last scrolls a whole page.
    EXPECT_EQ(crossing.notches, (crossing.maximum + crossing.pageStep - 1) / crossing.pageStep);
    EXPECT_FALSE(crossing.otherBarMoved);
  }
}

// A picture too small for twenty notches of Qt's own step scrolls by Qt's own step, as a plain
// scroll area does (sideways, as a plain one does with a tilted wheel).
TEST(ScrollBoxTest, SmallPictureScrollsAsAPlainScrollArea) {
  const WheelCase cases[] = {
      {"sample cube picture, down", QSize(640, 256), WheelWay::kDown},
      {"faces of 200, down", QSize(1000, 400), WheelWay::kDown},
      {"faces of 200, sideways", QSize(1000, 400), WheelWay::kShiftSideways},
  };
  for (const WheelCase& row : cases) {
    SCOPED_TRACE(row.name);
    TScrollBox box;
    const WheelCrossing crossing = CrossByWheel(box, row.content, row.way);
    QScrollArea plain;
    plain.setFrameStyle(box.frameStyle());
    const WheelCrossing plainCrossing = CrossByWheel(
        plain, row.content, row.way == WheelWay::kDown ? WheelWay::kDown : WheelWay::kTiltSideways);
    EXPECT_LT(crossing.notches, 15);
    EXPECT_EQ(crossing.notches, plainCrossing.notches);
    EXPECT_EQ(crossing.longestNotch, plainCrossing.longestNotch);
    EXPECT_FALSE(crossing.otherBarMoved);
  }
}

TEST(FormTest, DesignedRectangleIsMovedOntoTheScreenAndShrunkOnlyIfNeeded) {
  const QRect large(0, 0, 1920, 1080);
  // A 1280 x 1024 screen at scale factor 2, with a panel of 30 pixels along its bottom.
  const QRect scaled(0, 0, 640, 497);
  const struct {
    const char* name;
    QRect designed;
    QRect available;
    QRect placed;
  } rows[] = {
      {"fits", QRect(184, 121, 607, 382), large, QRect(184, 121, 607, 382)},
      {"beyond the right edge", QRect(184, 121, 607, 382), scaled, QRect(33, 115, 607, 382)},
      {"beyond the top left", QRect(-50, -20, 300, 200), large, QRect(0, 0, 300, 200)},
      {"larger than the screen", QRect(184, 121, 700, 600), scaled, QRect(0, 0, 640, 497)},
      {"screen elsewhere", QRect(10, 10, 100, 100), QRect(1920, 0, 800, 600),
       QRect(1920, 10, 100, 100)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RectangleOnScreen(row.designed, row.available), row.placed);
  }
}

}  // namespace
