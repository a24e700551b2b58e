// Threads, and suspending them.
//
// SuspendThread sends the target a real-time signal; its handler acknowledges
// on a semaphore and then waits on another one until ResumeThread brings the
// count back to 0. So the thread stops wherever it is, in the middle of its
// own code, holding a critical section or blocked in a wait (the blocking
// calls there are ones the sanitizers deliver signals in), and the process
// can still exit with it stopped. Inside the platform's own locks the stop is
// deferred until the lock is released (thread_suspension.h).
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "api/win32_kernel.h"
#include "kernel/reserved_signals.h"
#include "kernel/thread_suspension.h"
#include "kernel/timed_semaphore.h"
#include "kernel/waitable.h"

namespace varnel::posix {
namespace {

std::atomic<DWORD> g_nextThreadId{4};
constinit thread_local DWORD t_threadId = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4, std::memory_order_relaxed); }

class ThreadObject;
// The object of the calling thread, for threads made by CreateThread.
constinit thread_local ThreadObject* t_self = nullptr;

// How long SuspendThread waits for its target to answer before it signals again.
constexpr std::chrono::milliseconds kSuspendSignalRepeat{100};

class ThreadObject final : public Waitable {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool startSuspended)
      : id_(NewThreadId()),
        start_(start),
        parameter_(parameter),
        startSuspended_(startSuspended),
        suspendCount_(startSuspended ? 1 : 0) {
    sem_init(&acknowledged_, 0, 0);
    sem_init(&resumed_, 0, 0);
  }
  ~ThreadObject() override {
    sem_destroy(&acknowledged_);
    sem_destroy(&resumed_);
  }

  DWORD id() const { return id_; }
  void SetNativeThread(pthread_t thread) { thread_ = thread; }

  bool IsSignalledLocked() const override { return ended_; }

  void Run() {
    t_self = this;
    t_threadId = id_;
    if (startSuspended_) WaitUntilResumed();
    struct EndOnExit {
      ThreadObject& thread;
      ~EndOnExit() { thread.End(); }
    } endOnExit{*this};
    exitCode_ = start_(parameter_);
  }

  // ExitThread unwinds through Run, whose guard ends the thread with this code.
  void SetExitCode(DWORD code) { exitCode_ = code; }

  DWORD ExitCode() {
    KernelLock lock(Mutex());
    return ended_ ? exitCode_ : STILL_ACTIVE;
  }

  DWORD Suspend() {
    if (this == t_self) return SuspendSelf();
    std::lock_guard lock(suspendMutex_);
    if (acceptsNoSuspension_) return Fail(ERROR_ACCESS_DENIED);
    if (suspendCount_ >= MAXIMUM_SUSPEND_COUNT) return Fail(ERROR_SIGNAL_REFUSED);
    const DWORD previous = suspendCount_++;
    if (previous == 0) {
      stopRequested_.store(true);
      // ThreadSanitizer, which delivers signals itself, now and then never
      // hands one over: the signal is sent again until the thread answers. A
      // second one that arrives after the answer finds no request and does
      // nothing.
      do {
        pthread_kill(thread_, SuspendSignal());
      } while (!AcknowledgedWithin(kSuspendSignalRepeat));
    }
    return previous;
  }

  DWORD Resume() {
    std::lock_guard lock(suspendMutex_);
    const DWORD previous = suspendCount_;
    if (previous > 0 && --suspendCount_ == 0) sem_post(&resumed_);
    return previous;
  }

  // In the signal handler, or when a deferred suspension comes due.
  void StopIfRequested() {
    if (!stopRequested_.exchange(false)) return;  // a stray signal
    sem_post(&acknowledged_);
    WaitUntilResumed();
  }

  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

 private:
  static DWORD Fail(DWORD error) {
    SetLastError(error);
    return 0xFFFFFFFFu;
  }

  DWORD SuspendSelf() {
    DWORD previous;
    {
      std::lock_guard lock(suspendMutex_);
      if (suspendCount_ >= MAXIMUM_SUSPEND_COUNT) return Fail(ERROR_SIGNAL_REFUSED);
      previous = suspendCount_++;
    }
    if (previous == 0) WaitUntilResumed();
    return previous;
  }

  bool AcknowledgedWithin(std::chrono::milliseconds bound) {
    return TakeSemaphoreBy(acknowledged_, std::chrono::steady_clock::now() + bound);
  }

  void WaitUntilResumed() {
    while (sem_wait(&resumed_) != 0) {
    }
  }

  void End() {
    // No suspension after this point, so no signal can reach a thread that is
    // gone. A SuspendThread under way holds the mutex until this thread has
    // stopped; ThreadSanitizer hands the signal over only when the thread
    // leaves an intercepted call, hence try_lock rather than a blocking lock.
    while (!suspendMutex_.try_lock()) sched_yield();
    acceptsNoSuspension_ = true;
    suspendMutex_.unlock();

    KernelLock lock(Mutex());
    ended_ = true;
    WakeWaitersLocked();
    t_self = nullptr;
  }

  const DWORD id_;
  const LPTHREAD_START_ROUTINE start_;
  const LPVOID parameter_;
  const bool startSuspended_;
  pthread_t thread_{};
  DWORD exitCode_ = STILL_ACTIVE;  // written by the thread itself, published under Mutex()
  bool ended_ = false;             // guarded by Mutex()

  std::mutex suspendMutex_;  // taken by the threads that suspend and resume this one
  DWORD suspendCount_;
  bool acceptsNoSuspension_ = false;
  std::atomic<bool> stopRequested_{false};
  sem_t acknowledged_;
  sem_t resumed_;
};

