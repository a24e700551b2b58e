/*
 * Checks thread creation and lifetime calls built on StartThread. They cover exit codes from a
 * returned value or from ExitThread, and STILL_ACTIVE while a thread runs. They also cover the
 * thread id reported at creation, suspend counts under CREATE_SUSPENDED, a thread outliving its
 * closed handle, and priority get/set with argument and handle checks.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// Calls ExitThread from a separate frame, so the test shows the thread ends there and the code
// after the call never runs.
[[noreturn]] void EndFromDeepInside(DWORD code) { ExitThread(code); }

TEST(Threads, RunWithTheirParameterAndReportTheirExitCode) {
  DWORD reportedId = 0;
  std::atomic<DWORD> ownId{0};
  auto thread = StartThread(
      [&] {
        ownId = GetCurrentThreadId();
        return DWORD{100};
      },
      0, &reportedId);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  // The id written back at creation is nonzero, equals what the thread read for itself, and
  // differs from the test thread's id.
  EXPECT_NE(reportedId, 0u);
  EXPECT_EQ(ownId.load(), reportedId);
  EXPECT_NE(GetCurrentThreadId(), reportedId);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 100u);
}

TEST(Threads, ExitCodeIsStillActiveWhileRunning) {
  auto release = MakeEvent(true);
  // The thread's wait is bounded by kHangBoundMs, so it ends even if it is never released; its
  // exit code is the wait result.
  auto thread = StartThread([&] { return WaitForSingleObject(release.get(), kHangBoundMs); });
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A zero-timeout wait on a running thread reports WAIT_TIMEOUT instead of blocking.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
  SetEvent(release.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  // WAIT_OBJECT_0 is the thread's own wait result passed through as its exit code, which shows the
  // event released it rather than a timeout.
  EXPECT_EQ(code, WAIT_OBJECT_0);
}

TEST(Threads, ExitThreadEndsTheThreadWithItsCode) {
  std::atomic<bool> returned{false};
  auto thread = StartThread([&]() -> DWORD {
    EndFromDeepInside(42);
    returned = true;
  });
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(returned.load());
}

TEST(Threads, CreatedSuspendedRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  auto thread = StartThread(
      [&] {
        ran = true;
        return DWORD{0};
      },
      CREATE_SUSPENDED);
  // Waits 50 ms so that a thread started too early would have time to set ran.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 50), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // A thread created suspended already has count 1, so one more suspend reports 1. It then needs
  // two resumes, reporting 2 and then 1, before it runs.
  EXPECT_EQ(SuspendThread(thread.get()), 1u);
  EXPECT_EQ(ResumeThread(thread.get()), 2u);
  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
  auto release = MakeEvent(true);
  auto done = MakeEvent(true);
  auto thread = StartThread([&] {
    WaitForSingleObject(release.get(), kHangBoundMs);
    SetEvent(done.get());
    return DWORD{0};
  });
  // Closing the only handle must not stop the thread: it still sets done after it is released.
  thread.reset();
  SetEvent(release.get());
  EXPECT_EQ(WaitForSingleObject(done.get(), kHangBoundMs), WAIT_OBJECT_0);
}

TEST(Threads, PriorityIsRecordedAndCheckedAndHandlesAreChecked) {
  auto release = MakeEvent(true);
  const HANDLE releaseHandle = release.get();
  auto thread = StartThread([releaseHandle] { return WaitForSingleObject(releaseHandle, kHangBoundMs); });
  EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_ABOVE_NORMAL);
  SetLastError(0);
  // A value that is not an accepted priority level is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetThreadPriority(thread.get(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetEvent(release.get());
  // The thread ends before the event it waits on is closed.
  EXPECT_EQ(WaitForSingleObject(thread.get(), kHangBoundMs), WAIT_OBJECT_0);

  auto event = MakeEvent(true);
  // A null handle and a non-thread handle fail all three calls; GetThreadPriority signals failure
  // by returning THREAD_PRIORITY_ERROR_RETURN instead of a boolean.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), event.get()}) {
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetThreadPriority(bad, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN);
  }
}

}  // namespace
}  // namespace varnel::test
