// The open-and-convert command, run by clicking Button1 and working the real dialog.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QAbstractItemView>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeView>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandFixtures.h"
#include "ErrorBoxWatcher.h"
#include "Form1Fixture.h"
#include "TempFolder.h"
#include "pictures/Icon.h"
#include "pictures/JpegReader.h"
#include "platform/Application.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kSphereFileSize = 196662;

QString Q(const fs::path& path) {
  return QString::fromStdString(path.string());
}

class CommandTest : public Form1Fixture {
 protected:
  // Clicks Button1 with the dialog worked by these steps; returns the error boxes shown.
  std::vector<SeenErrorBox> RunCommands(std::vector<DialogDriver::Step> steps) {
    const std::size_t count = steps.size();
    DialogDriver driver(std::move(steps));
    ErrorBoxWatcher boxes;
    for (std::size_t run = 0; run < count; ++run) Form1->Button1->Click();
    EXPECT_EQ(driver.Runs(), count);
    return boxes.Boxes();
  }
  // One command that opens this name; returns the texts of the error boxes shown.
  std::vector<QString> Open(const fs::path& name) {
    std::vector<QString> texts;
    for (const SeenErrorBox& box :
         RunCommands({[&](QFileDialog& dialog) { TypeAndOpen(dialog, Q(name)); }})) {
      texts.push_back(box.text);
    }
    return texts;
  }

  TBitmap& Sphere() { return *Form1TestAccess::Sphere(*Form1); }
  TBitmap& Cube() { return *Form1TestAccess::Cube(*Form1); }
  int FaceSize() { return Form1TestAccess::FaceSize(*Form1); }

  TempFolder folder_;
};

