/*
 * Exceptions are thrown from a click handler, a creation handler, a plain event, a paint and a
 * catch block, and the tests check the message box that each one brings. An ErrorBoxWatcher has to
 * exist before the failure: it records the boxes, and the failing call returns without a user's
 * answer. The wording of the text is checked apart from this, through ErrorBoxText alone.
 */
#include "platform/ErrorBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "ErrorBoxWatcher.h"
#include "pictures/Errors.h"
#include "pictures/Picture.h"
#include "platform/Application.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/StdCtrls.h"

// A form with one button whose click handler fails.
class ClickFailureForm : public TForm {
  Q_OBJECT
 public:
  ClickFailureForm() {
    button = new TButton(this);
    button->setGeometry(8, 8, 75, 25);
    // Signal and slot are matched by their text at run time: after a change to either signature
    // this still compiles, but the click no longer reaches the handler.
    connect(button, SIGNAL(OnClick(TObject*)), this, SLOT(ButtonClick(TObject*)));
  }
  TButton* button;
  int clicks = 0;

 public slots:
  void ButtonClick(TObject* /*Sender*/) {
    // Counted before the throw, so that the count shows the handler was entered although it never
    // finishes.
    ++clicks;
    throw EConvertError("Cannot assign a TIcon to a TBitmap");
  }
};

// A form whose creation handler fails.
class CreateFailureForm : public TForm {
  Q_OBJECT
 public:
  CreateFailureForm() {
    // Connected in the constructor because CreateForm runs the creation handler before it returns,
    // too early for the caller to connect it.
    connect(this, SIGNAL(OnCreate(TObject*)), this, SLOT(FormCreate(TObject*)));
  }

 public slots:
  void FormCreate(TObject* /*Sender*/) { throw EOutOfResources(); }
};

namespace {

struct FullStopCase {
  const char* name;
  std::string message;
  std::string text;
};

TEST(ErrorBoxTextTest, FullStopAfterCharactersAboveFullStop) {
  // The last byte decides: '/' (0x2F) and ':' (0x3A) lie above '.' (0x2E) and get a full stop,
  // while ')' (0x29) and '-' (0x2D) do not. The accented letter ends in byte 0xA9, which has to
  // count as 169, not as a negative char.
  const FullStopCase cases[] = {
      {"letter", "Stream read error", "Stream read error."},
      {"digit", "JPEG error #52", "JPEG error #52."},
      {"colon", "Failed:", "Failed:."},
      {"slash", "a/b/", "a/b/."},
      {"question mark", "Why?", "Why?."},
      {"byte above 0x7F", "Fichier \xC3\xA9", "Fichier \xC3\xA9."},
      {"full stop", "Done.", "Done."},
      {"exclamation mark", "Stop!", "Stop!"},
      {"closing parenthesis", "Unknown picture file extension (.)",
       "Unknown picture file extension (.)"},
      {"comma", "one,", "one,"},
      {"hyphen", "a-", "a-"},
      {"quotation mark", "\"a\"", "\"a\""},
      {"apostrophe", "'a'", "'a'"},
      {"space", "a ", "a "},
      {"line break", "a\n", "a\n"},
      {"empty", "", ""},
  };
  for (const FullStopCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ErrorBoxText(row.message), row.text);
  }
}

TEST(ErrorBoxTest, ClickFailureShowsBoxAndWindowGoesOn) {
  ClickFailureForm* form = nullptr;
  Application.CreateForm(&form);
  // Application.Run, which destroys the forms when its loop ends, is not called here, so the test
  // deletes the form itself.
  std::unique_ptr<ClickFailureForm> owner(form);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

  ErrorBoxWatcher watcher;
  QTest::mouseClick(form->button, Qt::LeftButton);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  const SeenErrorBox& box = watcher.Boxes()[0];
  EXPECT_EQ(box.caption.toStdString(), Application.Title());
  EXPECT_EQ(box.text, QStringLiteral("Cannot assign a TIcon to a TBitmap."));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_EQ(box.modality, Qt::ApplicationModal);
  EXPECT_EQ(box.textFormat, Qt::PlainText);

  // The window still works: the next click runs the handler again.
  QTest::mouseClick(form->button, Qt::LeftButton);
  EXPECT_EQ(form->clicks, 2);
  EXPECT_EQ(watcher.Boxes().size(), 2u);
  EXPECT_TRUE(form->isVisible());
}

