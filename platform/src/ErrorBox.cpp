#include "platform/ErrorBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <new>
#include <utility>

#include "pictures/Errors.h"

namespace {

std::string& Caption() {
  static std::string caption;
  return caption;
}

QPointer<QWidget>& Owner() {
  static QPointer<QWidget> owner;
  return owner;
}

// A box with a parent stands centred over it and is the window system's dialog box of it. Without
// one it would open in the middle of the screen as a window of its own, with buttons to
// minimise and maximise it; the active window is no owner to rely on, as the window system
// may not have activated any window yet when a failure follows a dialog's closing.
QWidget* OwnerOfTheBox() {
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) return modal;
  if (Owner() != nullptr) return Owner()->window();
  return QApplication::activeWindow();
}

std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& exception) {
    return exception.Message();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

void SetErrorBoxCaption(std::string caption) {
  Caption() = std::move(caption);
}

void SetErrorBoxOwner(QWidget* owner) {
  Owner() = owner;
}

void ShowException(std::exception_ptr failure) {
  const std::string text = ErrorBoxText(MessageOf(failure));
  const std::string& caption = Caption();
  if (QCoreApplication::instance() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                  QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok, OwnerOfTheBox());
  // A message is never markup, whatever characters it holds.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void HandleException() {
  ShowException(std::current_exception());
}
