/*
 * Drives the main window as a user and the form description would: each test gets a new Form1 from
 * the fixture, checks what creation left in it, and then shows, resizes, clicks or closes it.
 * Tests of bitmaps, handlers and control places read the window unshown, while those of frame,
 * focus, keys and scroll bars first call ShowAndActivate, since these settle only once the window
 * is active. Private bitmaps and sizes are reached through Form1TestAccess. The dialog seam and
 * the Form1 pointer outlive a test's own scope, so a test that changes either puts it back itself.
 */
#include "app/Unit1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Form1Fixture.h"
#include "pictures/JpegReader.h"
#include "platform/Application.h"

namespace {

class Form1Test : public Form1Fixture {
 protected:
  // Returns void because ASSERT_TRUE leaves its function with a plain return. The wait runs the
  // event loop until the window system reports the window active.
  void ShowAndActivate() {
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  }
};

TEST_F(Form1Test, FormCreateMakesBothBitmaps) {
  TBitmap* cube = Form1TestAccess::Cube(*Form1);
  TBitmap* sphere = Form1TestAccess::Sphere(*Form1);
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(sphere, nullptr);
  // The cube bitmap has a pixel format but no size and no pixel store yet; its size comes with a
  // picture. The sphere bitmap below is full size from the start.
  EXPECT_EQ(cube->Width(), 0);
  EXPECT_EQ(cube->Height(), 0);
  EXPECT_EQ(cube->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_FALSE(cube->HasStore());
  EXPECT_EQ(sphere->Width(), 512);
  EXPECT_EQ(sphere->Height(), 128);
  EXPECT_EQ(sphere->PixelFormat(), TPixelFormat::pf24bit);
  // ASSERT rather than EXPECT, so that a wrong fill stops at its first pixel instead of reporting
  // up to 512 * 128 = 65536 failures.
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 512; ++x) ASSERT_EQ(sphere->Pixels(x, y), clWhite) << x << "," << y;
  }
  EXPECT_EQ(Form1TestAccess::FaceSize(*Form1), 0);
  EXPECT_EQ(Form1TestAccess::SphereHeight(*Form1), 0);
  EXPECT_EQ(Form1TestAccess::SphereWidth(*Form1), 0);
}

TEST_F(Form1Test, OpenPictureDialogListsEveryReadableFormat) {
  ASSERT_NE(Form1->OpenPictureDialog1, nullptr);
  EXPECT_EQ(Form1->OpenPictureDialog1->objectName(), QStringLiteral("OpenPictureDialog1"));
  EXPECT_EQ(Form1->OpenPictureDialog1->parent(), Form1);
  // The filter is pairs of description and patterns, all parted by bars. The first of the seven
  // pairs gathers the patterns of the six others, so a format added to one place must be added to
  // both.
  EXPECT_EQ(Form1->OpenPictureDialog1->Filter(),
            "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
            "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|"
            "Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf");
  EXPECT_EQ(Form1->OpenPictureDialog1->FilterIndex(), 1);
  EXPECT_EQ(Form1->OpenPictureDialog1->FileName(), "");
}

