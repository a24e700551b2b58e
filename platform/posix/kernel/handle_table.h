// The process's one handle table. Every kernel object (event, thread, serial
// device) lives behind a HANDLE value. A call holds a reference to the object
// (the shared pointer a lookup gives) for its whole length, so a handle closed
// by one thread while another thread is still inside a call on it stays valid
// memory until that call returns. A caller may keep the reference of an
// earlier lookup (the comm calls keep their thread's last device, a device its
// last event), since handle values are never reused: what it keeps can only
// be the object behind that handle, or one whose handle was closed.
#pragma once

#include <cstddef>
#include <memory>

#include "api/win32_base.h"

namespace varnel::posix {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once when the last handle to the object is closed. Objects that own
  // outside resources (a device, a pending operation) release them here.
  virtual void OnHandleClosed() {}
};

// Registers an object and returns its new handle (never null, never
// INVALID_HANDLE_VALUE, never reused during the life of the process).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for a handle that is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle and calls OnHandleClosed; false for a handle not open.
bool CloseHandleEntry(HANDLE handle);

// Number of open handles, so tests can check that nothing leaked.
std::size_t OpenHandleCount();

}  // namespace varnel::posix
