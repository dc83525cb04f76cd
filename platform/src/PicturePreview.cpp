#include "PicturePreview.h"

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "pictures/Bitmap.h"
#include "pictures/Jpeg.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"
#include "platform/QtCanvas.h"

namespace {

constexpr QSize kPreviewBox(200, 200);

long long PixelCount(long long width, long long height) {
  return std::llabs(width) * std::llabs(height);
}

std::uint32_t LittleEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int index = count - 1; index >= 0; --index) value = (value << 8) | bytes[index];
  return value;
}

// A bitmap file's pixel count as its headers declare it, read before the reader allocates
// anything: a small run-length-encoded file may declare a huge picture. 0 when the headers are
// too short to tell (the reader then fails or makes an empty picture).
long long DeclaredBitmapPixels(TStream& stream) {
  std::array<std::uint8_t, 26> header{};
  const std::size_t count = stream.Read(header.data(), header.size());
  stream.Seek(0);
  if (count < 18) return 0;
  if (LittleEndian(&header[14], 4) == 12) {
    if (count < 22) return 0;
    return PixelCount(LittleEndian(&header[18], 2), LittleEndian(&header[20], 2));
  }
  if (count < 26) return 0;
  return PixelCount(static_cast<std::int32_t>(LittleEndian(&header[18], 4)),
                    static_cast<std::int32_t>(LittleEndian(&header[22], 4)));
}

}  // namespace

TPreviewPicture ReadPreviewPicture(const std::string& fileName) {
  TPreviewPicture preview;
  try {
    std::unique_ptr<TGraphic> graphic = NewGraphicForFile(fileName);
    TFileStream stream(fileName);
    if (stream.Size() > static_cast<std::uint64_t>(kPreviewFileLimit)) return preview;
    if (dynamic_cast<TBitmap*>(graphic.get()) != nullptr &&
        DeclaredBitmapPixels(stream) > kPreviewPixelLimit) {
      return preview;
    }
    graphic->LoadFromStream(stream);
    preview.width = graphic->Width();
    preview.height = graphic->Height();
    if (PixelCount(preview.width, preview.height) > kPreviewPixelLimit) {
      // The header was read and checked by the picture itself, so its size can be shown; its
      // pixels would be too many to decode for a preview.
      preview.readable = dynamic_cast<TJPEGImage*>(graphic.get()) != nullptr;
      return preview;
    }
    // A JPEG picture decodes here, so that a file that fails to decode shows as none.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get()); jpeg != nullptr && !jpeg->Empty()) {
      jpeg->DecodedBitmap();
    }
    preview.graphic = std::move(graphic);
    preview.readable = true;
  } catch (...) {
    // Anything that goes wrong means that there is no picture to show; the program's state is
    // not touched and nothing is reported.
    preview = TPreviewPicture{};
  }
  return preview;
}

QImage DrawFitted(TGraphic& graphic, QSize box) {
  const int width = graphic.Width();
  const int height = graphic.Height();
  if (width <= 0 || height <= 0 || box.isEmpty()) return {};
  const double scale = std::min(
      {1.0, static_cast<double>(box.width()) / width, static_cast<double>(box.height()) / height});
  const QSize fitted(std::max(1, static_cast<int>(std::lround(width * scale))),
                     std::max(1, static_cast<int>(std::lround(height * scale))));
  try {
    QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(static_cast<double>(fitted.width()) / width,
                  static_cast<double>(fitted.height()) / height);
    QtCanvas canvas(painter);
    graphic.Draw(canvas, 0, 0);
    return image;
  } catch (...) {
    return {};
  }
}

QImage DrawNaturalSize(TGraphic& graphic) {
  return DrawFitted(graphic, QSize(graphic.Width(), graphic.Height()));
}

TPicturePreviewPane::TPicturePreviewPane(QWidget* parent)
    : QWidget(parent),
      image_(new QLabel(this)),
      sizeText_(new QLabel(this)),
      naturalSizeButton_(new QPushButton(tr("Full size..."), this)) {
  setObjectName(QStringLiteral("picturePreview"));
  image_->setObjectName(QStringLiteral("previewImage"));
  sizeText_->setObjectName(QStringLiteral("previewSize"));
  naturalSizeButton_->setObjectName(QStringLiteral("previewNaturalSize"));
  naturalSizeButton_->setToolTip(tr("Show the picture at its natural size in a window"));

  image_->setFixedSize(kPreviewBox);
  image_->setAlignment(Qt::AlignCenter);
  image_->setFrameShape(QFrame::StyledPanel);
  sizeText_->setAlignment(Qt::AlignCenter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(image_);
  layout->addWidget(sizeText_);
  layout->addWidget(naturalSizeButton_);
  layout->addStretch();
  connect(naturalSizeButton_, &QPushButton::clicked, this, &TPicturePreviewPane::ShowNaturalSize);
  ShowFile({});
}

TPicturePreviewPane::~TPicturePreviewPane() = default;

void TPicturePreviewPane::ShowFile(const QString& fileName) {
  // The list's selection and the name field often name the same file one after the other; it
  // is read again only when it has changed.
  const QFileInfo file(fileName);
  const QDateTime modified = file.isFile() ? file.lastModified() : QDateTime();
  const qint64 size = file.isFile() ? file.size() : -1;
  if (!fileName.isEmpty() && fileName == fileName_ && modified == modified_ && size == fileSize_)
    return;
  fileName_ = fileName;
  modified_ = modified;
  fileSize_ = size;
  picture_ =
      file.isFile() ? ReadPreviewPicture(fileName.toLocal8Bit().toStdString()) : TPreviewPicture{};
  QImage fitted;
  if (picture_.graphic) fitted = DrawFitted(*picture_.graphic, image_->contentsRect().size());
  image_->setPixmap(fitted.isNull() ? QPixmap() : QPixmap::fromImage(fitted));
  sizeText_->setText(picture_.readable
                         ? QStringLiteral("%1 x %2").arg(picture_.width).arg(picture_.height)
                         : tr("(None)"));
  naturalSizeButton_->setEnabled(!fitted.isNull());
}

void TPicturePreviewPane::ShowNaturalSize() {
  if (!picture_.graphic) return;
  const QImage image = DrawNaturalSize(*picture_.graphic);
  if (image.isNull()) return;
  // A window of the dialog, so that it takes input while the dialog is modal.
  auto* window = new QDialog(this->window());
  window->setObjectName(QStringLiteral("previewWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QFileInfo(fileName_).fileName());
  auto* label = new QLabel;
  label->setPixmap(QPixmap::fromImage(image));
  auto* scroller = new QScrollArea;
  scroller->setWidget(label);
  scroller->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroller);
  const QSize frame = scroller->frameSize() - scroller->viewport()->size();
  window->resize((image.size() + QSize(4, 4) + frame).boundedTo(QSize(1000, 700)));
  window->setWindowModality(Qt::WindowModal);
  window->show();
}
