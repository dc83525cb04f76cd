#include "platform/ExtDlgs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <algorithm>

#include "pictures/PictureFormats.h"
#include "platform/Forms.h"
#include "platform/PicturePreview.h"

namespace {

TOpenPictureDialog::TExecuteSeam& ExecuteSeam() {
  static TOpenPictureDialog::TExecuteSeam seam;
  return seam;
}

// What Qt's file dialog remembers from one opening to the next (its history of folders, the side
// bar, the columns of the file list), for the rest of the run; the program writes no settings
// file for it.
QByteArray& RememberedState() {
  static QByteArray state;
  return state;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt's own file dialog (never the desktop's, which could not hold the preview pane) with the
// preview pane beside its file list.
class TOpenPictureFileDialog : public QFileDialog {
 public:
  // The side bar of places still shows its icons, the name column a short name.
  static constexpr int kNarrowestSideBar = 48;
  static constexpr int kNarrowestNameColumn = 96;

  TOpenPictureFileDialog(QWidget* parent, std::vector<TFileTypeEntry> entries)
      : QFileDialog(parent), entries_(std::move(entries)) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    // One file, and a typed name need not exist, nor its folder.
    setFileMode(QFileDialog::AnyFile);
    setSizeGripEnabled(true);
    setWindowModality(Qt::ApplicationModal);
    // Patterns match whatever the case of the name: Cube.JPG is a *.jpg file.
    setFilter(filter() & ~QDir::CaseSensitive);

    QStringList descriptions;
    for (const TFileTypeEntry& entry : entries_) descriptions << FromLocal(entry.description);
    if (!descriptions.isEmpty()) setNameFilters(descriptions);

