#pragma once

// The open-picture dialog's preview pane: the selected file read through the program's own
// picture classes, so that it shows exactly what the program can read.

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "pictures/Graphic.h"

class QLabel;
class QPushButton;

// Larger pictures are not drawn for the preview: their pixels alone would take 64 MiB.
inline constexpr long long kPreviewPixelLimit = 4096LL * 4096LL;
// Larger files are not read for the preview at all.
inline constexpr long long kPreviewFileLimit = 256LL * 1024 * 1024;

struct TPreviewPicture {
  bool readable = false;
  int width = 0;
  int height = 0;
  // The picture to draw; null when it is too large to draw (its size is known all the same).
  std::unique_ptr<TGraphic> graphic;
};

// Reads a file as the picture kind that its extension names. Never fails: whatever goes wrong
// gives a picture that is not readable.
TPreviewPicture ReadPreviewPicture(const std::string& fileName);

// The picture drawn scaled down into the box with its proportions kept (never enlarged); a null
// image when it cannot be drawn.
QImage DrawFitted(TGraphic& graphic, QSize box);
// The picture drawn at its natural size; a null image when it cannot be drawn.
QImage DrawNaturalSize(TGraphic& graphic);

class TPicturePreviewPane : public QWidget {
  Q_OBJECT

 public:
  explicit TPicturePreviewPane(QWidget* parent = nullptr);
  ~TPicturePreviewPane() override;

  // Shows the picture in this file, or that there is none.
  void ShowFile(const QString& fileName);

 private:
  void ShowNaturalSize();

  QLabel* image_;
  QLabel* sizeText_;
  QPushButton* naturalSizeButton_;
  QString fileName_;
  QDateTime modified_;
  qint64 fileSize_ = -1;
  TPreviewPicture picture_;
};
