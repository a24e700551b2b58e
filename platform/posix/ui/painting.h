// Device contexts, icons and the painting calls behind them.
#pragma once

#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include "api/win32_user.h"

namespace varnel::posix::ui {

// The icon a window shows for its big and small icon handles.
QIcon CombinedIcon(HICON big, HICON small);

// Fills the whole surface of a device context (WM_ICONERASEBKGND, WM_ERASEBKGND).
void FillBackground(HDC dc, const QBrush& brush);

}  // namespace varnel::posix::ui
