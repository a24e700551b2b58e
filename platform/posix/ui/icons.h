// Icon handles: the program's icon resources, loaded once and kept for the
// life of the process (LoadIconW).
#pragma once

#include <QIcon>

#include "api/win32_user.h"

struct HICON__ {
  QIcon icon;
};

namespace varnel::posix::ui {

// The icon a window shows for its big and small icon handles.
QIcon CombinedIcon(HICON big, HICON small);

}  // namespace varnel::posix::ui
