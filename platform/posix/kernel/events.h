// The event object behind an event HANDLE, for platform code that sets events
// often (a serial device sets its OVERLAPPED record's event on every
// completion) and keeps the object rather than looking the handle up each time.
#pragma once

#include <atomic>
#include <memory>

#include "kernel/waitable.h"

namespace varnel::posix {

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool IsSignalledLocked() const override { return signalled_.load(std::memory_order_acquire); }
  void AcquireLocked() override {
    if (!manualReset_) signalled_.store(false, std::memory_order_release);
  }

  void Set();
  void Reset();

 private:
  const bool manualReset_;
  // Written under Mutex(), except that Set turns it on without the lock.
  std::atomic<bool> signalled_;
};

// The event behind `handle`, or null (last error ERROR_INVALID_HANDLE) when
// the handle is not an open event.
std::shared_ptr<Event> LookupEvent(HANDLE handle);

}  // namespace varnel::posix
