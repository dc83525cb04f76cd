#pragma once

// Cube pictures made at test time, and a driver that works the open-picture dialog as a user
// would: it waits for the dialog to open, then runs the next step on it.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "JpegFixtures.h"
#include "pictures/Bitmap.h"

// The colour of each face cell (column, row) of a cube picture; 0 for the unused cells.
inline TColor FaceCellColour(int column, int row) {
  // Columns 0 to 4 of row 0, then of row 1: right, back, left, unused, unused; unused, unused,
  // bottom, front, top.
  static constexpr TColor kColours[2][5] = {
      {0x002040C0, 0x0040C020, 0x00C02040, 0, 0},
      {0, 0, 0x00808080, 0x00C0C000, 0x0000C0C0},
  };
  return kColours[row][column];
}

// A cube picture of faceSize cells whose faces have their own colours, shaded across each
// cell so that every pixel of the projection tells where it came from.
inline TColor CubePixel(int faceSize, int x, int y) {
  const int column = x / faceSize;
  const int row = y / faceSize;
  if (column > 4 || row > 1) return 0x00102030;
  const TColor base = FaceCellColour(column, row);
  const int across = (x % faceSize) * 63 / std::max(faceSize - 1, 1);
  const int down = (y % faceSize) * 63 / std::max(faceSize - 1, 1);
  return base + across + (down << 8);
}

inline void WriteCubeBmp(const std::filesystem::path& path, int faceSize) {
  TBitmap cube;
  cube.SetPixelFormat(TPixelFormat::pf24bit);
  cube.SetHeight(2 * faceSize);
  cube.SetWidth(5 * faceSize);
  for (int y = 0; y < cube.Height(); ++y) {
    for (int x = 0; x < cube.Width(); ++x) cube.SetPixels(x, y, CubePixel(faceSize, x, y));
  }
  cube.SaveToFile(path.string());
}

// A 24-bit BMP file of one colour.
inline void WriteFlatBmp(const std::filesystem::path& path, int width, int height, TColor colour) {
  TBitmap picture;
  picture.SetPixelFormat(TPixelFormat::pf24bit);
  picture.SetHeight(height);
  picture.SetWidth(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.SetPixels(x, y, colour);
  }
  picture.SaveToFile(path.string());
}

inline std::vector<std::uint8_t> CubeJpeg(int faceSize) {
  JpegRecipe recipe;
  recipe.width = 5 * faceSize;
  recipe.height = 2 * faceSize;
  recipe.paint = [faceSize](int x, int y, std::uint8_t* samples) {
    const auto colour = static_cast<std::uint32_t>(CubePixel(faceSize, x, y));
    samples[0] = static_cast<std::uint8_t>(colour & 0xFF);
    samples[1] = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    samples[2] = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
  };
  return CompressJpeg(recipe);
}

// What a step saw of the dialog when it opened.
struct SeenDialog {
  QString directory;
  QString nameField;
  int selectedEntry = -1;
  QStringList entries;
  bool resizable = false;
  bool native = true;
  Qt::WindowModality modality = Qt::NonModal;
  QFileDialog::FileMode fileMode = QFileDialog::ExistingFiles;
};

inline QLineEdit* NameField(QFileDialog& dialog) {
  return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}
inline QComboBox* TypesBox(QFileDialog& dialog) {
  return dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

inline SeenDialog Look(QFileDialog& dialog) {
  SeenDialog seen;
  seen.directory = dialog.directory().absolutePath();
  if (QLineEdit* field = NameField(dialog)) seen.nameField = field->text();
  if (QComboBox* types = TypesBox(dialog)) seen.selectedEntry = types->currentIndex();
  seen.entries = dialog.nameFilters();
  seen.resizable = dialog.isSizeGripEnabled();
  seen.native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
  seen.modality = dialog.windowModality();
  seen.fileMode = dialog.fileMode();
  return seen;
}

// Types the name into the name field, which has the focus as it has for a user who types.
inline void TypeName(QFileDialog& dialog, const QString& name) {
  QLineEdit* field = NameField(dialog);
  dialog.activateWindow();
  (void)QTest::qWaitForWindowActive(&dialog);
  field->setFocus();
  field->setText(name);
}

// Types the name into the name field and presses Open.
inline void TypeAndOpen(QFileDialog& dialog, const QString& name) {
  TypeName(dialog, name);
  dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
      ->button(QDialogButtonBox::Open)
      ->click();
}

inline void Cancel(QFileDialog& dialog) {
  dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
      ->button(QDialogButtonBox::Cancel)
      ->click();
}

// Selects an entry of the list of file types with the keyboard, as a user would.
inline void ChooseEntry(QFileDialog& dialog, int entry) {
  QComboBox* types = TypesBox(dialog);
  types->setFocus();
  while (types->currentIndex() < entry) QTest::keyClick(types, Qt::Key_Down);
  while (types->currentIndex() > entry) QTest::keyClick(types, Qt::Key_Up);
}

// The names of the files that the file list shows, once its folder has been read.
inline std::set<QString> ListedFiles(QFileDialog& dialog) {
  auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  std::set<QString> names;
  if (list == nullptr || list->model() == nullptr) return names;
  const QModelIndex root = list->rootIndex();
  for (int row = 0; row < list->model()->rowCount(root); ++row) {
    const QModelIndex index = list->model()->index(row, 0, root);
    if (!list->model()->hasChildren(index)) names.insert(index.data().toString());
  }
  return names;
}

inline std::set<QString> WaitForListedFiles(QFileDialog& dialog, const std::set<QString>& wanted) {
  // The result shows in the comparison that follows.
  (void)QTest::qWaitFor([&] { return ListedFiles(dialog) == wanted; }, 5000);
  return ListedFiles(dialog);
}

inline QString PreviewSizeText(QFileDialog& dialog) {
  auto* size = dialog.findChild<QLabel*>(QStringLiteral("previewSize"));
  return size == nullptr ? QString() : size->text();
}

class DialogDriver {
 public:
  using Step = std::function<void(QFileDialog& dialog)>;

  explicit DialogDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  // How many dialogs were seen.
  std::size_t Runs() const { return next_; }

 private:
  void Poll() {
    if (running_ || next_ >= steps_.size()) return;
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    running_ = true;
    steps_[next_++](*dialog);
    running_ = false;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool running_ = false;
  QTimer timer_;
};
