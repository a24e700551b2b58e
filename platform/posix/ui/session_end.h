// The end of the session on Linux: SIGTERM (a logout, systemd, kill), SIGINT
// (Ctrl+C in the terminal that started the program) and SIGHUP (that terminal
// closed) end the program as Windows ends it at a logout: every dialog gets
// WM_ENDSESSION, then the thread's loops are asked to quit, so that what the
// program holds (an open port) is given back in order instead of dropped.
#pragma once

#include "api/win32_user.h"

namespace varnel::posix::ui {

// On the window thread, as each dialog is made and goes. The first dialog
// made turns the three signals into the end of the session as above; a second
// signal of the same kind, while the first is being handled, ends the
// program at once.
void NoteDialogMade(HWND dialog);
void NoteDialogGone(HWND dialog);

}  // namespace varnel::posix::ui
