// When a suspended thread may stop. SuspendThread stops its target with a
// signal, wherever the thread is. A Windows thread is never stopped inside the
// kernel's part of a call, so the platform's own locks must not be held by a
// stopped thread either: ResumeThread, posting and the handle table would
// otherwise wait for the very thread they are meant to release. Code that
// holds such a lock does so through KernelLock (or a ScopedSuspendDeferral),
// and a suspension that arrives meanwhile takes effect when the last one ends.
// Nothing that blocks may run inside one: the blocked thread could not stop.
#pragma once

#include <atomic>
#include <mutex>

namespace varnel::posix {

namespace suspension_detail {
// Read by the suspension signal's handler: plain thread-local integers.
inline constinit thread_local int t_deferDepth = 0;
inline constinit thread_local volatile int t_suspendPending = 0;
// Stops the calling thread for a suspension that arrived while it was deferred.
void StopForDeferredSuspension();
}  // namespace suspension_detail

class ScopedSuspendDeferral {
 public:
  ScopedSuspendDeferral() {
    ++suspension_detail::t_deferDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~ScopedSuspendDeferral() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--suspension_detail::t_deferDepth == 0 && suspension_detail::t_suspendPending != 0) {
      suspension_detail::StopForDeferredSuspension();
    }
  }
  ScopedSuspendDeferral(const ScopedSuspendDeferral&) = delete;
  ScopedSuspendDeferral& operator=(const ScopedSuspendDeferral&) = delete;
};

// A platform-internal lock, held only for short, non-blocking work.
class KernelLock {
 public:
  explicit KernelLock(std::mutex& mutex) : lock_(mutex) {}

 private:
  ScopedSuspendDeferral deferral_;  // constructed before the lock is taken, ended after it is released
  std::lock_guard<std::mutex> lock_;
};

}  // namespace varnel::posix