TEST_F(CommandTest, CancelAtTheFirstCommandChangesNothing) {
  SeenDialog seen;
  const auto boxes = RunCommands({[&](QFileDialog& dialog) {
    seen = Look(dialog);
    Cancel(dialog);
  }});
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(fs::current_path(), folder_.Path());
  EXPECT_TRUE(folder_.Entries().empty());
  EXPECT_EQ(Form1->imCube->Picture().Graphic(), nullptr);
  EXPECT_EQ(Form1->imSphere->Picture().Graphic(), nullptr);
  EXPECT_EQ(FaceSize(), 0);
  EXPECT_EQ(Form1->OpenPictureDialog1->FileName(), "");
  EXPECT_EQ(Form1->OpenPictureDialog1->FilterIndex(), 1);

  // How the dialog opened the first time.
  EXPECT_EQ(seen.directory, Q(folder_.Path()));
  EXPECT_EQ(seen.nameField, QString());
  EXPECT_EQ(seen.selectedEntry, 0);
  EXPECT_EQ(seen.entries,
            QStringList({"All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)", "JPEG Image File (*.jpg)",
                         "JPEG Image File (*.jpeg)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                         "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"}));
  EXPECT_FALSE(seen.native);
  EXPECT_TRUE(seen.resizable);
  EXPECT_EQ(seen.modality, Qt::ApplicationModal);
  EXPECT_EQ(seen.fileMode, QFileDialog::AnyFile);
}

TEST_F(CommandTest, PictureInAnotherFolderWritesThereAndTheNextDialogOpensThere) {
  const fs::path pictures = folder_.Path() / "pictures";
  fs::create_directory(pictures);
  WriteCubeBmp(pictures / "cube.bmp", 16);

  SeenDialog second;
  const auto boxes = RunCommands({[&](QFileDialog& dialog) {
                                    ChooseEntry(dialog, 3);  // Bitmaps (*.bmp)
                                    // A name relative to the folder the dialog shows.
                                    TypeAndOpen(dialog, "pictures/./cube.bmp");
                                  },
                                  [&](QFileDialog& dialog) {
                                    second = Look(dialog);
                                    Cancel(dialog);
                                  }});
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(fs::current_path(), pictures);
  ASSERT_TRUE(fs::exists(pictures / "sphere.bmp"));
  EXPECT_EQ(fs::file_size(pictures / "sphere.bmp"), kSphereFileSize);
  EXPECT_FALSE(fs::exists(folder_.Path() / "sphere.bmp"));
  EXPECT_EQ(FaceSize(), 16);
  EXPECT_EQ(Form1->imCube->size(), QSize(80, 32));

  EXPECT_EQ(second.directory, Q(pictures));
  EXPECT_EQ(second.nameField, Q(pictures / "cube.bmp"));
  EXPECT_EQ(second.selectedEntry, 3);
  EXPECT_EQ(Form1->OpenPictureDialog1->FileName(), (pictures / "cube.bmp").string());
  EXPECT_EQ(Form1->OpenPictureDialog1->FilterIndex(), 4);
}

TEST_F(CommandTest, TypedNameOfAMissingFileFailsWithItsFullName) {
  fs::create_directory(folder_.Path() / "sub");
  struct Row {
    const char* name;
    const char* typed;    // relative to the folder that the dialog opens in
    const char* current;  // the current directory afterwards, relative to the same
  };
  const Row rows[] = {
      // The chosen file's folder becomes current even though the file is not there.
      {"folder exists", "sub/missing.jpg", "sub"},
      // A folder that does not exist cannot become current; the command goes on.
      {"folder missing", "nowhere/missing.bmp", "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::current_path(folder_.Path());
    const fs::path full = folder_.Path() / row.typed;
    const auto boxes = RunCommands(
        {[&](QFileDialog& dialog) { TypeAndOpen(dialog, QString::fromLatin1(row.typed)); }});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open file " + Q(full) + ".");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), folder_.Path() / row.current))
        << fs::current_path();
    EXPECT_EQ(Form1->OpenPictureDialog1->FileName(), full.string());
    EXPECT_EQ(Form1->imCube->Picture().Graphic(), nullptr);
    EXPECT_FALSE(fs::exists(folder_.Path() / row.current / "sphere.bmp"));
  }
}

TEST_F(CommandTest, UnknownExtensionKeepsTheEarlierPicture) {
  WriteCubeBmp(folder_.Path() / "cube.bmp", 8);
  std::ofstream(folder_.Path() / "notes.txt") << "not a picture\n";
  ASSERT_TRUE(Open(folder_.Path() / "cube.bmp").empty());
  const TGraphic* earlier = Form1->imCube->Picture().Graphic();
  const auto sphereBefore = ReadFileBytes(folder_.Path() / "sphere.bmp");

  // The message ends in a closing parenthesis, so the box adds no full stop.
  EXPECT_EQ(Open(folder_.Path() / "notes.txt"),
            std::vector<QString>{"Unknown picture file extension (.txt)"});
  EXPECT_EQ(Form1->imCube->Picture().Graphic(), earlier);
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "sphere.bmp"), sphereBefore);
}

TEST_F(CommandTest, IconIsShownAndItsCopyFails) {
  const fs::path pictures = folder_.Path() / "pictures";
  const fs::path icons = folder_.Path() / "icons";
  fs::create_directory(pictures);
  fs::create_directory(icons);
  WriteCubeBmp(pictures / "cube.bmp", 8);
  // An icon file of one 1 x 1 image; the icon header is all that loading looks at.
  WriteFileBytes(icons / "app.ico", {0, 0, 1, 0, 0, 0});
  ASSERT_TRUE(Open(pictures / "cube.bmp").empty());
  const TColor stripPixel = Form1->imSphere->Picture().Bitmap().Pixels(100, 60);

  EXPECT_EQ(Open(icons / "app.ico"), std::vector<QString>{"Cannot assign a TIcon to a TBitmap."});
  ASSERT_NE(dynamic_cast<TIcon*>(Form1->imCube->Picture().Graphic()), nullptr);
  EXPECT_EQ(Form1->imCube->size(), QSize(32, 32));
  // The copy had resized the cube copy first, keeping what fitted of the earlier picture (40 x
  // 16) and making the rest white; nothing of the icon came into it.
  EXPECT_EQ(Cube().Width(), 32);
  EXPECT_EQ(Cube().Height(), 32);
  EXPECT_EQ(Cube().Pixels(5, 5), CubePixel(8, 5, 5));
  EXPECT_EQ(Cube().Pixels(5, 20), clWhite);
  EXPECT_EQ(Form1->imSphere->Picture().Bitmap().Pixels(100, 60), stripPixel);
  EXPECT_EQ(fs::current_path(), icons);
  EXPECT_FALSE(fs::exists(icons / "sphere.bmp"));
}

TEST_F(CommandTest, PictureOnePixelHighWritesTheSphereUnchanged) {
  WriteFlatBmp(folder_.Path() / "line.bmp", 10, 1, 0x000000FF);
  ASSERT_TRUE(Open(folder_.Path() / "line.bmp").empty());
  EXPECT_EQ(FaceSize(), 0);
  const auto bytes = ReadFileBytes(folder_.Path() / "sphere.bmp");
  ASSERT_EQ(bytes.size(), kSphereFileSize);
  // All white, as the sphere picture is at start-up.
  EXPECT_TRUE(
      std::all_of(bytes.begin() + 54, bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(Form1->imSphere->Picture().Bitmap().Pixels(0, 0), clWhite);
}

TEST_F(CommandTest, ReadOnlySphereFileFailsAfterTheStripHasTheNewPicture) {
  WriteCubeBmp(folder_.Path() / "cube.bmp", 16);
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  WriteFileBytes(folder_.Path() / "sphere.bmp", old);
  // No write permission for anyone: read-only also for a program running as root.
  ::chmod((folder_.Path() / "sphere.bmp").c_str(), 0444);

  EXPECT_EQ(Open(folder_.Path() / "cube.bmp"),
            std::vector<QString>{"Cannot create file sphere.bmp."});
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "sphere.bmp"), old);
  TBitmap& strip = Form1->imSphere->Picture().Bitmap();
  ASSERT_EQ(strip.Width(), 512);
  EXPECT_EQ(strip.Pixels(256, 64), Sphere().Pixels(256, 64));
  EXPECT_NE(strip.Pixels(256, 64), clWhite);
  EXPECT_EQ(folder_.Entries().size(), 2u);  // no temporary file left behind
}

TEST_F(CommandTest, TwoCommandsOnTheSamePictureWriteTheSameFile) {
  WriteFileBytes(folder_.Path() / "cube.jpg", CubeJpeg(32));
  ASSERT_TRUE(Open(folder_.Path() / "cube.jpg").empty());
  const auto first = ReadFileBytes(folder_.Path() / "sphere.bmp");
  ASSERT_TRUE(Open(folder_.Path() / "cube.jpg").empty());
  EXPECT_EQ(first.size(), kSphereFileSize);
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "sphere.bmp"), first);
}

