// Handles, events, waits, critical sections, threads and the version query:
// the synchronisation and thread part of KERNEL32.
#pragma once

#include <cstdarg>

#include "win32_base.h"

// C linkage, as Windows declares its API.
extern "C" {

// ---- Handles and waits -----------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// More of Windows' error numbers, for the calls below.
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SIGNAL_REFUSED = 156;

BOOL CloseHandle(HANDLE object);

// Blocks until the object is signalled or `milliseconds` have passed
// (INFINITE: no time limit). WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with
// the last error set (ERROR_INVALID_HANDLE for a handle that is not open).
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// With waitAll FALSE: WAIT_OBJECT_0 + the lowest index among the signalled
// objects; only that object is acquired (an auto-reset event is reset). With
// waitAll TRUE: WAIT_OBJECT_0 once all are signalled at the same time, and all
// are acquired together.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// ---- Events ----------------------------------------------------------------
// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases one waiter and is reset by that wait.
// Named events are not supported (null, ERROR_NOT_SUPPORTED).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- Critical sections -----------------------------------------------------
// A recursive lock: the owner may enter again and must leave as often as it
// entered. The storage holds the platform's own lock.
struct CRITICAL_SECTION {
  alignas(8) unsigned char storage[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- Threads ---------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD MAXIMUM_SUSPEND_COUNT = 127;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The thread's handle is signalled when the thread ends. With CREATE_SUSPENDED
// the thread starts with a suspend count of 1.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
[[noreturn]] void ExitThread(DWORD exitCode);
// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
// The priority is recorded and reported back; Linux's normal scheduler does
// not let an unprivileged process raise a thread above its siblings.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// A thread runs only while its suspend count is 0. Both return the previous
// count, or 0xFFFFFFFF with the last error set. SuspendThread returns once the
// thread has stopped, wherever it was (holding a critical section, blocked in
// a wait); it fails with ERROR_ACCESS_DENIED for a thread that has ended and
// with ERROR_SIGNAL_REFUSED past MAXIMUM_SUSPEND_COUNT.
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);

// ---- Version ---------------------------------------------------------------
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

// Needs dwOSVersionInfoSize = sizeof(OSVERSIONINFOA) (148); otherwise FALSE
// with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// ---- Error texts -------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// The system's text for an error number, in Italian like the rest of the
// window and ending with CR LF as Windows' texts do. Only FROM_SYSTEM (with
// IGNORE_INSERTS) into the caller's buffer. For the number of the calling
// thread's last failure the text says what failed on which device, in words
// the user can act on. Characters written without the terminator; 0 on
// failure (ERROR_INSUFFICIENT_BUFFER when the text does not fit).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

// ---- Memory blocks ---------------------------------------------------------
// Blocks handed to the clipboard. The handle stays valid until GlobalFree (or
// until the clipboard takes the block); a lock gives its bytes.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // null on success

}  // extern "C"
