// Window state, geometry and system metrics: what needs only the window
// behind a handle (the focus, which the dialogs keep, is in dialog_api.cpp).
#include <QApplication>
#include <QScreen>

#include "ui/qt_runtime.h"
#include "ui/ui_window.h"

using namespace varnel::posix::ui;

namespace {

// RECT right and bottom are exclusive, so they are left + width and top + height rather than
// QRect::right(), which is one less: a 10 x 5 rect at (2, 3) gives {2, 3, 12, 8}.
RECT RectOf(const QRect& rect) {
  return RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// A dialog, as opposed to a control inside one.
bool IsTopLevel(const UiWindow& window) { return window.widget() != nullptr && window.widget()->isWindow(); }

}  // namespace

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (LookupUiWindow(window) == nullptr) return FALSE;
  // The text goes through WM_SETTEXT so the window's message handling decides; nonzero means it
  // was accepted.
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int bufferSize) {
  // Non-positive sizes are refused before the cast to WPARAM, where a negative int would become a
  // huge buffer size.
  if (LookupUiWindow(window) == nullptr || buffer == nullptr || bufferSize <= 0) return 0;
  return static_cast<int>(
      SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(bufferSize), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  if (LookupUiWindow(window) == nullptr) return 0;
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL EnableWindow(HWND window, BOOL enable) {
  auto found = LookupUiWindow(window);
  if (found == nullptr) return FALSE;
  // The result is whether the window was disabled before the call, not whether anything changed.
  const bool wasDisabled = !found->IsEnabled();
  found->SetEnabled(enable != FALSE);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  auto found = LookupUiWindow(window);
  return found != nullptr && found->IsEnabled() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  auto found = LookupUiWindow(window);
  // Visibility comes from the widget, so a control inside a hidden dialog reads as not visible
  // even with WS_VISIBLE set.
  return found != nullptr && found->widget() != nullptr && found->widget()->isVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  auto found = LookupUiWindow(window);
  return found != nullptr && found->widget() != nullptr && found->widget()->isMinimized() ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
  auto found = LookupUiWindow(window);
  if (found == nullptr || found->widget() == nullptr) return FALSE;
  // The result is the WS_VISIBLE bit from before the change.
  const BOOL wasVisible = found->IsVisible() ? TRUE : FALSE;
  QWidget* widget = found->widget();
  switch (command) {
    case SW_HIDE:
      found->SetVisible(false);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      found->SetVisible(true);
      // Minimizing, maximizing and restoring apply only to dialogs; a control is only shown.
      if (IsTopLevel(*found)) widget->showMinimized();
      break;
    case SW_MAXIMIZE:
      found->SetVisible(true);
      if (IsTopLevel(*found)) widget->showMaximized();
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      found->SetVisible(true);
      if (IsTopLevel(*found)) widget->showNormal();
      break;
    // Any other command only shows the window.
    default:
      found->SetVisible(true);
      break;
  }
  return wasVisible;
}

BOOL SetForegroundWindow(HWND window) {
  auto found = LookupUiWindow(window);
  // Only a dialog can be brought forward: raise puts it on top of its siblings and activateWindow
  // asks for the input focus.
  if (found == nullptr || !IsTopLevel(*found)) return FALSE;
  found->widget()->raise();
  found->widget()->activateWindow();
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  auto found = LookupUiWindow(window);
  if (found == nullptr || rect == nullptr || found->widget() == nullptr) return FALSE;
  *rect = RectOf(QRect(QPoint(0, 0), found->widget()->size()));
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  auto found = LookupUiWindow(window);
  if (found == nullptr || rect == nullptr || found->widget() == nullptr) return FALSE;
  // A dialog's rectangle includes the frame the system draws; a control's is its widget mapped to
  // screen coordinates.
  QWidget* widget = found->widget();
  *rect = RectOf(IsTopLevel(*found) ? widget->frameGeometry()
                                    : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  auto found = LookupUiWindow(window);
  if (found == nullptr || point == nullptr || found->widget() == nullptr) return FALSE;
  const QPoint local = found->widget()->mapFromGlobal(QPoint(point->x, point->y));
  *point = POINT{local.x(), local.y()};
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  auto found = LookupUiWindow(window);
  if (found == nullptr || found->widget() == nullptr) return FALSE;
  QWidget* widget = found->widget();
  // Sizes are of the whole window; a top-level window's frame is the system's.
  const QSize frameExtra = IsTopLevel(*found) ? widget->frameGeometry().size() - widget->size() : QSize(0, 0);
  if (!(flags & SWP_NOSIZE)) widget->resize(QSize(width, height) - frameExtra);
  // move places a dialog by its frame's corner, matching the whole-window sizes above.
  if (!(flags & SWP_NOMOVE)) widget->move(x, y);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  // SetWindowPos ignores the insert-after handle, so only the size and the position take effect.
  return SetWindowPos(window, HWND_TOP, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int GetSystemMetrics(int index) {
  EnsureQtApplication();
  // Sizes come from the primary screen only.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  switch (index) {
    case SM_CXSCREEN:
      return screen.width();
    case SM_CYSCREEN:
      return screen.height();
    case SM_CXICON:
    case SM_CYICON:
      // Icon sizes are fixed; any index not handled gives 0.
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID value, UINT) {
  // Only SPI_GETWORKAREA is answered; every other action fails with ERROR_INVALID_PARAMETER.
  if (action != SPI_GETWORKAREA || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The work area is the primary screen's available geometry, which leaves out the space the
  // desktop reserves for its panels.
  EnsureQtApplication();
  *static_cast<RECT*>(value) = RectOf(QGuiApplication::primaryScreen()->availableGeometry());
  return TRUE;
}
