// Our Linux implementation of the Win32 surface. Declarations are our own,
// written from how the calls behave; one header per area.
#pragma once

#include "win32_base.h"      // types, error codes, last error
#include "win32_comm.h"      // serial devices and overlapped I/O
#include "win32_credui.h"    // asking the user for a password, and keeping it
#include "win32_kernel.h"    // handles, events, waits, critical sections, threads, version
#include "win32_message.h"   // window handles as message targets, message queues
#include "win32_registry.h"  // registry
#include "win32_user.h"      // windows, dialogs, controls, icons, message boxes
