#pragma once

// The base of every component that sends events: the argument `Sender` of every event handler
// is the component that sent the event.

#include <QObject>

using TObject = QObject;
