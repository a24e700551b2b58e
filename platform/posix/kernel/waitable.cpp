#include "kernel/waitable.h"

#include <semaphore.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "api/win32_kernel.h"
#include "kernel/thread_suspension.h"
#include "kernel/timed_semaphore.h"

namespace varnel::posix {

// What a thread blocks on while it waits. The semaphore may be posted several
// times for one wait (several objects changed); it is emptied before the
// thread looks at the objects again, once it is no longer registered anywhere.
class Waiter {
 public:
  Waiter() { sem_init(&semaphore_, 0, 0); }
  ~Waiter() { sem_destroy(&semaphore_); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void Wake() { sem_post(&semaphore_); }

  // False once the deadline has passed.
  bool Block(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (deadline) return TakeSemaphoreBy(semaphore_, *deadline);
    while (sem_wait(&semaphore_) != 0) {
      // EINTR: a suspension stopped the thread here
    }
    return true;
  }

  void Drain() {
    while (sem_trywait(&semaphore_) == 0) {
    }
  }

 private:
  sem_t semaphore_;
};

namespace {

// Waiters are pooled and never freed: a thread may still wait while the
// process runs its exit handlers, after its thread-local objects are gone.
class WaiterPool {
 public:
  static WaiterPool& Instance() {
    static WaiterPool* pool = new WaiterPool;
    return *pool;
  }
  Waiter* Take() {
    KernelLock lock(mutex_);
    if (free_.empty()) {
      all_.push_back(std::make_unique<Waiter>());
      return all_.back().get();
    }
    Waiter* waiter = free_.back();
    free_.pop_back();
    return waiter;
  }
  void Give(Waiter* waiter) {
    KernelLock lock(mutex_);
    free_.push_back(waiter);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Waiter>> all_;
  std::vector<Waiter*> free_;
};

constinit thread_local Waiter* t_waiter = nullptr;
constinit thread_local bool t_waiterReturned = false;

// Gives the thread's waiter back to the pool when the thread ends.
struct WaiterReturn {
  ~WaiterReturn() {
    if (t_waiter != nullptr) WaiterPool::Instance().Give(t_waiter);
    t_waiter = nullptr;
    t_waiterReturned = true;
  }
};
thread_local WaiterReturn t_waiterReturn;

Waiter& CurrentWaiter() {
  if (t_waiter == nullptr) {
    t_waiter = WaiterPool::Instance().Take();
    // After the thread's exit handlers the waiter simply stays taken.
    if (!t_waiterReturned) (void)&t_waiterReturn;
  }
  return *t_waiter;
}

}  // namespace

void Waitable::WakeWaitersLocked() {
  for (Waiter* waiter : waiters_) waiter->Wake();
}

struct WaitOperations {
  static void Register(Waitable& object, Waiter& waiter) { object.waiters_.push_back(&waiter); }

  static void Unregister(Waitable& object, Waiter& waiter) {
    KernelLock lock(object.mutex_);
    auto& waiters = object.waiters_;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
  }

  // One pass over the objects in index order: takes the first signalled one,
  // or registers with every one of them. The index taken, or -1.
  static int TakeAnyOrRegister(std::span<Waitable* const> objects, Waiter& waiter, bool mayBlock,
                               std::size_t& registered) {
    registered = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      KernelLock lock(objects[i]->mutex_);
      if (objects[i]->IsSignalledLocked()) {
        objects[i]->AcquireLocked();
        return static_cast<int>(i);
      }
      if (mayBlock) {
        Register(*objects[i], waiter);
        ++registered;
      }
    }
    return -1;
  }

  // Takes all objects at once if all are signalled, or registers with all.
  // `sorted` holds the objects in address order, the order their locks are taken in.
  static bool TakeAllOrRegister(std::span<Waitable* const> sorted, Waiter& waiter, bool mayBlock) {
    ScopedSuspendDeferral deferral;
    std::array<std::unique_lock<std::mutex>, MAXIMUM_WAIT_OBJECTS> locks;
    for (std::size_t i = 0; i < sorted.size(); ++i) locks[i] = std::unique_lock(sorted[i]->mutex_);
    const bool all =
        std::all_of(sorted.begin(), sorted.end(), [](Waitable* o) { return o->IsSignalledLocked(); });
    if (all) {
      for (Waitable* object : sorted) object->AcquireLocked();
    } else if (mayBlock) {
      for (Waitable* object : sorted) Register(*object, waiter);
    }
    for (std::size_t i = sorted.size(); i-- > 0;) locks[i].unlock();
    return all;
  }
};

DWORD WaitForObjects(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != INFINITE)
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter& waiter = []() -> Waiter& {
    // A thread's first wait takes a waiter and registers its return with the
    // C library, under the C library's own lock: the thread must not stop there.
    const ScopedSuspendDeferral setUp;
    return CurrentWaiter();
  }();
  bool mayBlock = milliseconds != 0;

  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> sortedStorage{};
  std::span<Waitable*> sorted(sortedStorage.data(), objects.size());
  if (waitAll) {
    std::copy(objects.begin(), objects.end(), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
  }

  for (;;) {
    std::size_t registered = 0;
    if (waitAll) {
      if (WaitOperations::TakeAllOrRegister(sorted, waiter, mayBlock)) return WAIT_OBJECT_0;
      if (mayBlock) registered = sorted.size();
    } else {
      const int index = WaitOperations::TakeAnyOrRegister(objects, waiter, mayBlock, registered);
      if (index >= 0) {
        for (std::size_t i = 0; i < registered; ++i) WaitOperations::Unregister(*objects[i], waiter);
        waiter.Drain();
        return WAIT_OBJECT_0 + static_cast<DWORD>(index);
      }
    }
    if (!mayBlock) return WAIT_TIMEOUT;

    // Not after the last look: a timed-out wait looks once more without blocking.
    mayBlock = waiter.Block(deadline);
    const std::span<Waitable* const> registeredWith = waitAll ? std::span<Waitable* const>(sorted) : objects;
    for (std::size_t i = 0; i < registered; ++i) WaitOperations::Unregister(*registeredWith[i], waiter);
    waiter.Drain();
  }
}

}  // namespace varnel::posix
