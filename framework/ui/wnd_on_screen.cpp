// CWnd's members that act on a window on screen: they need the window system,
// which the framework core (and so the serial layer, which holds a CWnd only
// for its handle) does without.
#include "framework/core/wnd.h"

CWnd* CWnd::GetDlgItem(int id) const {
  HWND child = ::GetDlgItem(m_hWnd, id);
  if (child == nullptr) return nullptr;
  std::unique_ptr<CWnd>& wrapper = m_childWrappers[child];
  if (!wrapper) wrapper = std::make_unique<CWnd>(child);
  return wrapper.get();
}

BOOL CWnd::EnableWindow(BOOL enable) const { return ::EnableWindow(m_hWnd, enable); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }

void CWnd::SetWindowText(LPCSTR text) const { ::SetWindowTextA(m_hWnd, text); }

void CWnd::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthA(m_hWnd);
  const int copied = ::GetWindowTextA(m_hWnd, text.GetBuffer(length), length + 1);
  text.ReleaseBuffer(copied > 0 ? copied : 0);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

void CWnd::SetFocus() const { ::SetFocus(m_hWnd); }

BOOL CWnd::ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }

BOOL CWnd::SetForegroundWindow() const { return ::SetForegroundWindow(m_hWnd); }

void CWnd::MoveWindow(const RECT& place, BOOL repaint) const {
  ::MoveWindow(m_hWnd, place.left, place.top, place.right - place.left, place.bottom - place.top, repaint);
}
