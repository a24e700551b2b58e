// What the user is told when a serial port fails, and where: the second line
// of the open-error box and the diagnostic trace. The words are this room's
// (in the window's language and code page, Latin-1); the kernel only keeps
// them with the failure for FormatMessageA.
#pragma once

#include <string>

#include "api/win32_base.h"
#include "kernel/last_failure.h"

namespace varnel::posix {

// A system call on `device` failed with `systemError` (an errno).
Failure SystemFailure(int systemError, const std::string& device);
// No device stands behind the port `portName` ("COM7").
Failure NoDeviceForPort(const std::string& portName);
Failure NotASerialPort(const std::string& device);
// The line does not take the settings asked for; `error` is the call's.
Failure LineSettingsRefused(DWORD error, const std::string& device);
// The network serial port `address` could not be used: `error` says how
// (ERROR_BAD_NETPATH, ERROR_CONNECTION_REFUSED, ERROR_SEM_TIMEOUT, ...).
Failure NetworkPortUnusable(DWORD error, int systemError, const std::string& address);
// Lost while open: a network port's connection (`systemError` 0 when the
// server closed it) or a device.
Failure ConnectionLost(int systemError, const std::string& address);
Failure DeviceLost(int systemError, const std::string& device);

}  // namespace varnel::posix
