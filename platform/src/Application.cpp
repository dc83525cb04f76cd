#include "platform/Application.h"

#include "DisplaySetting.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <filesystem>
#include <system_error>

#include "platform/ErrorBox.h"

TApplication Application;

namespace {

std::string ExecutablePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("cubesphere") : path.string();
}

}  // namespace

std::string TitleFromExecutableName(std::string_view fileName) {
  const std::size_t lastSeparator = fileName.find_last_of("\\/");
  if (lastSeparator != std::string_view::npos) fileName.remove_prefix(lastSeparator + 1);
  const std::size_t firstFullStop = fileName.find('.');
  if (firstFullStop != std::string_view::npos) fileName = fileName.substr(0, firstFullStop);

  const QString name =
      QString::fromLocal8Bit(fileName.data(), static_cast<qsizetype>(fileName.size()));
  if (name.isEmpty()) return {};
  // The first character may take two UTF-16 units; it keeps its case.
  const qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return (name.left(firstLength) + name.mid(firstLength).toLower()).toLocal8Bit().toStdString();
}

TFailureCatchingApplication::TFailureCatchingApplication(int& argumentCount, char** arguments)
    : QApplication(argumentCount, arguments) {}

bool TFailureCatchingApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException();
    return false;
  }
}

TApplication::TApplication()
    : executablePath_(ExecutablePath()), title_(TitleFromExecutableName(executablePath_)) {
  SetErrorBoxCaption(title_);
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  if (QCoreApplication::instance() == nullptr) {
    // Qt keeps the argument count and vector for the life of the application.
    static int argumentCount = 1;
    static std::string programPath = executablePath_;
    static char* arguments[] = {programPath.data(), nullptr};
    ownedApplication_ = std::make_unique<TFailureCatchingApplication>(argumentCount, arguments);
  }
  // The application name is the class of the X11 WM_CLASS hint and the fallback caption of an
  // untitled window. No display name is set: Qt would append it to every window caption.
  QCoreApplication::setApplicationName(QString::fromStdString(title_));
  QGuiApplication::setDesktopFileName(
      QString::fromStdString(std::filesystem::path(executablePath_).stem().string()));
  if (QFile::exists(QString::fromLatin1(kProgramIconResource))) {
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kProgramIconResource)));
  }
  WriteNoSettings();
  ReadDisplay();
}

void TApplication::WriteNoSettings() {
  // Qt's own components keep what they remember (the file dialog its history, last folder and
  // column widths) in settings files of the user's configuration folder. The program keeps
  // nothing between runs and writes no file for it, not even one in a temporary folder that a
  // signal ending the run would leave behind: the settings go to a folder below a device, which
  // no user can make, so reading them finds nothing and writing them fails quietly. The
  // open-picture dialog keeps what it remembers in memory for the run.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/cubesphere"));
  }
}

void TApplication::ReadDisplay() {
  // Without a real display behind the offscreen and minimal platforms, the picture readers
  // keep their defaults of 24 bits per pixel and 96 pixels per inch.
  int bitsPerPixel = 24;
  int pixelsPerInch = 96;
  const QString platform = QGuiApplication::platformName();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen != nullptr && platform != QLatin1String("offscreen") &&
      platform != QLatin1String("minimal")) {
    bitsPerPixel = screen->depth();
    pixelsPerInch = qRound(screen->logicalDotsPerInchY());
  }
  SetDisplayForPictures(bitsPerPixel, pixelsPerInch);
}

void TApplication::AddForm(TForm* form) {
  // Every form carries the title as its icon name, which the window system shows for the
  // program (in a task list or for a minimised window), while the caption stays the form's.
  form->setWindowIconText(QString::fromStdString(title_));
  forms_.emplace_back(form);
  if (mainForm_ == nullptr) {
    mainForm_ = form;
    SetErrorBoxOwner(form);
    QObject::connect(form, &TForm::Closed, form, [this] { Terminate(); });
  }
}

int TApplication::Run() {
  if (mainForm_ != nullptr) {
    mainForm_->show();
    // Asks for activation, so that the first control in tab order gets the focus also where
    // no window manager activates new windows.
    mainForm_->activateWindow();
  }
  const int exitCode = QApplication::exec();
  for (QPointer<TForm>& form : forms_) delete form.data();
  forms_.clear();
  ownedApplication_.reset();
  return exitCode;
}

void TApplication::Terminate() {
  QCoreApplication::quit();
}
