// Window handles as message targets and the per-thread message queues: the
// messaging part of USER32. The windows themselves are in win32_user.h.
#pragma once

#include "win32_base.h"

// C linkage, as Windows declares its API.
extern "C" {

struct HWND__;
using HWND = HWND__*;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Queues a message for the window's thread and returns at once; callable from
// any thread. A null window posts to the calling thread's own queue. FALSE with
// ERROR_INVALID_WINDOW_HANDLE when the window no longer exists.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On the window's own thread, calls its procedure directly. From another
// thread, queues the call for the window's thread and waits until that thread
// has handled it (meanwhile handling calls sent to the waiting thread). 0 with
// ERROR_INVALID_WINDOW_HANDLE when the window no longer exists.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Both first handle the calls other threads sent to this thread's windows.
// Filters: a null window takes every message of the thread, (HWND)-1 only the
// thread's own (window-less) messages, another handle only that window's;
// a range of 0, 0 takes every message. WM_QUIT is taken whatever the filter,
// once no other matching message is queued. Messages for windows destroyed
// since they were posted are dropped.
// GetMessageA blocks until a message comes; 0 for WM_QUIT, -1 on a bad argument.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
LRESULT DispatchMessageA(const MSG* msg);
// Keyboard messages are translated by the window system itself: always FALSE.
BOOL TranslateMessage(const MSG* msg);
void PostQuitMessage(int exitCode);

BOOL IsWindow(HWND window);
// Only on the window's own thread (else ERROR_ACCESS_DENIED): sends WM_DESTROY,
// lets the window release what it holds, and retires the handle.
BOOL DestroyWindow(HWND window);

}  // extern "C"
