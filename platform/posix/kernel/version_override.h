// Lets tests make GetVersionExA report another Windows version.
#pragma once

#include "api/win32_base.h"

namespace varnel::posix {

void OverrideWindowsVersion(DWORD platformId, DWORD major, DWORD minor);
// Back to the default: Windows NT 10.0.
void ClearWindowsVersionOverride();

}  // namespace varnel::posix
