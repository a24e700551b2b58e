// When a suspended thread may stop. SuspendThread stops its target with a
// signal, wherever the thread is. A Windows thread is never stopped inside the
// kernel's part of a call, so the platform's own locks must not be held by a
// stopped thread either: ResumeThread, posting and the handle table would
// otherwise wait for the very thread they are meant to release. Code that
// holds such a lock does so through KernelLock (or a ScopedSuspendDeferral),
// and a suspension that arrives meanwhile takes effect when the last one ends.
// Nothing that blocks may run inside one: the blocked thread could not stop.
// Calls that never block and are kernel calls on Windows (registry reads, the
// version) hold a suspension back for their whole length, so the thread never
// stops inside the C library either (its allocator, its thread-exit list),
// whose locks other threads need.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace varnel::posix {

namespace suspension_detail {
// Read by the suspension signal's handler: plain thread-local integers.
inline constinit thread_local int t_deferDepth = 0;
inline constinit thread_local volatile int t_suspendPending = 0;
// Stops the calling thread for a suspension that arrived while it was deferred.
void StopForDeferredSuspension();

// Holds back a suspension of the calling thread; they nest.
inline void BeginSuspendDeferral() {
  ++t_deferDepth;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
// Ends one; a suspension that arrived meanwhile takes effect when the last ends.
inline void EndSuspendDeferral() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--t_deferDepth == 0 && t_suspendPending != 0) StopForDeferredSuspension();
}
}  // namespace suspension_detail

class ScopedSuspendDeferral {
 public:
  ScopedSuspendDeferral() { suspension_detail::BeginSuspendDeferral(); }
  ~ScopedSuspendDeferral() { suspension_detail::EndSuspendDeferral(); }
  ScopedSuspendDeferral(const ScopedSuspendDeferral&) = delete;
  ScopedSuspendDeferral& operator=(const ScopedSuspendDeferral&) = delete;
};

// A platform-internal lock, held only for short, non-blocking work. A call
// that has to block (poll, a drain, a wait for another thread) lets go of it
// first with Unlock and takes it again with Lock: the thread may stop there,
// holding nothing.
class KernelLock {
 public:
  explicit KernelLock(std::mutex& mutex) : mutex_(mutex) { Lock(); }
  ~KernelLock() {
    if (held_) Unlock();
  }
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;

  void Lock() {
    suspension_detail::BeginSuspendDeferral();  // before the lock is taken
    mutex_.lock();
    held_ = true;
  }
  void Unlock() {
    held_ = false;
    mutex_.unlock();
    suspension_detail::EndSuspendDeferral();  // after it is released
  }

 private:
  std::mutex& mutex_;
  bool held_ = false;
};

// Threads waiting, with a KernelLock let go, for a change made under it.
// Unlike a condition variable the wait ends the lock's deferral while it
// blocks, so a waiting thread can be suspended like any other waiting thread.
class KernelCondition {
 public:
  KernelCondition() = default;
  KernelCondition(const KernelCondition&) = delete;
  KernelCondition& operator=(const KernelCondition&) = delete;

  // Call holding `lock`; returns holding it again, after a NotifyAll.
  void Wait(KernelLock& lock);
  // The same, ending at `deadline` at the latest; false when it ended there.
  bool WaitUntil(KernelLock& lock, std::chrono::steady_clock::time_point deadline);
  // Call holding the lock the waiters let go of.
  void NotifyAll();
  bool HasWaiters() const { return !waiters_.empty(); }

 private:
  std::vector<sem_t*> waiters_;
};

}  // namespace varnel::posix
