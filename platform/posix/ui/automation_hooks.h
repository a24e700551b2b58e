// The window system's side of ui_automation.h.
#pragma once

#include <optional>

#include "ui/ui_automation.h"

namespace varnel::posix::ui {

// The test's answer to a message box, when a handler is set.
std::optional<int> AnswerMessageBox(const MessageBoxCall& call);

// Runs the modal dialog handler (queued into the dialog's loop).
void NotifyModalDialogShown(HWND dialog);

}  // namespace varnel::posix::ui