    auto* preview = preview_ = new TPicturePreviewPane(this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()); grid != nullptr) {
      grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
    }
    // The pane follows the file that is current in the list or selected, by click, by keys or
    // by a name typed into the name field.
    connect(this, &QFileDialog::currentChanged, preview, &TPicturePreviewPane::ShowFile);
    if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        list != nullptr && list->selectionModel() != nullptr) {
      connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, preview,
              [this, preview] { preview->ShowFile(selectedFiles().value(0)); });
    }
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); field != nullptr) {
      connect(field, &QLineEdit::textChanged, preview, [this, preview](const QString& text) {
        // A typed name shows once it names a file, listed or not.
        const QFileInfo typed(directory(), text);
        if (!text.isEmpty() && typed.isFile()) preview->ShowFile(typed.absoluteFilePath());
      });
    }
    // The columns take the width of their contents in every folder shown: once the folder
    // has been read, and at once for a folder read before.
    if (auto* model = findChild<QFileSystemModel*>(); model != nullptr) {
      connect(model, &QFileSystemModel::directoryLoaded, this, [this](const QString& folder) {
        if (QDir(folder) == directory()) FitToFolder();
      });
      // Once the file list shows the new folder.
      connect(model, &QFileSystemModel::rootPathChanged, this,
              [this] { QTimer::singleShot(0, this, [this] { FitToFolder(); }); });
    }
    // Qt has applied the entry's patterns as it reads them from the description by now; they
    // are replaced by the entry's own.
    connect(this, &QFileDialog::filterSelected, this, [this] { ApplyPatterns(SelectedEntry()); });
  }

  void SelectEntry(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) index = 0;
    if (entries_.empty()) return;
    selectNameFilter(FromLocal(entries_[static_cast<std::size_t>(index)].description));
    // Two entries may have the same description.
    if (auto* types = TypesBox(); types != nullptr) types->setCurrentIndex(index);
    ApplyPatterns(index);
  }

  // The selected entry of the list of file types, from 0.
  int SelectedEntry() const {
    if (const auto* types = TypesBox(); types != nullptr) return types->currentIndex();
    return static_cast<int>(nameFilters().indexOf(selectedNameFilter()));
  }

  // At its first showing the dialog takes a size that shows the whole of every entry of the
  // list of file types, the folder's path and every column of the detailed file list, within
  // the screen's free area; otherwise it opens at this size.
  void OpenAtSize(QSize size) {
    fitting_ = !size.isValid();
    if (!fitting_) resize(BoundedToScreen(size));
  }

  QSize BoundedToScreen(QSize size) const {
    const QScreen* screen = this->screen();
    if (screen == nullptr) return size;
    // Room for the window system's frame.
    return size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
  }

  void SetNameField(const QString& text) {
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); field != nullptr) {
      field->setText(text);
    } else {
      selectFile(text);
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    shownOnce_ = true;
    if (fitting_) FitToNames();
  }

 private:
  // Every folder shown fits the whole dialog to its names as long as the dialog has the size
  // that fitting gave it; once the user has given it another, only the columns are fitted.
  void FitToFolder() {
    if (!shownOnce_) return;
    if (fitting_ && size() == fittedSize_) {
      FitToNames();
    } else {
      FitColumns();
    }
  }

  // The columns after the name take the width of their contents in the folder shown, and the
  // name column the room left beside them, though never less than its narrowest.
  void FitColumns() {
    auto* files = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (files == nullptr) return;
    QHeaderView* header = files->header();
    for (int column = 1; column < header->count(); ++column) files->resizeColumnToContents(column);
    const int left = header->sectionSize(0) - ColumnsCutBy(/*spareRoomCounts=*/true);
    header->resizeSection(0, std::max(kNarrowestNameColumn, left));
  }

  // Gives the dialog the width that shows the whole of every entry of the list of file types,
  // the folder's path and every column of the detailed file list at the width of its contents,
  // within the screen's free area; on a screen too narrow for all of it the preview pane, then
  // the side bar of places, then the name column give up what the other columns still lack. The
  // dialog never gets narrower. The controls must have been laid out.
  void FitToNames() {
    if (auto* files = findChild<QTreeView*>(QStringLiteral("treeView")); files != nullptr) {
      for (int column = 0; column < files->header()->count(); ++column) {
        files->resizeColumnToContents(column);
      }
      QHeaderView* header = files->header();
      header->resizeSection(0, std::max(kNarrowestNameColumn, header->sectionSize(0)));
    }
    int missing = ColumnsCutBy();
    if (QComboBox* types = TypesBox(); types != nullptr) {
      const QComboBox::SizeAdjustPolicy policy = types->sizeAdjustPolicy();
      types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      missing = std::max(missing, types->sizeHint().width() - types->width());
      types->setSizeAdjustPolicy(policy);
    }
    if (auto* folder = findChild<QComboBox*>(QStringLiteral("lookInCombo")); folder != nullptr) {
      const QFontMetrics metrics = folder->fontMetrics();
      const int pathWidth =
          folder->sizeHint().width() - metrics.horizontalAdvance(folder->currentText()) +
          metrics.horizontalAdvance(QDir::toNativeSeparators(directory().absolutePath()));
      missing = std::max(missing, pathWidth - folder->width());
    }
    if (missing > 0) {
      // Grown on both sides alike, as the dialog stands centred over its window, and kept on
      // the screen.
      const QSize grown = BoundedToScreen(QSize(width() + missing, height()));
      const QPoint moved(x() - (grown.width() - width()) / 2, y());
      resize(grown);
      if (const QScreen* screen = this->screen(); screen != nullptr) {
        const QSize frame = frameGeometry().size() - size();
        move(RectangleOnScreen(QRect(moved, grown + frame), screen->availableGeometry()).topLeft());
      }
      if (layout() != nullptr) layout()->activate();
    }
    if (const int cut = ColumnsCutBy(); cut > 0 && preview_->Narrow(cut) > 0) {
      if (layout() != nullptr) layout()->activate();
    }
    auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
    if (const int cut = ColumnsCutBy(); cut > 0 && splitter != nullptr && splitter->count() == 2) {
      // The side bar would not be made narrower than the width its names ask for; narrowed, it
      // cuts them rather than scroll.
      if (auto* sideBar = qobject_cast<QAbstractScrollArea*>(splitter->widget(0)); sideBar) {
        sideBar->setMinimumWidth(kNarrowestSideBar);
        sideBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      }
      QList<int> sizes = splitter->sizes();
      const int given = std::min(cut, std::max(0, sizes[0] - kNarrowestSideBar));
      sizes[0] -= given;
      sizes[1] += given;
      splitter->setSizes(sizes);
    }
    FitColumns();
    fittedSize_ = size();
  }

  QComboBox* TypesBox() const { return findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }

  // How many pixels of the detailed file list's columns, at the widths the dialog gives them,
  // do not fit beside its vertical scroll bar; with spareRoomCounts, room left over beside
  // them counts as less than none.
  int ColumnsCutBy(bool spareRoomCounts = false) const {
    const auto* files = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (files == nullptr) return 0;
    const int columns = files->header()->length() + 2 * files->frameWidth() +
                        files->verticalScrollBar()->sizeHint().width();
    return spareRoomCounts ? columns - files->width() : std::max(0, columns - files->width());
  }

  void ApplyPatterns(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    auto* model = findChild<QFileSystemModel*>();
    if (model == nullptr) return;
    QStringList patterns;
    for (const std::string& pattern : entries_[static_cast<std::size_t>(index)].patterns) {
      patterns << FromLocal(pattern);
    }
    model->setNameFilters(patterns);
  }

  std::vector<TFileTypeEntry> entries_;
  bool fitting_ = false;  // to the names, rather than at a size given
  bool shownOnce_ = false;
  QSize fittedSize_;  // the size that fitting gave the dialog last
  TPicturePreviewPane* preview_ = nullptr;
};

}  // namespace