void OnSuspendSignal(int) {
  const int savedErrno = errno;
  if (ThreadObject* self = t_self) {
    if (suspension_detail::t_deferDepth > 0)
      suspension_detail::t_suspendPending = 1;
    else
      self->StopIfRequested();
  }
  errno = savedErrno;
}

void InstallSuspendHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnSuspendSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SuspendSignal(), &action, nullptr);
    return true;
  }();
  (void)installed;
}

void* ThreadMain(void* argument) {
  std::shared_ptr<ThreadObject> self;
  {
    std::unique_ptr<std::shared_ptr<ThreadObject>> reference(
        static_cast<std::shared_ptr<ThreadObject>*>(argument));
    self = std::move(*reference);
  }
  // A suspension that came before this point is held back until now, when
  // the handler can find the thread's object.
  t_self = self.get();
  sigset_t suspendOnly;
  sigemptyset(&suspendOnly);
  sigaddset(&suspendOnly, SuspendSignal());
  pthread_sigmask(SIG_UNBLOCK, &suspendOnly, nullptr);
  self->Run();
  return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  auto thread = LookupHandleAs<ThreadObject>(handle);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

}  // namespace

void suspension_detail::StopForDeferredSuspension() {
  t_suspendPending = 0;
  if (ThreadObject* self = t_self) self->StopIfRequested();
}

void KernelCondition::Wait(KernelLock& lock) {
  sem_t woken;
  sem_init(&woken, 0, 0);
  waiters_.push_back(&woken);
  lock.Unlock();
  while (sem_wait(&woken) != 0) {
    // EINTR: a suspension stopped the thread here
  }
  lock.Lock();  // NotifyAll has let go of the lock, and with it the semaphore
  sem_destroy(&woken);
}

bool KernelCondition::WaitUntil(KernelLock& lock, std::chrono::steady_clock::time_point deadline) {
  sem_t woken;
  sem_init(&woken, 0, 0);
  waiters_.push_back(&woken);
  lock.Unlock();
  const bool notified = TakeSemaphoreBy(woken, deadline);
  lock.Lock();
  // Not notified: still on the list, unless a NotifyAll came between the
  // time-out and Lock (it has then posted to a semaphore no one waits on).
  if (!notified) std::erase(waiters_, &woken);
  sem_destroy(&woken);
  return notified;
}

void KernelCondition::NotifyAll() {
  for (sem_t* waiter : waiters_) sem_post(waiter);
  waiters_.clear();
}

}  // namespace varnel::posix

using varnel::posix::LookupThread;
using varnel::posix::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  varnel::posix::InstallSuspendHandler();
  auto thread = std::make_shared<ThreadObject>(start, parameter, (creationFlags & CREATE_SUSPENDED) != 0);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
  auto* reference = new std::shared_ptr<ThreadObject>(thread);
  pthread_t native;
  // The new thread starts with the suspension signal blocked (ThreadMain
  // unblocks it), so a SuspendThread right after the start is not lost.
  sigset_t suspendOnly;
  sigset_t callerMask;
  sigemptyset(&suspendOnly);
  sigaddset(&suspendOnly, varnel::posix::SuspendSignal());
  pthread_sigmask(SIG_BLOCK, &suspendOnly, &callerMask);
  const int error = pthread_create(&native, &attributes, &varnel::posix::ThreadMain, reference);
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete reference;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->SetNativeThread(native);
  if (threadId != nullptr) *threadId = thread->id();
  return varnel::posix::InsertHandle(thread);
}

void ExitThread(DWORD exitCode) {
  if (ThreadObject* self = varnel::posix::t_self) self->SetExitCode(exitCode);
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = LookupThread(thread);
  if (!object) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (varnel::posix::t_threadId == 0) varnel::posix::t_threadId = varnel::posix::NewThreadId();
  return varnel::posix::t_threadId;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = LookupThread(thread);
  if (!object) return FALSE;
  const bool known = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                     priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!known) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  object->priority.store(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = LookupThread(thread);
  return object ? object->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD SuspendThread(HANDLE thread) {
  auto object = LookupThread(thread);
  return object ? object->Suspend() : 0xFFFFFFFFu;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = LookupThread(thread);
  return object ? object->Resume() : 0xFFFFFFFFu;
}
