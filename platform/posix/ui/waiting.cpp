// The window thread waiting without freezing its windows, and the cursor that
// says so.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>
#include <vector>

#include "api/win32_kernel.h"
#include "api/win32_user.h"
#include "ui/qt_runtime.h"

// A cursor handle is the address of one of these, naming the Qt shape to show.
struct HCURSOR__ {
  Qt::CursorShape shape;
};

namespace {

HCURSOR__ g_arrow{Qt::ArrowCursor};
HCURSOR__ g_wait{Qt::WaitCursor};
// The cursor last set through SetCursor; the arrow until then.
HCURSOR g_current = &g_arrow;

// Wakes the window thread's event loop from another thread.
void WakeWindowThread() {
  // An empty queued call posted to the application object is enough to make a waiting event loop
  // return.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance == nullptr && name == IDC_ARROW) return &g_arrow;
  if (instance == nullptr && name == IDC_WAIT) return &g_wait;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  varnel::posix::ui::EnsureQtApplication();
  const HCURSOR previous = g_current;
  g_current = cursor != nullptr ? cursor : &g_arrow;
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  if (g_current->shape != Qt::ArrowCursor) QApplication::setOverrideCursor(QCursor(g_current->shape));
  return previous;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds, DWORD) {
  if (waitAll || count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && objects == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // A zero-time poll first: an object already signalled, or a zero timeout, needs no event loop.
  const DWORD now = WaitForMultipleObjects(count, objects, FALSE, 0);
  if (now != WAIT_TIMEOUT || milliseconds == 0) return now;
  varnel::posix::ui::EnsureQtApplication();
  // A watcher waits on the objects (and on its own end) and wakes the event
  // loop when one is signalled; the loop serves what comes meanwhile.
  const HANDLE watchEnds = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (watchEnds == nullptr) return WAIT_FAILED;
  std::vector<HANDLE> watched(objects, objects + count);
  watched.push_back(watchEnds);
  // watchEnds is the last handle, so a result below WAIT_OBJECT_0 + count means one of the
  // caller's objects fired and the loop must be woken; watchEnds firing only ends the thread.
  std::thread watcher([&watched, count] {
    if (WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, INFINITE) <
        WAIT_OBJECT_0 + count) {
      WakeWindowThread();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  QTimer timeUp;
  if (milliseconds != INFINITE) {
    timeUp.setSingleShot(true);
    // QTimer takes an int, so longer timeouts are capped at the largest int; the timer firing also
    // wakes the loop.
    timeUp.start(static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF)));
  }
  // Returns after one round of events, whatever woke it: an object, the timer or any other event.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Setting watchEnds releases the watcher if it is still waiting, so join does not block.
  SetEvent(watchEnds);
  watcher.join();
  CloseHandle(watchEnds);
  // The objects are polled again because the loop may have woken for something else; WAIT_OBJECT_0
  // + count tells the caller the loop woke for an event rather than an object or the timeout.
  const DWORD after = WaitForMultipleObjects(count, objects, FALSE, 0);
  if (after != WAIT_TIMEOUT) return after;
  if (milliseconds != INFINITE &&
      std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds)) {
    return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0 + count;
}
