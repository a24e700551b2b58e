// The framework's message box: caption the application name, owner the main
// window when there is one.
#pragma once

#include "platform/win32.h"

int AfxMessageBox(LPCSTR text, UINT type = MB_OK);
