// What the calling thread's last failing platform call was about, beyond the
// Win32 number it set: the system's own error and the device. Windows answers
// "access denied" for a port the user may not open and for a port another
// program holds; the user needs to know which, and where.
#pragma once

#include <string>

#include "api/win32_base.h"

namespace varnel::posix {

enum class FailureCause {
  kSystemError,             // a system call failed with `systemError`
  kNoDeviceForPort,         // no device stands behind the COM number
  kNotASerialPort,          // the device is no serial line
  kLineSettingsRefused,     // the line does not take the settings asked for
  kNetworkPortUnreachable,  // a network serial port's server could not be used
  kConnectionLost,          // a network serial port's connection ended while open
  kDeviceLost,              // a serial device went away while open (unplugged, hung up)
};

struct Failure {
  DWORD error = ERROR_SUCCESS;  // the Win32 number the call set
  FailureCause cause = FailureCause::kSystemError;
  int systemError = 0;  // errno, for kSystemError
  std::string subject;  // the device, or the port's name
  std::string text;     // what the user is told, where the failing room says it itself
  // The system's own words for the failure where strerror(systemError) has
  // none (a name lookup's gai_strerror).
  std::string systemText;
};

// Sets the last error to failure.error and keeps the rest for FormatMessageA.
// With VARNEL_TRACE_ERRORS set the failure is also written to standard error.
void NoteFailure(const char* call, Failure failure);

// With VARNEL_TRACE_ERRORS set, writes "varnel: <call> failed with <error>:
// <detail>" to standard error; for failures that FormatMessageA has nothing
// more to say about than the number.
void TraceFailure(const char* call, DWORD error, const std::string& detail);
// The same for a failure that no call reports as it happens (a connection or
// a device lost under a device's I/O thread), with its text and the system's
// words; the last error is left as it is.
void TraceFailure(const char* what, const Failure& failure);

// Counts the changes of the thread's last error: a noted failure describes
// the last error only while no other error has been set since.
unsigned LastErrorSerial();

// The text FormatMessageA gives for `error`, without the line end.
std::string ErrorText(DWORD error);

}  // namespace varnel::posix
