/*
 * Exercises SuspendThread and ResumeThread on threads made with StartThread: a busy thread holding
 * a critical section, a thread blocked in a wait, a thread that suspends itself, a thread looping
 * through event calls, an ended thread, and handles that are not threads. Whether a thread has
 * stopped is judged by a counter that must not move during a fixed observation window. Each test
 * checks the previous suspend count that both calls return, which is 0 for a running thread.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// Long enough for a thread that is wrongly still running to show progress.
constexpr DWORD kObservationMs = 100;

// Lets kObservationMs pass by waiting on a local event that nothing ever sets, so the wait always
// ends by timeout.
void Observe() {
  auto never = MakeEvent(true);
  WaitForSingleObject(never.get(), kObservationMs);
}

// A thread that takes a critical section and, holding it, keeps entering it
// again and counting.
class BusyHolder {
 public:
  // Waits until the worker owns the section and has counted at least once, so a test that suspends
  // right after construction catches it holding the lock.
  BusyHolder() {
    InitializeCriticalSection(&section_);
    thread_ = StartThread([this] {
      EnterCriticalSection(&section_);
      holding_ = true;
      // The loop relies on re-entry by the owning thread never blocking, so the thread holds
      // section_ at every point between iterations; progress_ counts the re-entries.
      while (!stop_) {
        EnterCriticalSection(&section_);
        ++progress_;
        LeaveCriticalSection(&section_);
      }
      LeaveCriticalSection(&section_);
      return DWORD{7};
    });
    EXPECT_TRUE(WaitUntil([this] { return holding_.load() && progress_.load() > 0; }));
  }
  // Stops the worker and waits for it to leave both levels of the section before deleting it, so
  // the section is never deleted while in use.
  ~BusyHolder() {
    stop_ = true;
    EXPECT_EQ(WaitForSingleObject(thread_.get(), kHangBoundMs), WAIT_OBJECT_0);
    DeleteCriticalSection(&section_);
  }

  HANDLE handle() const { return thread_.get(); }
  long progress() const { return progress_.load(); }
  // Tries the section from the calling thread: false means another thread owns it, and true
  // releases it again at once, leaving ownership unchanged.
  bool SectionIsFree() {
    if (!TryEnterCriticalSection(&section_)) return false;
    LeaveCriticalSection(&section_);
    return true;
  }

 private:
  CRITICAL_SECTION section_;
  // holding_, stop_ and progress_ are atomic because the test thread and the worker each read what
  // the other writes.
  std::atomic<bool> holding_{false};
  std::atomic<bool> stop_{false};
  std::atomic<long> progress_{0};
  UniqueHandle thread_;
};

TEST(Suspend, ThreadHoldingACriticalSectionStopsAndResumes) {
  BusyHolder holder;
  // The value 0 is the previous suspend count of a thread that was running.
  ASSERT_EQ(SuspendThread(holder.handle()), 0u);
  const long stoppedAt = holder.progress();
  Observe();
  EXPECT_EQ(holder.progress(), stoppedAt);
  // The suspended worker still owns the section, so another thread cannot enter it.
  EXPECT_FALSE(holder.SectionIsFree());
  // ResumeThread returns the count before it decrements, so 1 means this call let the thread run
  // again.
  ASSERT_EQ(ResumeThread(holder.handle()), 1u);
  EXPECT_TRUE(WaitUntil([&] { return holder.progress() > stoppedAt; }));
}

TEST(Suspend, CountsStack) {
  BusyHolder holder;
  // Counts nest: three suspends report 0, 1 and 2, leaving the count at 3. Resumes then report 3
  // and 2, and the thread stays stopped at count 1 until the third resume reports 1.
  EXPECT_EQ(SuspendThread(holder.handle()), 0u);
  EXPECT_EQ(SuspendThread(holder.handle()), 1u);
  EXPECT_EQ(SuspendThread(holder.handle()), 2u);
  const long stoppedAt = holder.progress();
  EXPECT_EQ(ResumeThread(holder.handle()), 3u);
  EXPECT_EQ(ResumeThread(holder.handle()), 2u);
  Observe();
  EXPECT_EQ(holder.progress(), stoppedAt);
  EXPECT_EQ(ResumeThread(holder.handle()), 1u);
  EXPECT_TRUE(WaitUntil([&] { return holder.progress() > stoppedAt; }));
  EXPECT_EQ(ResumeThread(holder.handle()), 0u);  // not suspended
}

TEST(Suspend, ThreadBlockedInAWaitStaysStoppedWhenItsEventIsSet) {
  auto event = MakeEvent(true);
  std::atomic<bool> woke{false};
  std::atomic<bool> waiting{false};
  auto thread = StartThread([&] {
    waiting = true;
    const DWORD result = WaitForSingleObject(event.get(), INFINITE);
    woke = true;
    return result;
  });
  // The flag is set just before the wait call, so the thread may not be inside WaitForSingleObject
  // yet; either way, a suspended thread must not get past the wait.
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
  ASSERT_EQ(SuspendThread(thread.get()), 0u);
  // Signals the event while the waiter is suspended. The wait must not return until the thread is
  // resumed, and its result, WAIT_OBJECT_0, then becomes the exit code.
  SetEvent(event.get());
  Observe();
  EXPECT_FALSE(woke.load());
  ASSERT_EQ(ResumeThread(thread.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  DWORD code = WAIT_FAILED;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
}

TEST(Suspend, ThreadMaySuspendItself) {
  std::atomic<HANDLE> self{nullptr};
  // Created suspended so that self holds the handle before the thread reads it. The thread then
  // suspends itself, and its exit code is that call's result, 0.
  auto thread = StartThread([&] { return SuspendThread(self.load()); }, CREATE_SUSPENDED);
  self = thread.get();
  ResumeThread(thread.get());
  // Retries because the thread may not have suspended itself yet: resuming a running thread
  // returns 0 and does nothing, and only a return of 1 shows it had stopped itself and is now
  // released.
  EXPECT_TRUE(WaitUntil([&] { return ResumeThread(thread.get()) == 1; }));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  DWORD code = WAIT_FAILED;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, 0u);
}

// The thread keeps taking the platform's own locks (handle table, events)
// while it is stopped and restarted over and over; ResumeThread must never
// find one of them held by the stopped thread.
TEST(Suspend, RepeatedSuspensionOfAThreadInsidePlatformCalls) {
  auto event = MakeEvent(false);
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  auto thread = StartThread([&] {
    while (!stop) {
      SetEvent(event.get());
      WaitForSingleObject(event.get(), 0);
      ResetEvent(event.get());
      ++rounds;
    }
    return DWORD{0};
  });
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() > 0; }));
  // Each suspend must report 0, which shows the previous resume took effect; a thread left stuck
  // would fail the final wait.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(SuspendThread(thread.get()), 0u);
    ASSERT_EQ(ResumeThread(thread.get()), 1u);
  }
  stop = true;
  EXPECT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
}

TEST(Suspend, EndedThreadCannotBeSuspended) {
  auto thread = StartThread([] { return DWORD{0}; });
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  // The error is cleared first so the check sees only what this call sets. An ended thread refuses
  // suspension with 0xFFFFFFFF and ERROR_ACCESS_DENIED, while ResumeThread just reports a count of
  // 0.
  SetLastError(0);
  EXPECT_EQ(SuspendThread(thread.get()), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ResumeThread(thread.get()), 0u);
}

TEST(Suspend, BadHandlesFail) {
  auto event = MakeEvent(true);
  // A null handle, INVALID_HANDLE_VALUE and a live event handle that is not a thread all fail both
  // calls with ERROR_INVALID_HANDLE.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event.get()}) {
    SetLastError(0);
    EXPECT_EQ(SuspendThread(bad), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(ResumeThread(bad), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

}  // namespace
}  // namespace varnel::test
