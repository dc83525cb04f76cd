#pragma once

// The open-picture dialog: an open-file dialog whose list of file types comes from a filter
// text, with a pane beside the file list that previews the selected picture.

#include <QObject>
#include <QSize>
#include <functional>
#include <string>
#include <vector>

#include "platform/Classes.h"

// One entry of the list of file types: its description as the list shows it, and the file
// name patterns that it lists.
struct TFileTypeEntry {
  std::string description;
  std::vector<std::string> patterns;
  bool operator==(const TFileTypeEntry&) const = default;
};

// A filter text "description|patterns|description|patterns..." as entries, patterns split at
// ";". A description without patterns after it makes no entry.
std::vector<TFileTypeEntry> FileTypeEntries(const std::string& filter);

// Not visual: a component owned by its window. It keeps its settings from one run to the next.
class TOpenPictureDialog : public QObject {
  Q_OBJECT

 public:
  // The list of file types is every readable picture format (GraphicFilter), entry 1 selected.
  explicit TOpenPictureDialog(QObject* owner = nullptr);
  ~TOpenPictureDialog() override;

  // The folder the dialog opens in; an empty one leaves the choice to the dialog.
  const std::string& InitialDir() const { return initialDir_; }
  void SetInitialDir(std::string folder) { initialDir_ = std::move(folder); }

  // Shown in the name field when the dialog opens; after a confirmed choice the chosen file's
  // full name, absolute and without "." or ".." parts.
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string filter) { filter_ = std::move(filter); }

  // The selected entry of the list of file types, counted from 1; a confirmed choice keeps the
  // entry that was selected then.
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int filterIndex) { filterIndex_ = filterIndex; }

  // Runs the dialog modally over all of the program's windows. One file may be chosen; a typed
  // name is accepted whether or not the file or its folder exists. Returns false, changing
  // nothing, when the user cancels or when the dialog cannot be shown. The dialog opens at a
  // size that shows its names (fitted to the screen), later at the size it had when it closed.
  bool Execute();

  // Tests and benchmarks that need no dialog: while set, Execute calls this instead of showing
  // the dialog and returns what it returns.
  using TExecuteSeam = std::function<bool(TOpenPictureDialog& dialog)>;
  static void SetExecuteSeam(TExecuteSeam seam);

 private:
  std::string initialDir_;
  std::string fileName_;
  std::string filter_;
  int filterIndex_ = 1;
  QSize dialogSize_;  // invalid until the dialog has been shown
};
