/*
 * Keeps every open device context in a registry keyed by its handle, which is the address of the
 * HDC__ inside a heap PaintSession, so a handle stays valid until CloseDeviceContext erases its
 * entry. A context given a painter borrows it; without one, the session owns an off-screen image
 * and a painter on it.
 */
#include "ui/device_context.h"

#include <QImage>
#include <map>
#include <memory>

namespace varnel::posix::ui {
namespace {

struct PaintSession {
  HDC__ dc{};
  QImage offscreen;
  // Declared after `offscreen`, so it is destroyed first and the painter ends before its image.
  std::unique_ptr<QPainter> ownPainter;
};

std::map<HDC, std::unique_ptr<PaintSession>>& Sessions() {
  static std::map<HDC, std::unique_ptr<PaintSession>> sessions;
  return sessions;
}

}  // namespace

HDC OpenDeviceContext(QPainter* painter, const QRect& bounds) {
  auto session = std::make_unique<PaintSession>();
  session->dc.bounds = bounds;
  if (painter != nullptr) {
    session->dc.painter = painter;
  } else {
    // At least 1×1, so an empty client area still gets an image that can be painted on.
    session->offscreen = QImage(bounds.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    session->ownPainter = std::make_unique<QPainter>(&session->offscreen);
    session->dc.painter = session->ownPainter.get();
  }
  HDC dc = &session->dc;
  Sessions().emplace(dc, std::move(session));
  return dc;
}

bool CloseDeviceContext(HDC dc) { return Sessions().erase(dc) != 0; }

bool IsOpenDeviceContext(HDC dc) { return dc != nullptr && Sessions().contains(dc); }

void FillBackground(HDC dc, const QBrush& brush) {
  if (IsOpenDeviceContext(dc)) dc->painter->fillRect(dc->bounds, brush);
}

}  // namespace varnel::posix::ui
