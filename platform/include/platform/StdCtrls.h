#pragma once

// The push button.

#include <QPushButton>

#include "platform/Classes.h"

class QKeyEvent;

// A push button that is never the window's default button. A mouse click, the space bar or
// the Enter key while it has the focus runs its click event; a failure in the click event goes
// to the default error box.
class TButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TButton(QWidget* parent = nullptr);

  // Runs the click event as a click of the user does.
  void Click();

 signals:
  void OnClick(TObject* Sender);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
