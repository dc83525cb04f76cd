#include "platform/PicturePreview.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/JpegReader.h"
#include "pictures/Parallel.h"
#include "pictures/PictureFormats.h"
#include "pictures/PixelCodec.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"
#include "platform/QtCanvas.h"

namespace {

constexpr QSize kPreviewBox(200, 200);

long long PixelCount(long long width, long long height) {
  return std::llabs(width) * std::llabs(height);
}

// Thrown through a reader to give up a read that nobody waits for any more.
struct ReadGivenUp {};

void GiveUpIf(const TPreviewCancelled& cancelled) {
  if (cancelled && cancelled()) throw ReadGivenUp{};
}

// A large BMP file read every n-th row and column, n as large as still fills the box; the
// sampled picture is then scaled into the box smoothly.
QImage SampledBitmap(TRowReader& reader, QSize box, const TPreviewCancelled& cancelled) {
  const int width = reader.Width();
  const int height = reader.Height();
  const QSize fitted = FittedSize(width, height, box);
  if (fitted.isEmpty()) return {};
  const int step = std::max(1, std::min(width / fitted.width(), height / fitted.height()));
  QImage sampled((width + step - 1) / step, (height + step - 1) / step, QImage::Format_RGB32);
  if (sampled.isNull()) return {};
  sampled.fill(Qt::black);
  TRowDemand demand(static_cast<std::size_t>(height));
  for (int y = 0; y < height; y += step) demand[static_cast<std::size_t>(y)] = {0, width};
  // The visitor draws into the image: the rows are read on this thread only.
  const TThreadShare oneThread(1);
  reader.ReadRows(demand, [&](int y, const TBitmap& row, int firstColumn) {
    GiveUpIf(cancelled);
    const TPixelLayout layout = row.Layout();
    const std::uint8_t* pixels = row.ScanLine(0);
    auto* target = reinterpret_cast<QRgb*>(sampled.scanLine(y / step));
    for (int x = 0; x < sampled.width(); ++x) {
      const std::uint32_t raw = ReadRawPixel(pixels, x * step - firstColumn, layout.bitsPerPixel);
      target[x] = RgbOfColour(ColourOfRaw(raw, layout));
    }
  });
  return sampled.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The smallest of the library's scales whose decoded picture still fills the fitted size.
int JpegScaleDenominator(int width, int height, QSize box) {
  const QSize fitted = FittedSize(width, height, box);
  for (const int denominator : {8, 4, 2}) {
    if ((width + denominator - 1) / denominator >= fitted.width() &&
        (height + denominator - 1) / denominator >= fitted.height()) {
      return denominator;
    }
  }
  return 1;
}

TPreviewPicture ReadAndDraw(const std::string& fileName, QSize box,
                            const TPreviewCancelled& cancelled) {
  TPreviewPicture preview;
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile(fileName);
  TFileStream stream(fileName);
  if (dynamic_cast<TBitmap*>(graphic.get()) != nullptr) {
    // The reader checks the headers as the picture itself does, before anything is allocated.
    if (std::unique_ptr<TRowReader> reader = OpenRowReader(*graphic, stream);
        reader != nullptr && PixelCount(reader->Width(), reader->Height()) > kPreviewPixelLimit) {
      preview.width = reader->Width();
      preview.height = reader->Height();
      preview.image = SampledBitmap(*reader, box, cancelled);
      preview.readable = true;
      return preview;
    }
    stream.Seek(0);
  }
  graphic->LoadFromStream(stream);
  GiveUpIf(cancelled);
  preview.width = graphic->Width();
  preview.height = graphic->Height();
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get()); jpeg != nullptr) {
    // Decoded here, so that a file that fails to decode shows as none: an empty file too,
    // which loads but has no picture to decode.
    jpeg->SetScaleDenominator(JpegScaleDenominator(preview.width, preview.height, box));
    preview.image =
        DrawFitted(jpeg->DecodedBitmap(), FittedSize(preview.width, preview.height, box));
  } else {
    preview.image = DrawFitted(*graphic, box);
  }
  preview.readable = true;
  return preview;
}

// The thread that reads previews, the newest request only: a request that has not started when
// a newer one comes is dropped. It lives until the process ends; its last read is waited for
// then.
class TPreviewThread {
 public:
  static TPreviewThread& Instance() {
    static TPreviewThread thread;
    return thread;
  }

  void Post(std::function<void()> job) {
    {
      const std::lock_guard lock(mutex_);
      pending_ = std::move(job);
    }
    wake_.notify_one();
  }

  ~TPreviewThread() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      pending_ = nullptr;
    }
    wake_.notify_one();
    thread_.join();
  }

  TPreviewThread(const TPreviewThread&) = delete;
  TPreviewThread& operator=(const TPreviewThread&) = delete;

 private:
  TPreviewThread() : thread_([this] { Run(); }) {}

  void Run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
        if (stopping_) return;
        job = std::move(pending_);
        pending_ = nullptr;
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> pending_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

struct TPicturePreviewPane::Channel {
  std::mutex mutex;
  TPicturePreviewPane* pane = nullptr;  // null once the pane is gone
  std::atomic<std::uint64_t> latest{0};
};