TEST_F(Form1Test, WindowsShowTheProgramsIconFromItsResources) {
  QFile resource(QString::fromLatin1(kProgramIconResource));
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  QFile installed(QStringLiteral(CUBESPHERE_SOURCE_DIR "/app/data/cubesphere.svg"));
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  EXPECT_EQ(resource.readAll(), installed.readAll());
  const QImage icon = QApplication::windowIcon().pixmap(QSize(32, 32)).toImage();
  ASSERT_FALSE(icon.isNull());
  // The middle of the icon must not be transparent: a picture that failed to render could still be
  // a non-null image.
  EXPECT_GT(icon.pixelColor(16, 16).alpha(), 0);
  // Equal cache keys mean that the window uses the very icon of the application, not one that
  // merely looks like it.
  EXPECT_EQ(Form1->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(Form1Test, FormDescriptionBindsTheHandlers) {
  // Disconnecting succeeds only for a connection that the form description made.
  EXPECT_TRUE(QObject::disconnect(Form1->Button1, SIGNAL(OnClick(TObject*)), Form1,
                                  SLOT(Button1Click(TObject*))));
  // OnCreate has already fired by now, but its connection remains and can still be found. Both
  // checks remove what they test, which harms no other test because each has its own window.
  EXPECT_TRUE(
      QObject::disconnect(Form1, SIGNAL(OnCreate(TObject*)), Form1, SLOT(FormCreate(TObject*))));
}

// One expected control. The geometry is relative to the parent, so imCube at (0, 0) lies in the
// corner of the scroll box's viewport, not of the window.
struct ControlPlace {
  const char* name;
  QWidget* control;
  QWidget* parent;
  QRect geometry;
};

TEST_F(Form1Test, ControlsStandWhereDesigned) {
  const ControlPlace places[] = {
      {"ScrollBox1", Form1->ScrollBox1, Form1->ClientArea(), {0, 144, 513, 209}},
      {"imCube", Form1->imCube, Form1->ScrollBox1->viewport(), {0, 0, 329, 177}},
      {"imSphere", Form1->imSphere, Form1->ClientArea(), {0, 8, 512, 128}},
      {"Button1", Form1->Button1, Form1->ClientArea(), {520, 8, 75, 25}},
  };
  for (const ControlPlace& row : places) {
    // Adds the control's name to any failure in the loop, which would otherwise not tell the rows
    // apart.
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.control, nullptr);
    EXPECT_EQ(row.control->objectName(), QString::fromLatin1(row.name));
    EXPECT_EQ(row.control->parentWidget(), row.parent);
    EXPECT_EQ(row.control->geometry(), row.geometry);
  }
  // Being the scroll box's widget is what makes imCube scroll; a mere child of the viewport would
  // have the same parent and geometry.
  EXPECT_EQ(Form1->ScrollBox1->widget(), Form1->imCube);
  EXPECT_TRUE(Form1->imCube->AutoSize());
  EXPECT_FALSE(Form1->imSphere->AutoSize());
  EXPECT_EQ(Form1->Button1->text(), QStringLiteral("Button1"));
  EXPECT_FALSE(Form1->Button1->isDefault());
  EXPECT_EQ(Form1->ScrollBox1->focusPolicy(), Qt::NoFocus);
}

TEST_F(Form1Test, WindowLooksAsDesigned) {
  ShowAndActivate();
  EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(Form1->windowIconText().toStdString(), Application.Title());
  // The offscreen platform reports a frame of 2 pixels, so the outer size is the designed one.
  ASSERT_NE(Form1->frameGeometry().size(), Form1->size());
  EXPECT_EQ(Form1->frameGeometry(), QRect(184, 121, 607, 382));
  // Left and Height speak of the outer frame, hence the same 184 and 382 as in the rectangle
  // above.
  EXPECT_EQ(Form1->Left(), 184);
  EXPECT_EQ(Form1->Height(), 382);
  EXPECT_EQ(Form1->font().pixelSize(), 11);
  EXPECT_TRUE(Form1->font().families().contains(QStringLiteral("MS Sans Serif")));
  EXPECT_EQ(Form1->ClientArea()->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Run again in a child process of this test program at scale factor 2, where the offscreen
// platform's screen of 800 x 600 pixels holds 400 x 300: the designed rectangle does not fit.
TEST_F(Form1Test, WindowStaysOnTheScreenAtALargeScaleFactor) {
  // The variable marks the child process. Without this branch and its return the child would start
  // a child of its own, and so on.
  if (qEnvironmentVariableIsSet("CUBESPHERE_TEST_AT_SCALE_2")) {
    ShowAndActivate();
    // The window may be fitted to the screen only after it is shown, so the test waits up to two
    // seconds for the designed width of 607 to come down to 400 or less.
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->frameGeometry().width() <= 400; }, 2000));
    EXPECT_TRUE(Form1->screen()->availableGeometry().contains(Form1->frameGeometry()))
        << Form1->frameGeometry().x() << "," << Form1->frameGeometry().y() << " "
        << Form1->frameGeometry().width() << "x" << Form1->frameGeometry().height();
    return;
  }
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // The two settings stand before the program in the shell command, so they reach only the child.
  // Its exit code is 0 when the one test chosen by the filter passes.
  const std::string command = "QT_SCALE_FACTOR=2 CUBESPHERE_TEST_AT_SCALE_2=1 '" + program +
                              "' --gtest_filter=Form1Test.WindowStaysOnTheScreenAtALargeScaleFactor"
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Form1Test, StartsEmptyWithFocusOnButton1) {
  ShowAndActivate();
  EXPECT_EQ(QApplication::focusWidget(), Form1->Button1);
  EXPECT_EQ(Form1->imSphere->Picture().Graphic(), nullptr);
  EXPECT_EQ(Form1->imCube->Picture().Graphic(), nullptr);
  EXPECT_FALSE(Form1->ScrollBox1->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Form1->ScrollBox1->verticalScrollBar()->isVisible());
  EXPECT_FALSE(Form1->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Form1->verticalScrollBar()->isVisible());
}

