// On Windows the surface is the system's own header.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which it needs: the credential prompt (CREDUI).
#include <wincred.h>
