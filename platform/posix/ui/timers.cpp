#include "ui/timers.h"

#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "ui/qt_runtime.h"

namespace varnel::posix::ui {
namespace {

// Windows does not time faster than this (USER_TIMER_MINIMUM).
constexpr UINT kShortestIntervalMs = 10;

// Windows live on the window thread, and so do their timers.
std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<QTimer>>& Timers() {
  static std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<QTimer>> timers;
  return timers;
}

// A timer can be killed from its own WM_TIMER: the Qt object goes once its
// signal has returned.
void Retire(std::unique_ptr<QTimer> timer) {
  timer->stop();
  timer.release()->deleteLater();
}

}  // namespace

void KillWindowTimers(HWND window) {
  auto& timers = Timers();
  for (auto it = timers.lower_bound({window, 0}); it != timers.end() && it->first.first == window;) {
    Retire(std::move(it->second));
    it = timers.erase(it);
  }
}

}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback) {
  if (callback != nullptr || id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  EnsureQtApplication();
  std::unique_ptr<QTimer>& timer = Timers()[{window, id}];
  if (timer == nullptr) {
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [window, id] { SendMessageA(window, WM_TIMER, id, 0); });
  }
  timer->start(static_cast<int>(std::max(milliseconds, kShortestIntervalMs)));
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  auto& timers = Timers();
  const auto found = timers.find({window, id});
  if (found == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Retire(std::move(found->second));
  timers.erase(found);
  return TRUE;
}
