// CWnd: a thin object around a window handle. The Win32 window functions are
// called on m_hWnd; GetDlgItem hands out wrappers for child controls that this
// object keeps until it is destroyed.
//
// The class belongs to the framework core, because the serial layer holds the
// window it notifies as a CWnd. The members marked "on screen" need the window
// system and are defined in the framework's UI part (framework/ui/
// wnd_on_screen.cpp, in varnel_framework_ui): code that calls them links that.
#pragma once

#include <map>
#include <memory>

#include "framework/core/cmd_target.h"
#include "framework/core/string.h"
#include "platform/win32.h"

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}
  ~CWnd() override = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  // On screen: the child control with that id, or null when there is none. The wrapper
  // belongs to this object.
  CWnd* GetDlgItem(int id) const;

  // On screen, up to SetFocus.
  BOOL EnableWindow(BOOL enable = TRUE) const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;
  void SetWindowText(LPCSTR text) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  void SetFocus() const;
  HICON SetIcon(HICON icon, BOOL bigIcon) const;
  BOOL ShowWindow(int command) const;
  BOOL SetForegroundWindow() const;
  void MoveWindow(const RECT& place, BOOL repaint = TRUE) const;

  HWND m_hWnd = nullptr;

 private:
  mutable std::map<HWND, std::unique_ptr<CWnd>> m_childWrappers;
};
