// Worker threads. AfxBeginThread runs a procedure on a new thread and returns
// the thread's CWinThread; the thread ends when the procedure returns or calls
// AfxEndThread. With m_bAutoDelete set (the default) the framework deletes the
// CWinThread, closing its handle, as the thread ends.
#pragma once

#include "platform/win32.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread;

// Starts `procedure(parameter)` on a new thread. createFlags may hold
// CREATE_SUSPENDED; the thread then waits for ResumeThread. Returns null when
// the thread cannot be created.
CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES securityAttributes = nullptr);

// Ends the calling thread, which AfxBeginThread started, with that exit code,
// deleting its CWinThread when m_bAutoDelete is set. Does not return.
[[noreturn]] void AfxEndThread(UINT exitCode);

class CWinThread {
 public:
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  operator HANDLE() const { return m_hThread; }
  DWORD SuspendThread() const { return ::SuspendThread(m_hThread); }
  DWORD ResumeThread() const { return ::ResumeThread(m_hThread); }

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  // Read when the thread ends: a thread started suspended may clear it first.
  BOOL m_bAutoDelete = TRUE;

 private:
  CWinThread(AFX_THREADPROC procedure, LPVOID parameter) : m_procedure(procedure), m_parameter(parameter) {}
  static DWORD WINAPI ThreadStart(LPVOID self);
  void EndOnThisThread();

  AFX_THREADPROC m_procedure;
  LPVOID m_parameter;

  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
  friend void AfxEndThread(UINT);
};
