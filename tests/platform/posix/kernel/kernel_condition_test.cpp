// The platform's condition for waits under its own locks: a timed wait ends
// at its deadline or when notified, leaves nothing behind, and a thread
// waiting in it can be suspended like any waiting thread (it holds no lock
// and no suspension back while it waits).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "kernel/thread_suspension.h"
#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

using posix::KernelCondition;
using posix::KernelLock;
using Clock = std::chrono::steady_clock;

TEST(KernelCondition, ATimedWaitEndsAtItsDeadlineWithNothingLeftBehind) {
  std::mutex mutex;
  KernelCondition condition;
  KernelLock lock(mutex);
  EXPECT_FALSE(condition.WaitUntil(lock, Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_FALSE(condition.HasWaiters());
  EXPECT_FALSE(condition.WaitUntil(lock, Clock::now() - std::chrono::seconds(1)));  // already past
  EXPECT_FALSE(condition.HasWaiters());
}

TEST(KernelCondition, ATimedWaitEndsWhenNotifiedEvenWhileItsThreadIsSuspended) {
  std::mutex mutex;
  KernelCondition condition;
  bool ready = false;  // guarded by mutex
  std::atomic<bool> waiting{false};
  std::atomic<bool> returned{false};
  auto waiter = StartThread([&] {
    KernelLock lock(mutex);
    waiting = true;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    bool notified = true;
    while (!ready && notified) notified = condition.WaitUntil(lock, deadline);
    returned = true;
    return DWORD{notified ? 1u : 0u};
  });
  ASSERT_TRUE(WaitUntil([&] {
    KernelLock lock(mutex);
    return waiting.load() && condition.HasWaiters();
  }));
  ASSERT_EQ(SuspendThread(waiter.get()), 0u);  // answers: the wait holds nothing back
  {
    KernelLock lock(mutex);  // free while the waiter is stopped
    ready = true;
    condition.NotifyAll();
  }
  EXPECT_FALSE(returned.load());
  ASSERT_EQ(ResumeThread(waiter.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(waiter.get(), kHangBoundMs), WAIT_OBJECT_0);
  DWORD notified = 0;
  GetExitCodeThread(waiter.get(), &notified);
  EXPECT_EQ(notified, 1u);
}

}  // namespace
}  // namespace varnel::test