TEST_F(CommandTest, SmallerFacesKeepTheEarlierColoursWhereNoFaceTakesAPixel) {
  WriteCubeBmp(folder_.Path() / "large.bmp", 128);
  // One colour that the large cube picture does not have.
  constexpr TColor kSecond = 0x00123456;
  WriteFlatBmp(folder_.Path() / "small.bmp", 320, 128, kSecond);

  ASSERT_TRUE(Open(folder_.Path() / "large.bmp").empty());
  TBitmap first;
  first.Assign(&Sphere());
  ASSERT_TRUE(Open(folder_.Path() / "small.bmp").empty());
  EXPECT_EQ(FaceSize(), 64);

  int untaken = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 512; ++x) {
      const TColor now = Sphere().Pixels(x, y);
      // A taken pixel has the small picture's colour, or black where it reads past its edge.
      if (now == kSecond || now == clBlack) continue;
      ++untaken;
      EXPECT_EQ(now, first.Pixels(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(untaken, 34);
  const auto bytes = ReadFileBytes(folder_.Path() / "sphere.bmp");
  ASSERT_EQ(bytes.size(), kSphereFileSize);
  EXPECT_TRUE(std::equal(bytes.begin() + 54, bytes.end(), Sphere().Store().begin()));
}

TEST_F(CommandTest, FileTypeEntriesMatchWhateverTheCase) {
  for (const char* name : {"Cube.JPG", "a.jpeg", "b.BMP", "c.Ico", "notes.txt", "cube"}) {
    WriteFileBytes(folder_.Path() / name, {1});
  }
  std::set<QString> all;
  std::set<QString> jpg;
  std::set<QString> bitmaps;
  RunCommands({[&](QFileDialog& dialog) {
    all = WaitForListedFiles(dialog, {"Cube.JPG", "a.jpeg", "b.BMP", "c.Ico"});
    ChooseEntry(dialog, 1);
    jpg = WaitForListedFiles(dialog, {"Cube.JPG"});
    ChooseEntry(dialog, 3);
    bitmaps = WaitForListedFiles(dialog, {"b.BMP"});
    Cancel(dialog);
  }});
  EXPECT_EQ(all, (std::set<QString>{"Cube.JPG", "a.jpeg", "b.BMP", "c.Ico"}));
  EXPECT_EQ(jpg, std::set<QString>{"Cube.JPG"});
  EXPECT_EQ(bitmaps, std::set<QString>{"b.BMP"});
  // Only a confirmed choice keeps the entry.
  EXPECT_EQ(Form1->OpenPictureDialog1->FilterIndex(), 1);
}

TEST_F(CommandTest, PreviewShowsThePictureSizeOrNone) {
  WriteCubeBmp(folder_.Path() / "cube.bmp", 16);
  std::ofstream(folder_.Path() / "notes.txt") << "not a picture\n";
  WriteFileBytes(folder_.Path() / "broken.jpg", {'B', 'M', 0, 0});
  QString cubeText;
  QString notesText;
  QString brokenText;
  QSize fitted;
  QSize naturalSize;
  RunCommands({[&](QFileDialog& dialog) {
    const auto waitForText = [&](const fs::path& file, const QString& text) {
      TypeName(dialog, Q(file));
      (void)QTest::qWaitFor([&] { return PreviewSizeText(dialog) == text; }, 5000);
      return PreviewSizeText(dialog);
    };
    cubeText = waitForText(folder_.Path() / "cube.bmp", "80 x 32");
    auto* image = dialog.findChild<QLabel*>(QStringLiteral("previewImage"));
    fitted = image->pixmap().size();
    dialog.findChild<QPushButton*>(QStringLiteral("previewNaturalSize"))->click();
    if (auto* window = dialog.findChild<QDialog*>(QStringLiteral("previewWindow"))) {
      if (auto* label = window->findChild<QLabel*>()) naturalSize = label->pixmap().size();
      window->close();
    }
    notesText = waitForText(folder_.Path() / "notes.txt", "(None)");
    brokenText = waitForText(folder_.Path() / "broken.jpg", "(None)");
    Cancel(dialog);
  }});
  EXPECT_EQ(cubeText, "80 x 32");
  EXPECT_EQ(fitted, QSize(80, 32));  // small enough to be shown 1:1
  EXPECT_EQ(naturalSize, QSize(80, 32));
  EXPECT_EQ(notesText, "(None)");
  EXPECT_EQ(brokenText, "(None)");
  // Reading for the preview changed nothing.
  EXPECT_EQ(Form1->imCube->Picture().Graphic(), nullptr);
  EXPECT_TRUE(folder_.Entries().size() == 3u);
}

// How much of the widest entry of the list of file types the closed list shows, in pixels
// short of the whole (0 when it shows all of it).
int EntryCutBy(QComboBox& types) {
  QStyleOptionComboBox option;
  option.initFrom(&types);
  option.editable = types.isEditable();
  const QRect field = types.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &types);
  int widest = 0;
  for (int entry = 0; entry < types.count(); ++entry) {
    widest = std::max(widest, types.fontMetrics().horizontalAdvance(types.itemText(entry)));
  }
  return std::max(0, widest - field.width());
}

// How many pixels of the detailed file list's columns lie beyond its right edge, or are
// missing from a column other than the name column for its widest content.
int ColumnsCutBy(QFileDialog& dialog) {
  auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  int cut = std::max(0, files->header()->length() - files->viewport()->width());
  const QAbstractItemView* view = files;  // where the content's width is public
  for (int column = 1; column < files->header()->count(); ++column) {
    cut += std::max(0, view->sizeHintForColumn(column) - files->header()->sectionSize(column));
  }
  return cut;
}

TEST_F(CommandTest, DialogOpensShowingItsNamesAndKeepsTheSizeTheUserGivesIt) {
  QSize opened;
  int entryCut = -1;
  int columnsCut = -1;
  QSize screen;
  const QSize given(700, 430);
  QSize reopened;
  WriteCubeBmp(folder_.Path() / "cube.bmp", 16);
  WriteFileBytes(folder_.Path() / "cube.jpg", CubeJpeg(16));
  RunCommands({[&](QFileDialog& dialog) {
                 (void)QTest::qWaitForWindowExposed(&dialog);
                 WaitForListedFiles(dialog, {"cube.bmp", "cube.jpg"});
                 QTest::qWait(50);
                 opened = dialog.size();
                 entryCut = EntryCutBy(*TypesBox(dialog));
                 columnsCut = ColumnsCutBy(dialog);
                 screen = dialog.screen()->availableGeometry().size();
                 dialog.resize(given);
                 Cancel(dialog);
               },
               [&](QFileDialog& dialog) {
                 reopened = dialog.size();
                 Cancel(dialog);
               }});
  EXPECT_GT(opened.width(), 624);
  EXPECT_LE(opened.width(), screen.width());
  EXPECT_LE(opened.height(), screen.height());
  EXPECT_EQ(entryCut, 0);
  EXPECT_EQ(columnsCut, 0) << "opened " << opened.width() << " on " << screen.width();
  EXPECT_EQ(reopened, given);
}

// Files whose sizes and types take long texts in the dialog's columns.
void WriteFilesWithLongColumns(const fs::path& folder) {
  WriteCubeBmp(folder / "cube.bmp", 16);
  WriteFileBytes(folder / "cube.jpg", CubeJpeg(16));
  // Sparse: a size of several digits and a unit, without the bytes on disk.
  std::ofstream(folder / "large.bmp").close();
  fs::resize_file(folder / "large.bmp", 48'000'000);
}

// The dialog opens in an empty folder, then shows one whose files have long sizes and types,
// first as a folder not read before, then again after another folder.
TEST_F(CommandTest, DialogFitsItsColumnsToEveryFolderShown) {
  const fs::path empty = folder_.Path() / "empty";
  const fs::path full = folder_.Path() / "full";
  fs::create_directories(empty);
  fs::create_directories(full);
  WriteFilesWithLongColumns(full);
  fs::current_path(empty);
  int cutInNewFolder = -1;
  int cutInFolderReadBefore = -1;
  RunCommands({[&](QFileDialog& dialog) {
    (void)QTest::qWaitForWindowExposed(&dialog);
    QTest::qWait(100);
    dialog.setDirectory(Q(full));
    WaitForListedFiles(dialog, {"cube.bmp", "cube.jpg", "large.bmp"});
    QTest::qWait(100);
    cutInNewFolder = ColumnsCutBy(dialog);
    dialog.setDirectory(Q(empty));
    QTest::qWait(100);
    dialog.setDirectory(Q(full));
    WaitForListedFiles(dialog, {"cube.bmp", "cube.jpg", "large.bmp"});
    QTest::qWait(100);
    cutInFolderReadBefore = ColumnsCutBy(dialog);
    Cancel(dialog);
  }});
  EXPECT_EQ(cutInNewFolder, 0);
  EXPECT_EQ(cutInFolderReadBefore, 0);
}

// A screen of 1280 by 1024 pixels at twice the scale leaves the dialog 640 by 512: the preview
// pane gives up room first, then the side bar and the name column, and every other column shows
// whole. Qt reads the scale when the application is made, so the dialog opens in a child
// process of this test program on such a screen.
TEST_F(CommandTest, DialogOnASmallScreenShowsEveryColumn) {
  if (qEnvironmentVariableIsSet("CUBESPHERE_TEST_ON_SMALL_SCREEN")) {
    WriteFilesWithLongColumns(folder_.Path());
    int cut = -1;
    int previewWidth = -1;
    QRect screen;
    QRect frame;
    RunCommands({[&](QFileDialog& dialog) {
      (void)QTest::qWaitForWindowExposed(&dialog);
      WaitForListedFiles(dialog, {"cube.bmp", "cube.jpg", "large.bmp"});
      QTest::qWait(100);
      cut = ColumnsCutBy(dialog);
      previewWidth = dialog.findChild<QLabel*>(QStringLiteral("previewImage"))->width();
      screen = dialog.screen()->availableGeometry();
      frame = dialog.frameGeometry();
      Cancel(dialog);
    }});
    EXPECT_EQ(screen.size(), QSize(640, 512));
    EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height();
    EXPECT_EQ(cut, 0);
    EXPECT_LT(previewWidth, 200);
    return;
  }
  TempFolder settings;
  std::ofstream(settings.Path() / "screen.json")
      << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
      << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "QT_QPA_PLATFORM='offscreen:configfile=" + (settings.Path() / "screen.json").string() +
      "' QT_SCALE_FACTOR=2 CUBESPHERE_TEST_ON_SMALL_SCREEN=1 '" + program +
      "' --gtest_filter=CommandTest.DialogOnASmallScreenShowsEveryColumn";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Every file and folder under the folder, by its path below it.
std::vector<std::string> EverythingUnder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

// The command runs in a child process of this test program that has an empty home folder from
// its start, so that nothing the process did before can have decided where settings go.
TEST_F(CommandTest, CommandsStoreNothingUnderTheHomeFolder) {
  if (qEnvironmentVariableIsSet("CUBESPHERE_TEST_IN_EMPTY_HOME")) {
    WriteCubeBmp(folder_.Path() / "cube.bmp", 16);
    EXPECT_TRUE(Open(folder_.Path() / "cube.bmp").empty());
    // A second command opens the dialog again, after the first one stored its history.
    RunCommands({[](QFileDialog& dialog) { Cancel(dialog); }});
    EXPECT_TRUE(fs::exists(folder_.Path() / "sphere.bmp"));
    return;
  }
  TempFolder home;
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='" +
      home.Path().string() + "' CUBESPHERE_TEST_IN_EMPTY_HOME=1 '" + program +
      "' --gtest_filter=CommandTest.CommandsStoreNothingUnderTheHomeFolder >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(EverythingUnder(home.Path()), std::vector<std::string>{});
}

TEST_F(CommandTest, DialogRemembersTheFoldersItShowedForTheRun) {
  const fs::path pictures = folder_.Path() / "pictures";
  fs::create_directory(pictures);
  QStringList history;
  RunCommands({[&](QFileDialog& dialog) {
                 dialog.setDirectory(Q(pictures));
                 Cancel(dialog);
               },
               [&](QFileDialog& dialog) {
                 history = dialog.history();
                 Cancel(dialog);
               }});
  EXPECT_TRUE(history.contains(Q(pictures))) << history.join(' ').toStdString();
}

// A run that a signal ends leaves no file behind: the command runs in a child process of this
// test program with an empty home folder and an empty temporary folder, which then ends itself by
// the signal.
class SignalTest : public Form1Fixture {};

struct SignalRow {
  const char* name;
  int signal;
};

TEST_F(SignalTest, RunEndedBySignalLeavesNoFileBehind) {
  if (const char* signal = std::getenv("CUBESPHERE_TEST_END_BY_SIGNAL"); signal != nullptr) {
    DialogDriver driver({[](QFileDialog& dialog) { Cancel(dialog); }});
    Form1->Button1->Click();
    ASSERT_EQ(driver.Runs(), 1u);
    std::raise(std::atoi(signal));
    return;
  }
  const SignalRow rows[] = {{"terminate", SIGTERM}, {"interrupt", SIGINT}, {"hang up", SIGHUP}};
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  for (const SignalRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder home;
    TempFolder temporary;
    TempFolder runtime;
    const std::string command =
        "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME='" +
        home.Path().string() + "' TMPDIR='" + temporary.Path().string() + "' XDG_RUNTIME_DIR='" +
        runtime.Path().string() + "' CUBESPHERE_TEST_END_BY_SIGNAL=" + std::to_string(row.signal) +
        " '" + program +
        "' --gtest_filter=SignalTest.RunEndedBySignalLeavesNoFileBehind >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The shell reports a child that a signal ended as 128 and the signal.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == row.signal) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + row.signal))
        << "status " << status;
    EXPECT_EQ(EverythingUnder(home.Path()), std::vector<std::string>{});
    EXPECT_EQ(EverythingUnder(temporary.Path()), std::vector<std::string>{});
  }
}

TEST_F(CommandTest, WindowCommandWritesWhatTheConverterWrites) {
  WriteCubeBmp(folder_.Path() / "cube.bmp", 32);
  WriteFileBytes(folder_.Path() / "cube.jpg", CubeJpeg(32));
  for (const char* name : {"cube.bmp", "cube.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Open(folder_.Path() / name).empty());
    // The converter program itself, in its own process: it registers formats of its own that
    // the window program's table must not see.
    const fs::path converted = folder_.Path() / "converted.bmp";
    const std::string command = std::string("'") + CUBESPHERE_CONVERTER + "' -o '" +
                                converted.string() + "' '" + (folder_.Path() / name).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(converted), ReadFileBytes(folder_.Path() / "sphere.bmp"));
  }
}

}  // namespace