std::vector<TFileTypeEntry> FileTypeEntries(const std::string& filter) {
  std::vector<TFileTypeEntry> entries;
  if (filter.empty()) return entries;
  const std::vector<std::string> parts = Split(filter, '|');
  for (std::size_t index = 0; index + 1 < parts.size(); index += 2) {
    TFileTypeEntry entry{parts[index], {}};
    for (std::string& pattern : Split(parts[index + 1], ';')) {
      if (!pattern.empty()) entry.patterns.push_back(std::move(pattern));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

TOpenPictureDialog::TOpenPictureDialog(QObject* owner) : QObject(owner), filter_(GraphicFilter()) {}

TOpenPictureDialog::~TOpenPictureDialog() = default;

void TOpenPictureDialog::SetExecuteSeam(TExecuteSeam seam) {
  ExecuteSeam() = std::move(seam);
}

bool TOpenPictureDialog::Execute() {
  if (ExecuteSeam()) return ExecuteSeam()(*this);
  // Without a widget application there is nothing to show a dialog on.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;

  QWidget* ownerWindow = nullptr;
  if (auto* widget = qobject_cast<QWidget*>(parent()); widget != nullptr) {
    ownerWindow = widget->window();
  }
  TOpenPictureFileDialog dialog(ownerWindow, FileTypeEntries(filter_));
  if (!RememberedState().isEmpty()) dialog.restoreState(RememberedState());
  if (!initialDir_.empty()) dialog.setDirectory(FromLocal(initialDir_));
  dialog.SelectEntry(filterIndex_ - 1);
  dialog.SetNameField(FromLocal(fileName_));
  // The size the user gave the dialog last, for the rest of the run.
  dialog.OpenAtSize(dialogSize_);
  const int result = dialog.exec();
  dialogSize_ = dialog.size();
  RememberedState() = dialog.saveState();
  if (result != QDialog::Accepted) return false;

  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  fileName_ =
      QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath()).toLocal8Bit().toStdString();
  if (const int entry = dialog.SelectedEntry(); entry >= 0) filterIndex_ = entry + 1;
  return true;
}
