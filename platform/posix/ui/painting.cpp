#include "ui/painting.h"

#include <QBuffer>
#include <QImageReader>
#include <map>
#include <memory>
#include <mutex>

#include "ui/dialog_window.h"
#include "ui/resource_script.h"

struct HDC__ {
  QPainter* painter;
  QRect bounds;
};

struct HICON__ {
  QIcon icon;
};

namespace varnel::posix::ui {
namespace {

// A device context painting into a window's paint in progress, or, outside
// one, into an off-screen copy of its client area.
struct PaintSession {
  HDC__ dc{};
  QImage offscreen;
  std::unique_ptr<QPainter> ownPainter;
};

std::map<HDC, std::unique_ptr<PaintSession>>& Sessions() {
  static std::map<HDC, std::unique_ptr<PaintSession>> sessions;
  return sessions;
}

bool IsOurDc(HDC dc) { return dc != nullptr && Sessions().contains(dc); }

// The program's icon resources, loaded once and kept for the life of the process.
HICON IconResource(int id) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<HICON__>> icons;
  const std::lock_guard guard(lock);
  if (auto found = icons.find(id); found != icons.end()) return found->second.get();
  const ResourceScript& script = ProgramResources();
  auto file = script.iconFiles.find(id);
  if (file == script.iconFiles.end()) return nullptr;
  auto data = ProgramResourceFiles().find(file->second);
  if (data == ProgramResourceFiles().end()) return nullptr;
  QByteArray bytes = QByteArray::fromRawData(data->second.data(), static_cast<qsizetype>(data->second.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  auto icon = std::make_unique<HICON__>();
  for (int image = 0; image < reader.imageCount(); ++image) {
    reader.jumpToImage(image);
    icon->icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  if (icon->icon.isNull()) return nullptr;
  return icons.emplace(id, std::move(icon)).first->second.get();
}

HICON LoadIconByName(HINSTANCE instance, ULONG_PTR name) {
  EnsureQtApplication();
  if (instance == nullptr || instance != GetModuleHandleA(nullptr) || (name >> 16) != 0) {
    // System icons (a null instance) and named icon resources: the program has none.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HICON icon = IconResource(static_cast<int>(name));
  if (icon == nullptr) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

}  // namespace

QIcon CombinedIcon(HICON big, HICON small) {
  QIcon combined;
  for (HICON icon : {big, small}) {
    if (icon == nullptr) continue;
    for (const QSize& size : icon->icon.availableSizes()) combined.addPixmap(icon->icon.pixmap(size));
  }
  return combined;
}

void FillBackground(HDC dc, const QBrush& brush) {
  if (IsOurDc(dc)) dc->painter->fillRect(dc->bounds, brush);
}

}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  auto dialog = LookupUiWindowAs<DialogWindow>(window);
  if (dialog == nullptr || paint == nullptr) {
    SetLastError(dialog == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_unique<PaintSession>();
  const QRect client = dialog->widget()->rect();
  session->dc.bounds = client;
  if (dialog->activePainter() != nullptr) {
    session->dc.painter = dialog->activePainter();
  } else {
    session->offscreen = QImage(client.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    session->ownPainter = std::make_unique<QPainter>(&session->offscreen);
    session->dc.painter = session->ownPainter.get();
  }
  HDC dc = &session->dc;
  Sessions().emplace(dc, std::move(session));
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->fErase = TRUE;
  paint->rcPaint = RECT{0, 0, client.width(), client.height()};
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint == nullptr || !IsOurDc(paint->hdc)) return FALSE;
  Sessions().erase(paint->hdc);
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  auto target = LookupUiWindow(window);
  if (target == nullptr) return FALSE;
  if (rect == nullptr) target->widget()->update();
  else target->widget()->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  if (!IsOurDc(dc) || icon == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  dc->painter->drawPixmap(QPoint(x, y), icon->icon.pixmap(QSize(cx, cy)));
  return TRUE;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  return LoadIconByName(instance, reinterpret_cast<ULONG_PTR>(name));
}
