// The Win32 surface that serial/, framework/ and app/ are written against, and
// the only platform header they include. On Windows it is the system's own API;
// on Linux it is our implementation in platform/posix/. CMake picks which one by
// putting platform/windows or platform/posix on the include path.
#pragma once

#include "win32_api.h"