TEST_F(Form1Test, SpaceAndEnterOnButton1RunItsClick) {
  ShowAndActivate();
  // Each click runs the command; its dialog is answered with Cancel at once.
  TOpenPictureDialog::SetExecuteSeam([](TOpenPictureDialog&) { return false; });
  // Counts the signal itself, so each of the three keys must give exactly one click: space, the
  // main Return key and the keypad's Enter.
  QSignalSpy clicks(Form1->Button1, &TButton::OnClick);
  // Keys go to the window, which hands them to the control that has the focus.
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Space);
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Return);
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Enter);
  // The seam is set on the class, not on this window's dialog, and would otherwise go on answering
  // Cancel in later tests.
  TOpenPictureDialog::SetExecuteSeam(nullptr);
  EXPECT_EQ(clicks.count(), 3);
}

TEST_F(Form1Test, ClientAreaScrollsWhenSmallerAndStaysWhenLarger) {
  ShowAndActivate();
  // Too small both ways: Button1 ends at 520 + 75 = 595 across and ScrollBox1 at 144 + 209 = 353
  // down. The events must be processed before the scroll bars follow the new size.
  Form1->resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Form1->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(Form1->verticalScrollBar()->isVisible());

  Form1->resize(900, 700);
  QCoreApplication::processEvents();
  EXPECT_FALSE(Form1->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Form1->verticalScrollBar()->isVisible());
  // Mapped to the window, the controls keep the places they have in the client area, so the extra
  // room neither centres nor stretches the design.
  EXPECT_EQ(Form1->imSphere->mapTo(Form1, QPoint(0, 0)), QPoint(0, 8));
  EXPECT_EQ(Form1->Button1->mapTo(Form1, QPoint(0, 0)), QPoint(520, 8));
  EXPECT_EQ(Form1->ScrollBox1->geometry(), QRect(0, 144, 513, 209));
}

TEST_F(Form1Test, ClosingEndsTheLoopWithExitCodeZero) {
  // A zero timer fires only once the event loop runs, so the close happens inside Run and not
  // before it.
  QTimer::singleShot(0, [] { Form1->close(); });
  EXPECT_EQ(Application.Run(), 0);
  // Run destroys the forms it ran.
  Form1 = nullptr;
}

// The strip shows the sphere bitmap as it was at the last show. Showing shares the pixel store
// instead of copying it, and the next write to the sphere bitmap parts the two.
TEST_F(Form1Test, StripKeepsPictureOfLastShow) {
  TBitmap* sphere = Form1TestAccess::Sphere(*Form1);
  sphere->SetPixels(0, 0, 0x000000FF);  // red
  Form1TestAccess::ShowSpherePicture(*Form1);
  TBitmap& strip = Form1->imSphere->Picture().Bitmap();
  EXPECT_TRUE(strip.SharesStoreWith(*sphere));

  // Colours hold red in the lowest byte and blue in the third. This first write after the show
  // must split the store, leaving the strip red at (0, 0) and white at its last pixel, (511, 127).
  sphere->SetPixels(0, 0, 0x00FF0000);  // blue
  sphere->SetPixels(511, 127, clBlack);
  EXPECT_FALSE(strip.SharesStoreWith(*sphere));
  EXPECT_EQ(strip.Pixels(0, 0), 0x000000FF);
  EXPECT_EQ(strip.Pixels(511, 127), clWhite);
  // Renders the control as well, since the strip's bitmap could be right while the painted picture
  // followed the changed one.
  const QImage shot = Form1->imSphere->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(511, 127), QColor(Qt::white));
}

}  // namespace
