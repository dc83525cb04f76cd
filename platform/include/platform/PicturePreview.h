#pragma once

// The open-picture dialog's preview pane: the selected file read through the program's own
// picture classes, so that it shows exactly what the program can read. Reading happens on a
// thread of its own, so that the dialog never waits for a large or slow picture.

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pictures/Graphic.h"

class QLabel;
class QPushButton;

// Bitmaps with more pixels are previewed from every n-th row and column, read straight from
// the file, instead of whole: their pixels alone would take 48 MiB and more.
inline constexpr long long kPreviewPixelLimit = 4096LL * 4096LL;

struct TPreviewPicture {
  bool readable = false;
  // The picture's own size.
  int width = 0;
  int height = 0;
  // The picture drawn into the box; null when it cannot be drawn.
  QImage image;
};

// Asked between the steps of a read; once it answers true the read gives up.
using TPreviewCancelled = std::function<bool()>;

// Reads a file as the picture kind that its extension names and draws it fitted into the box,
// with its proportions kept and never enlarged. Of a large picture no more is read than the box
// shows: a JPEG picture is decoded at the smallest of the library's scales (1/2 to 1/8) that
// still fills the box, a large BMP file is read every n-th row and column. Never fails:
// whatever goes wrong, or a read given up, gives a picture that is not readable.
TPreviewPicture ReadPreviewPicture(const std::string& fileName, QSize box,
                                   const TPreviewCancelled& cancelled = {});

// The size of a width x height picture fitted into the box, proportions kept, never enlarged.
QSize FittedSize(int width, int height, QSize box);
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

  // Shows the picture in this file, or that there is none, once it has been read. A newer file
  // replaces an older one that is still being read: the older one is never shown.
  void ShowFile(const QString& fileName);

  // Narrows the pane by up to this many pixels, as far as its button still shows its whole
  // text: the box for the picture gets narrower, and the picture shown is drawn anew into it.
  // Returns how many pixels the pane gave up.
  int Narrow(int pixels);

  // Shared with the reading thread, which hands its result over through it.
  struct Channel;

 private:
  void Read();
  void ShowPicture(std::uint64_t request, const TPreviewPicture& picture);
  void ShowNaturalSize();

  QLabel* image_;
  QLabel* sizeText_;
  QPushButton* naturalSizeButton_;
  QString fileName_;
  QDateTime modified_;
  qint64 fileSize_ = -1;
  std::shared_ptr<Channel> channel_;
};
