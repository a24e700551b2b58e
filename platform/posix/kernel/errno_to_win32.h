// The one translation of Linux errno values into Windows' error numbers, used
// by every call of the platform layer that fails because a system call did.
#pragma once

#include "api/win32_base.h"

namespace varnel::posix {

DWORD Win32ErrorFromErrno(int error);

}  // namespace varnel::posix
