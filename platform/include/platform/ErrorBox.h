#pragma once

// The default error box: how the program shows a failure that none of its handlers caught,
// whether it came from a control's event or from anywhere else in the event loop.

#include <exception>
#include <string>
#include <string_view>

class QWidget;

// The text of the default error box for a failure message: a full stop is appended when the
// message is not empty and its last byte, compared unsigned, comes after the full stop.
std::string ErrorBoxText(std::string_view message);

// The caption of every error box: the program's title, which the application gives here when
// it is made.
void SetErrorBoxCaption(std::string caption);

// The window that every error box stands over, centred, as a dialog box of it: the main window,
// which the application gives here when it is made. A box raised while another modal window is
// open stands over that one instead.
void SetErrorBoxOwner(QWidget* owner);

// The default error box for a failure: the caption, the message (ErrorBoxText), one OK button
// and the error icon, modal over all of the program's windows. Without a Qt application the
// caption and the message go to the error stream instead.
void ShowException(std::exception_ptr failure);
// The default error box for the failure being handled; call it only inside a catch block.
void HandleException();
