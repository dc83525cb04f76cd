#include "platform/Application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/Forms.h"

namespace {

struct TitleCase {
  const char* name;
  const char* fileName;
  const char* title;
};

TEST(ApplicationTitleTest, DerivedFromExecutableFileName) {
  const TitleCase cases[] = {
      {"second full stop", "C:\\Tools\\PANO.V2.EXE", "Pano"},
      {"upper-case name", "CUBEPANO.EXE", "Cubepano"},
      {"first full stop ends the title", "MY.PANO.EXE", "My"},
      {"no full stop", "/usr/bin/Cubesphere", "Cubesphere"},
      {"folders with full stops", "/opt/my.tools/cubesphere", "cubesphere"},
      {"backslash folders with full stops", "D:\\my.tools\\PANO.EXE", "Pano"},
      {"lower-case name", "cubepano.exe", "cubepano"},
      {"mixed case", "/usr/bin/CubeSphere", "Cubesphere"},
      {"first character keeps its case", "/usr/bin/xYZ", "xyz"},
  };
  for (const TitleCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TitleFromExecutableName(row.fileName), row.title);
  }
}

TEST(ApplicationTitleTest, RunningProgramIsNamedAfterItsExecutable) {
  EXPECT_EQ(Application.Title(), "platform_tests");
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "platform_tests");
}

// Closing the main window ends the loop even while another window is open; closing another
// window does not. The timers belong to the forms, which Run destroys when the loop ends.
TEST(ApplicationTest, ClosingTheMainFormEndsTheLoop) {
  TForm* mainForm = nullptr;
  TForm* otherForm = nullptr;
  Application.CreateForm(&mainForm);
  Application.CreateForm(&otherForm);
  ASSERT_EQ(Application.MainForm(), mainForm);

  bool loopWentOnAfterOtherClosed = false;
  bool otherOpenWhenMainClosed = false;
  bool loopEndedByTheWatch = false;
  QTimer::singleShot(0, otherForm, [&] {
    otherForm->show();
    otherForm->close();
    QTimer::singleShot(20, mainForm, [&] {
      loopWentOnAfterOtherClosed = true;
      otherForm->show();
      otherOpenWhenMainClosed = otherForm->isVisible();
      mainForm->close();
    });
  });
  // Should the main window's closing not end the loop, closing the last window does.
  QTimer::singleShot(5000, otherForm, [&] {
    loopEndedByTheWatch = true;
    otherForm->close();
  });
  EXPECT_EQ(Application.Run(), 0);
  EXPECT_TRUE(loopWentOnAfterOtherClosed);
  EXPECT_TRUE(otherOpenWhenMainClosed);
  EXPECT_FALSE(loopEndedByTheWatch);
  EXPECT_EQ(Application.MainForm(), nullptr);
}

}  // namespace
