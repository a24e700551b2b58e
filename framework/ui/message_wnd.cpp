/*
 * Gives a CMessageWnd a hidden message-only window and routes that window's messages into the
 * object's message table. CreateMessageWindow makes the window and records it in a per-thread map
 * from window to object. WindowProc finds the object there and passes the message to the handler
 * from its table. Windows with no entry, and messages with no handler, go to the default window
 * procedure.
 */
#include "framework/ui/message_wnd.h"

#include <map>

#include "framework/core/exception.h"

namespace {

constexpr char CLASS_NAME[] = "VarnelMessageWindow";

// The objects behind this thread's message windows.
thread_local std::map<HWND, CMessageWnd*> t_objects;

bool RegisterMessageWindowClass(WNDPROC procedure) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = CLASS_NAME;
  return ::RegisterClassA(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

CMessageWnd::~CMessageWnd() { DestroyMessageWindow(); }

BOOL CMessageWnd::CreateMessageWindow() {
  if (m_hWnd != nullptr) return TRUE;
  // The static is initialised on the first call only, so a failed registration is remembered and
  // later calls return FALSE without trying again.
  static const bool registered = RegisterMessageWindowClass(&CMessageWnd::WindowProc);
  if (!registered) return FALSE;
  m_hWnd = ::CreateWindowExA(0, CLASS_NAME, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr);
  if (m_hWnd == nullptr) return FALSE;
  t_objects[m_hWnd] = this;
  return TRUE;
}

void CMessageWnd::DestroyMessageWindow() {
  if (m_hWnd == nullptr) return;
  // The entry is erased before the window is destroyed, so messages sent during destruction, such
  // as WM_DESTROY, reach the default procedure rather than the object.
  t_objects.erase(m_hWnd);
  ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

LRESULT CALLBACK CMessageWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto found = t_objects.find(window);
  if (found == t_objects.end()) return ::DefWindowProcA(window, message, wParam, lParam);
  const MessageHandler handler = found->second->FindHandler(message, wParam);
  if (handler == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  try {
    return handler(*found->second, wParam, lParam);
  } catch (const CException& error) {
    error.ReportError(MB_ICONEXCLAMATION | MB_OK);
    // A handler's framework error is shown in the error box, and the message then answers 0.
    return 0;
  }
}
