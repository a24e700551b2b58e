// Objects a thread can wait on (events, threads, message queues) and the wait
// itself. A waiting thread registers with every object it waits on and blocks
// on its own semaphore; a change of state posts the semaphores of the
// registered threads, which then look at the objects again. No thread polls,
// and no platform lock is held while a thread is blocked.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kernel/handle_table.h"

namespace varnel::posix {

class Waiter;

class Waitable : public KernelObject {
 public:
  // Whether a wait on the object would be satisfied now; called with Mutex() held.
  virtual bool IsSignalledLocked() const = 0;
  // A satisfied wait takes the object (an auto-reset event resets); called
  // with Mutex() held.
  virtual void AcquireLocked() {}

 protected:
  // Guards the object's state; take it through KernelLock.
  std::mutex& Mutex() { return mutex_; }
  // Makes every thread waiting on the object look at it again; call with
  // Mutex() held after a change that may satisfy a wait.
  void WakeWaitersLocked();

 private:
  friend struct WaitOperations;
  std::mutex mutex_;
  std::vector<Waiter*> waiters_;
};

// WAIT_OBJECT_0 + index or WAIT_TIMEOUT. `objects` holds at most
// MAXIMUM_WAIT_OBJECTS entries; with waitAll they must be distinct.
DWORD WaitForObjects(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds);

}  // namespace varnel::posix
