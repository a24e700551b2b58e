// The clipboard, text only, on Qt's: one program at a time has it open, as
// on Windows, and a text set there is the system's clipboard text.
#include <QApplication>
#include <QClipboard>

#include "api/win32_kernel.h"
#include "api/win32_user.h"
#include "ui/ansi_text.h"
#include "ui/qt_runtime.h"

namespace {

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

bool g_clipboardOpen = false;

bool RequireOpen() {
  if (!g_clipboardOpen) SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return g_clipboardOpen;
}

}  // namespace

BOOL OpenClipboard(HWND) {
  if (g_clipboardOpen) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  varnel::posix::ui::EnsureQtApplication();
  g_clipboardOpen = true;
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!RequireOpen()) return FALSE;
  QApplication::clipboard()->clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  if (!RequireOpen()) return nullptr;
  if (format != CF_TEXT || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  QString text = varnel::posix::ui::AnsiToQString(static_cast<const char*>(GlobalLock(data)));
  GlobalUnlock(data);
  GlobalFree(data);  // the clipboard owns the block now, and keeps its own copy
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QApplication::clipboard()->setText(text);
  return data;
}

BOOL CloseClipboard() {
  if (!RequireOpen()) return FALSE;
  g_clipboardOpen = false;
  return TRUE;
}
