#include "platform/StdCtrls.h"

#include <QKeyEvent>

#include "platform/ErrorBox.h"

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  setDefault(false);
  connect(this, &QPushButton::clicked, this, &TButton::Click);
}

void TButton::Click() {
  try {
    emit OnClick(this);
  } catch (...) {
    HandleException();
  }
}

void TButton::keyPressEvent(QKeyEvent* event) {
  // Qt lets Enter click only the default buttons of dialogs; here it clicks the focused button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}
