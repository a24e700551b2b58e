// The painting calls: a dialog's paint, repainting, and drawing icons.
#include "ui/device_context.h"
#include "ui/dialog_window.h"
#include "ui/icons.h"

using namespace varnel::posix::ui;

// Only a dialog can be painted: the device context wraps the painter the dialog has active, and
// the update area is always the whole client area, with erasing asked for.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  auto dialog = LookupUiWindowAs<DialogWindow>(window);
  if (dialog == nullptr || paint == nullptr) {
    SetLastError(dialog == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const QRect client = dialog->widget()->rect();
  HDC dc = OpenDeviceContext(dialog->activePainter(), client);
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->fErase = TRUE;
  paint->rcPaint = RECT{0, 0, client.width(), client.height()};
  return dc;
}

// FALSE for a null paint structure or for a device context that does not close.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  return paint != nullptr && CloseDeviceContext(paint->hdc) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  auto target = LookupUiWindow(window);
  if (target == nullptr) return FALSE;
  // A null rect repaints the whole window. RECT's right and bottom are exclusive, while a QRect
  // built from two corners includes both, hence the -1: {0, 0, 10, 10} repaints a 10 by 10 area.
  if (rect == nullptr)
    target->widget()->update();
  else
    target->widget()->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  if (!IsOpenDeviceContext(dc) || icon == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The icon is drawn at the system's icon size, whatever sizes it holds.
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  dc->painter->drawPixmap(QPoint(x, y), icon->icon.pixmap(QSize(cx, cy)));
  return TRUE;
}
