// Where tests drive the window system as a user would (tests/support/ui): a
// handler that answers message boxes instead of showing them, and one called
// once each modal dialog is shown. The window system only calls them; the
// automation that sets them is not part of it. No Qt in this header.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/win32_user.h"

namespace varnel::posix::ui {

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;  // MB_ flags as given
};

// While set, MessageBoxA shows nothing: it records the call through the
// handler and returns the button id the handler gives. Null shows real boxes.
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);

struct SaveFileDialogCall {
  HWND owner;
  std::string title;
  std::string proposedName;
};

// While set, GetSaveFileNameA shows nothing: the handler gives the chosen
// path, or no path for a cancelled dialog. Null shows the real dialog.
void SetSaveFileDialogHandler(std::function<std::optional<std::string>(const SaveFileDialogCall&)> handler);

// The handler's answer to a save dialog (outer: whether a handler is set).
std::optional<std::optional<std::string>> AnswerSaveFileDialog(const SaveFileDialogCall& call);

// Called inside each modal dialog's run, once the dialog is shown and its
// loop is serving events, with the dialog's handle. Null removes it.
void SetModalDialogHandler(std::function<void(HWND dialog)> handler);

// The handler's answer to a message box, when a handler is set.
std::optional<int> AnswerMessageBox(const MessageBoxCall& call);

// Runs the modal dialog handler (queued into the dialog's loop).
void NotifyModalDialogShown(HWND dialog);

}  // namespace varnel::posix::ui
