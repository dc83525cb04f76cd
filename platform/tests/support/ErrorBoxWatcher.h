#pragma once

// Watches for the default error box while a test runs: records what each box showed and
// closes it with its OK button, as a user would.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

struct SeenErrorBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  Qt::TextFormat textFormat = Qt::AutoText;
  // The window the box stands over, and where it stands.
  QWidget* owner = nullptr;
  QRect geometry;
  Qt::WindowFlags flags;
};

class ErrorBoxWatcher {
 public:
  // onBox runs while the box is still open.
  explicit ErrorBoxWatcher(std::function<void()> onBox = {}) : onBox_(std::move(onBox)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  const std::vector<SeenErrorBox>& Boxes() const { return boxes_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->windowModality(), box->textFormat(), box->parentWidget(),
                      box->geometry(), box->windowFlags()});
    if (onBox_) onBox_();
    box->button(QMessageBox::Ok)->click();
  }

  std::function<void()> onBox_;
  QTimer timer_;
  std::vector<SeenErrorBox> boxes_;
};
