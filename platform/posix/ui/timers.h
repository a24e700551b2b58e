// Window timers (SetTimer): Qt timers on the window thread that send
// WM_TIMER to their window.
#pragma once

#include "api/win32_user.h"

namespace varnel::posix::ui {

// Stops every timer of a window that is going away.
void KillWindowTimers(HWND window);

}  // namespace varnel::posix::ui
