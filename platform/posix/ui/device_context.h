// Device contexts: what the painting calls draw into. A context draws with a
// window's painter while the window paints, or, outside a paint, into an
// off-screen picture of its client area.
#pragma once

#include <QBrush>
#include <QPainter>
#include <QRect>

#include "api/win32_user.h"

struct HDC__ {
  QPainter* painter;
  QRect bounds;
};

namespace varnel::posix::ui {

// A new context over `bounds` that draws with `painter`, or into an
// off-screen picture of that size when it is null.
HDC OpenDeviceContext(QPainter* painter, const QRect& bounds);
// Ends a context that OpenDeviceContext gave; false for anything else.
bool CloseDeviceContext(HDC dc);
// Whether `dc` is a context OpenDeviceContext gave and that is still open.
bool IsOpenDeviceContext(HDC dc);

// Fills the whole surface of a device context (WM_ICONERASEBKGND, WM_ERASEBKGND).
void FillBackground(HDC dc, const QBrush& brush);

}  // namespace varnel::posix::ui
