// The status an overlapped record carries in its Internal member.
#pragma once

#include "api/win32_base.h"
#include "api/win32_comm.h"

namespace varnel::posix {

// NTSTATUS-style values for OVERLAPPED::Internal. Failures carry the Win32
// error in a customer-defined error status, so GetOverlappedResult can give it
// back unchanged.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusErrorBase = 0xE0000000u;

inline ULONG_PTR StatusFromError(DWORD error) {
  return error == ERROR_SUCCESS ? kStatusSuccess : kStatusErrorBase | error;
}
inline DWORD ErrorFromStatus(ULONG_PTR status) { return static_cast<DWORD>(status & 0xFFFFu); }

}  // namespace varnel::posix
