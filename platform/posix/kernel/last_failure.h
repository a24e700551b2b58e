// What the calling thread's last failing platform call was about, beyond the
// Win32 number it set: the system's own error and what the user is told.
// Windows answers "access denied" for a port the user may not open and for a
// port another program holds; the user needs to know which, and where.
#pragma once

#include <string>

#include "api/win32_base.h"

namespace varnel::posix {

// The room that fails writes what the user is told (comm/failure_texts.h
// for the serial ports); the kernel keeps it with the Win32 number for
// FormatMessageA and the diagnostic trace.
struct Failure {
  DWORD error = ERROR_SUCCESS;  // the Win32 number the call set
  int systemError = 0;          // errno, when a system call failed
  // The system's own words where strerror(systemError) has none (a name
  // lookup's gai_strerror).
  std::string systemText;
  std::string text;  // what the user is told, in UTF-8 like every text kept inside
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

// What FormatMessageA says of `error`, without the line end; in UTF-8, which
// FormatMessageA converts to the window's code page.
std::string ErrorText(DWORD error);

}  // namespace varnel::posix