QSize FittedSize(int width, int height, QSize box) {
  if (width <= 0 || height <= 0 || box.isEmpty()) return {};
  const double scale = std::min(
      {1.0, static_cast<double>(box.width()) / width, static_cast<double>(box.height()) / height});
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

TPreviewPicture ReadPreviewPicture(const std::string& fileName, QSize box,
                                   const TPreviewCancelled& cancelled) {
  try {
    return ReadAndDraw(fileName, box, cancelled);
  } catch (...) {
    // Anything that goes wrong means that there is no picture to show; the program's state is
    // not touched and nothing is reported.
    return {};
  }
}

QImage DrawFitted(TGraphic& graphic, QSize box) {
  const int width = graphic.Width();
  const int height = graphic.Height();
  const QSize fitted = FittedSize(width, height, box);
  if (fitted.isEmpty()) return {};
  try {
    QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(static_cast<double>(fitted.width()) / width,
                  static_cast<double>(fitted.height()) / height);
    TQtCanvas canvas(painter);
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
      naturalSizeButton_(new QPushButton(tr("Full size..."), this)),
      channel_(std::make_shared<Channel>()) {
  channel_->pane = this;
  setObjectName(QStringLiteral("picturePreview"));
  image_->setObjectName(QStringLiteral("previewImage"));
  sizeText_->setObjectName(QStringLiteral("previewSize"));
  naturalSizeButton_->setObjectName(QStringLiteral("previewNaturalSize"));
  naturalSizeButton_->setToolTip(tr("Show the picture at its natural size in a window"));

  image_->setFixedSize(kPreviewBox);
  image_->setAlignment(Qt::AlignCenter);
  image_->setFrameShape(QFrame::StyledPanel);
  sizeText_->setAlignment(Qt::AlignCenter);
  // The size text never widens the pane; the button's text decides how narrow it can be.
  sizeText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(image_);
  layout->addWidget(sizeText_);
  layout->addWidget(naturalSizeButton_);
  layout->addStretch();
  connect(naturalSizeButton_, &QPushButton::clicked, this, &TPicturePreviewPane::ShowNaturalSize);
  ShowFile({});
}

TPicturePreviewPane::~TPicturePreviewPane() {
  const std::lock_guard lock(channel_->mutex);
  channel_->pane = nullptr;
  ++channel_->latest;
}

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
  Read();
}

int TPicturePreviewPane::Narrow(int pixels) {
  const int narrowest = naturalSizeButton_->minimumSizeHint().width();
  const int given = std::clamp(pixels, 0, std::max(0, image_->width() - narrowest));
  if (given == 0) return 0;
  image_->setFixedWidth(image_->width() - given);
  // The window's layout asks the pane for its size anew.
  updateGeometry();
  if (!fileName_.isEmpty()) Read();
  return given;
}

void TPicturePreviewPane::Read() {
  const std::uint64_t request = ++channel_->latest;
  if (!QFileInfo(fileName_).isFile()) {
    ShowPicture(request, {});
    return;
  }
  // Until the picture has been read the pane shows nothing.
  image_->setPixmap(QPixmap());
  sizeText_->clear();
  naturalSizeButton_->setEnabled(false);
  TPreviewThread::Instance().Post([channel = channel_, request,
                                   name = fileName_.toLocal8Bit().toStdString(),
                                   box = image_->contentsRect().size()] {
    const auto cancelled = [&channel, request] { return channel->latest.load() != request; };
    if (cancelled()) return;
    TPreviewPicture picture = ReadPreviewPicture(name, box, cancelled);
    const std::lock_guard lock(channel->mutex);
    if (channel->pane == nullptr || cancelled()) return;
    // Queued to the pane's thread; dropped with the pane should it go first.
    TPicturePreviewPane* pane = channel->pane;
    QMetaObject::invokeMethod(
        pane,
        [pane, request, picture = std::move(picture)] { pane->ShowPicture(request, picture); },
        Qt::QueuedConnection);
  });
}

void TPicturePreviewPane::ShowPicture(std::uint64_t request, const TPreviewPicture& picture) {
  if (request != channel_->latest.load()) return;
  image_->setPixmap(picture.image.isNull() ? QPixmap() : QPixmap::fromImage(picture.image));
  sizeText_->setText(picture.readable
                         ? QStringLiteral("%1 x %2").arg(picture.width).arg(picture.height)
                         : tr("(None)"));
  naturalSizeButton_->setEnabled(!picture.image.isNull());
}

void TPicturePreviewPane::ShowNaturalSize() {
  if (fileName_.isEmpty()) return;
  // A picture larger than the screen is shown scaled to it, its real size in the title.
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
  const QSize available =
      screen != nullptr ? screen->availableGeometry().size() - QSize(48, 96) : QSize(1000, 700);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TPreviewPicture picture =
      ReadPreviewPicture(fileName_.toLocal8Bit().toStdString(), available.expandedTo({1, 1}));
  QApplication::restoreOverrideCursor();
  if (picture.image.isNull()) return;
  // A window of the dialog, so that it takes input while the dialog is modal.
  auto* window = new QDialog(this->window());
  window->setObjectName(QStringLiteral("previewWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  QString title = QFileInfo(fileName_).fileName();
  if (picture.image.size() != QSize(picture.width, picture.height)) {
    title += QStringLiteral(" (%1 x %2)").arg(picture.width).arg(picture.height);
  }
  window->setWindowTitle(title);
  auto* label = new QLabel;
  label->setPixmap(QPixmap::fromImage(picture.image));
  auto* scroller = new QScrollArea;
  scroller->setWidget(label);
  scroller->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroller);
  const QSize frame = scroller->frameSize() - scroller->viewport()->size();
  window->resize((picture.image.size() + QSize(4, 4) + frame).boundedTo(available + QSize(8, 8)));
  window->setWindowModality(Qt::WindowModal);
  window->show();
}
