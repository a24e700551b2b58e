// Handles, events and the two wait calls.
#include <array>
#include <memory>

#include "api/win32_kernel.h"
#include "kernel/events.h"
#include "kernel/thread_suspension.h"

namespace varnel::posix {

void Event::Set() {
  // Setting a signalled event changes nothing, so only the first Set since it
  // was last reset takes the lock to wake the waiters: a device completing
  // byte after byte on one record pays one atomic exchange. The exchange
  // orders the setter's writes before whatever a waiter that sees the event
  // signalled reads afterwards, as the lock would.
  if (signalled_.exchange(true, std::memory_order_acq_rel)) return;
  KernelLock lock(Mutex());
  WakeWaitersLocked();
}

void Event::Reset() {
  KernelLock lock(Mutex());
  signalled_.store(false, std::memory_order_release);
}

std::shared_ptr<Event> LookupEvent(HANDLE handle) {
  auto event = LookupHandleAs<Event>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace varnel::posix

using varnel::posix::Waitable;

BOOL CloseHandle(HANDLE object) {
  if (varnel::posix::CloseHandleEntry(object)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return varnel::posix::InsertHandle(
      std::make_shared<varnel::posix::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = varnel::posix::LookupEvent(event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = varnel::posix::LookupEvent(event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep every object alive for the length of the wait, even
  // if another thread closes its handle meanwhile.
  std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> references;
  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> waitables{};
  for (DWORD i = 0; i < count; ++i) {
    references[i] = varnel::posix::LookupHandleAs<Waitable>(objects[i]);
    if (!references[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    waitables[i] = references[i].get();
    for (DWORD j = 0; waitAll && j < i; ++j) {
      if (waitables[j] == waitables[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  return varnel::posix::WaitForObjects(std::span<Waitable* const>(waitables.data(), count), waitAll != FALSE,
                                       milliseconds);
}