TEST(ErrorBoxTest, CreationFailureShowsBoxBeforeWindowOpens) {
  CreateFailureForm* form = nullptr;
  // Starts as true, so that the test also fails if the watcher's callback never runs.
  bool visibleWhileBoxOpen = true;
  // The callback reads `form` while CreateForm is still running, so CreateForm has to store the
  // pointer before the creation handler can fail.
  ErrorBoxWatcher watcher([&] { visibleWhileBoxOpen = form->isVisible(); });
  Application.CreateForm(&form);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text, QStringLiteral("Out of system resources."));
  EXPECT_FALSE(visibleWhileBoxOpen);

  bool visibleInLoop = false;
  // Runs once Run has started the loop. Closing the main form then ends the loop, and Run destroys
  // the form, so no owner is kept here.
  QTimer::singleShot(0, [&] {
    visibleInLoop = form->isVisible();
    form->close();
  });
  EXPECT_EQ(Application.Run(), 0);
  EXPECT_TRUE(visibleInLoop);
}

// A failure that follows the closing of a dialog comes when the window system may not have
// activated any window yet: the box still stands centred over the main window, wherever that
// is, as a dialog box of it (no buttons to minimise or maximise it).
TEST(ErrorBoxTest, BoxStandsCentredOverTheMainWindow) {
  TForm* form = nullptr;
  Application.CreateForm(&form);
  std::unique_ptr<TForm> owner(form);
  ASSERT_EQ(Application.MainForm(), form);
  // With no active window, the box cannot take its owner from there and has to find the main form
  // by other means.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  const QRect screen = form->screen()->geometry();
  // In a corner of the screen, far from its middle.
  form->setGeometry(screen.left() + 10, screen.top() + 20, 320, 240);

  ErrorBoxWatcher watcher;
  try {
    throw EReadError("Stream read error");
  } catch (...) {
    // HandleException takes no argument, so it is called inside the catch block, while the
    // exception is still the current one.
    HandleException();
  }
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  const SeenErrorBox& box = watcher.Boxes()[0];
  EXPECT_EQ(box.owner, form);
  // The horizontal and vertical offsets are added: 2 and 2 pixels pass, 3 and 2 do not.
  EXPECT_LE((box.geometry.center() - form->geometry().center()).manhattanLength(), 4)
      << "box at " << box.geometry.x() << "," << box.geometry.y();
  // The mask leaves only the window type, since the flags also carry the button hints tested next.
  EXPECT_EQ(box.flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(box.flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// A widget whose handling of one event fails outside any handler of our controls.
class FailingWidget : public QWidget {
 public:
  bool event(QEvent* event) override {
    // Only this event type fails; the widget's ordinary events go on to QWidget.
    if (event->type() == QEvent::User) throw EOSError("System Error.  Code: 5.", 5);
    return QWidget::event(event);
  }
};

TEST(ErrorBoxTest, FailureInAnyEventShowsBox) {
  FailingWidget widget;
  ErrorBoxWatcher watcher;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&widget, &event);
  // Sent a second time to show that the first failure did not stop later ones from being reported.
  QCoreApplication::sendEvent(&widget, &event);
  ASSERT_EQ(watcher.Boxes().size(), 2u);
  EXPECT_EQ(watcher.Boxes()[1].text, QStringLiteral("System Error.  Code: 5."));
}

// A picture that cannot draw itself.
class FailingGraphic : public TGraphic {
 public:
  const char* ClassName() const override { return "TFailingGraphic"; }
  int Width() const override { return 4; }
  int Height() const override { return 4; }
  void LoadFromStream(TStream& /*stream*/) override {}
  void Draw(TCanvas& /*canvas*/, int /*left*/, int /*top*/) override {
    throw EJPEG("JPEG error #1");
  }
};

TEST(ErrorBoxTest, PaintFailureShowsBoxAfterThePaint) {
  TImage image;
  image.resize(8, 8);
  image.Picture().SetGraphic(std::make_unique<FailingGraphic>());
  ErrorBoxWatcher watcher;
  // grab paints before it returns. The failure is held back meanwhile, since a box opened inside a
  // paint would run an event loop there; processEvents then lets the box appear.
  image.grab();
  EXPECT_TRUE(watcher.Boxes().empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text, QStringLiteral("JPEG error #1."));
}

}  // namespace

#include "ErrorBoxTest.moc"
