#pragma once

// The application object: the title, start-up and the event loop, which ends when the main
// window closes.

#include <QApplication>
#include <QPointer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Forms.h"

// The title of a program whose executable has this file name: everything up to and including
// the last path separator and everything from the first full stop on are dropped, and every
// character after the first is lower-cased ("PANO.V2.EXE" gives "Pano").
std::string TitleFromExecutableName(std::string_view fileName);

// Qt may not let an exception cross its event loop, so every event is delivered inside a
// handler that shows a failure in the default error box and lets the loop go on.
class TFailureCatchingApplication : public QApplication {
  Q_OBJECT
 public:
  TFailureCatchingApplication(int& argumentCount, char** arguments);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Where the program's own icon lies among its resources; every window shows it.
inline constexpr const char* kProgramIconResource = ":/program/icon.svg";

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::string& Title() const { return title_; }

  // Makes the Qt application unless one exists already, names the program for the window
  // system after its title, gives every window the program's icon (when the resources hold
  // one), lets Qt's own components write no settings, and reads the display's depth and
  // resolution once.
  void Initialize();

  // Makes a form; the first one becomes the main window, whose closing ends the event loop. Its
  // creation event runs once the form and all of its components exist.
  template <class FormClass>
  void CreateForm(FormClass** reference) {
    auto* form = new FormClass();
    *reference = form;
    AddForm(form);
    form->AfterConstruction();
  }

  TForm* MainForm() const { return mainForm_; }

  // Shows the main window and runs the event loop until it closes; then destroys the forms.
  int Run();
  // Ends the event loop.
  void Terminate();

 private:
  void AddForm(TForm* form);
  void ReadDisplay();
  void WriteNoSettings();

  std::string executablePath_;
  std::string title_;
  std::unique_ptr<TFailureCatchingApplication> ownedApplication_;
  std::vector<QPointer<TForm>> forms_;
  QPointer<TForm> mainForm_;
};

extern TApplication Application;
