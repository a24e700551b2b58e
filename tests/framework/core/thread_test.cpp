/*
 * Checks worker threads started with AfxBeginThread. It covers the exit code whether the procedure
 * returns or calls AfxEndThread, deletion of the thread object and its handle when auto-delete is
 * on, and suspended start with a chosen priority. Each worker blocks on an event in WorkerState
 * until the test releases it, so the test can change the thread object before the procedure can
 * finish.
 */
#include "framework/core/win_thread.h"

#include <gtest/gtest.h>

#include "kernel/handle_table.h"
#include "test_support.h"

namespace {

struct WorkerState {
  // A manual-reset event created unsignaled: once set, it stays set, so a worker that starts
  // waiting after SetEvent still passes at once.
  HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  UINT exitCode = 0;
  ~WorkerState() { ::CloseHandle(go); }
};

UINT EndThroughAfxEndThread(LPVOID parameter) {
  auto* state = static_cast<WorkerState*>(parameter);
  ::WaitForSingleObject(state->go, INFINITE);
  // The thread ends here with state->exitCode; the test that uses this procedure expects exactly
  // that value back.
  AfxEndThread(state->exitCode);
}

UINT ReturnExitCode(LPVOID parameter) {
  auto* state = static_cast<WorkerState*>(parameter);
  ::WaitForSingleObject(state->go, INFINITE);
  return state->exitCode;
}

DWORD ExitCodeOf(AFX_THREADPROC procedure, WorkerState& state) {
  // Starts suspended so that m_bAutoDelete can be cleared before the thread can run and finish;
  // otherwise the object, and with it m_hThread, could be gone before the exit code is read.
  CWinThread* thread = AfxBeginThread(procedure, &state, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  // A creation failure returns a value neither caller expects, so the test fails instead of
  // crashing.
  if (thread == nullptr) return 0xDEAD;
  thread->m_bAutoDelete = FALSE;
  ::SetEvent(state.go);
  thread->ResumeThread();
  // Waits up to 20 seconds for the thread to end before its exit code is read.
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(::GetExitCodeThread(thread->m_hThread, &exitCode));
  // With auto-delete off, the object is the test's to delete.
  delete thread;
  return exitCode;
}

TEST(WorkerThreadTest, EndsWithTheExitCodeOfAfxEndThread) {
  WorkerState state;
  state.exitCode = 100;
  EXPECT_EQ(ExitCodeOf(&EndThroughAfxEndThread, state), 100u);
}

TEST(WorkerThreadTest, EndsWithTheProcedureResult) {
  WorkerState state;
  state.exitCode = 7;
  EXPECT_EQ(ExitCodeOf(&ReturnExitCode, state), 7u);
}

// With auto-delete the framework deletes the thread object as the thread
// ends, which closes the thread's handle.
TEST(WorkerThreadTest, DeletesItsObjectWhenTheThreadEnds) {
  for (AFX_THREADPROC procedure : {&EndThroughAfxEndThread, &ReturnExitCode}) {
    WorkerState state;
    const std::size_t handlesBefore = varnel::posix::OpenHandleCount();
    CWinThread* thread = AfxBeginThread(procedure, &state);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->m_bAutoDelete);
    EXPECT_NE(thread->m_hThread, nullptr);
    EXPECT_NE(thread->m_nThreadID, 0u);
    // Starting the thread opens exactly one handle, the thread's own.
    EXPECT_EQ(varnel::posix::OpenHandleCount(), handlesBefore + 1);
    ::SetEvent(state.go);
    // Polls until the count falls back, which happens only once the thread has ended and the
    // framework has deleted the object and closed the handle.
    EXPECT_TRUE(varnel::test::WaitUntil([&] { return varnel::posix::OpenHandleCount() == handlesBefore; }));
  }
}

TEST(WorkerThreadTest, StartsSuspendedWhenAskedAndTakesThePriority) {
  WorkerState state;
  CWinThread* thread =
      AfxBeginThread(&ReturnExitCode, &state, THREAD_PRIORITY_ABOVE_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  thread->m_bAutoDelete = FALSE;
  EXPECT_EQ(::GetThreadPriority(thread->m_hThread), THREAD_PRIORITY_ABOVE_NORMAL);
  ::SetEvent(state.go);
  // The event is already set, yet a zero-time wait still times out, which shows the worker has not
  // run.
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 0),
            static_cast<DWORD>(WAIT_TIMEOUT));  // still suspended
  // ResumeThread returns the previous suspend count, 1 for a thread created suspended.
  EXPECT_EQ(thread->ResumeThread(), 1u);
  EXPECT_EQ(::WaitForSingleObject(thread->m_hThread, 20000), WAIT_OBJECT_0);
  delete thread;
}

}  // namespace
