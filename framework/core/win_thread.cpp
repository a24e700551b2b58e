#include "framework/core/win_thread.h"

namespace {

// The CWinThread of the calling thread, when AfxBeginThread started it.
thread_local CWinThread* t_currentThread = nullptr;

}  // namespace

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) ::CloseHandle(m_hThread);
}

DWORD WINAPI CWinThread::ThreadStart(LPVOID self) {
  CWinThread* thread = static_cast<CWinThread*>(self);
  t_currentThread = thread;
  const UINT exitCode = thread->m_procedure(thread->m_parameter);
  thread->EndOnThisThread();
  return exitCode;
}

void CWinThread::EndOnThisThread() {
  t_currentThread = nullptr;
  if (m_bAutoDelete) delete this;
}

CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int priority, UINT stackSize,
                           DWORD createFlags, LPSECURITY_ATTRIBUTES securityAttributes) {
  CWinThread* thread = new CWinThread(procedure, parameter);
  // Created suspended so that the handle and id are stored before the
  // procedure can run, and end, and delete the object.
  thread->m_hThread = ::CreateThread(securityAttributes, stackSize, &CWinThread::ThreadStart, thread,
                                     createFlags | CREATE_SUSPENDED, &thread->m_nThreadID);
  if (thread->m_hThread == nullptr) {
    delete thread;
    return nullptr;
  }
  if (priority != THREAD_PRIORITY_NORMAL) ::SetThreadPriority(thread->m_hThread, priority);
  if ((createFlags & CREATE_SUSPENDED) == 0) ::ResumeThread(thread->m_hThread);
  return thread;
}

void AfxEndThread(UINT exitCode) {
  if (t_currentThread != nullptr) t_currentThread->EndOnThisThread();
  ::ExitThread(exitCode);
}
