#include "api/win32_base.h"
#include "kernel/last_failure.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local unsigned t_lastErrorSerial = 0;
}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) {
  if (error != t_lastError) ++t_lastErrorSerial;  // the same error set again keeps its description
  t_lastError = error;
}

unsigned varnel::posix::LastErrorSerial() { return t_lastErrorSerial; }
