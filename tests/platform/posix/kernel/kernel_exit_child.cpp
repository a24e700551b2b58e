// A process whose main thread returns while another thread is still at work:
//   running     the thread keeps using events and a critical section
//   suspended   the same thread, suspended while it holds the section
//   blocked     the thread blocked in an endless wait
//   posting     the thread keeps posting to a window of the main thread, whose
//               queue has a wake hook
//   sending     the thread waits in SendMessageA for the main thread, which
//               never reads its queue
// The process must exit with 0, promptly.
#include <atomic>
#include <cstring>
#include <memory>

#include "kernel/message_queue.h"
#include "platform/win32.h"

namespace {

CRITICAL_SECTION g_section;
std::atomic<long> g_progress{0};
HANDLE g_event = nullptr;
HWND g_window = nullptr;

class IdleWindow : public varnel::posix::WindowObject {
 public:
  LRESULT HandleMessage(HWND, UINT, WPARAM, LPARAM) override { return 0; }
};

DWORD WINAPI Busy(LPVOID) {
  EnterCriticalSection(&g_section);
  for (;;) {
    EnterCriticalSection(&g_section);
    SetEvent(g_event);
    WaitForSingleObject(g_event, 0);
    ++g_progress;
    LeaveCriticalSection(&g_section);
  }
}

DWORD WINAPI Blocked(LPVOID) {
  ++g_progress;
  return WaitForSingleObject(g_event, INFINITE);
}

DWORD WINAPI Posting(LPVOID) {
  for (;;) {
    PostMessageA(g_window, WM_USER, 0, 0);
    ++g_progress;
  }
}

DWORD WINAPI Sending(LPVOID) {
  for (;;) {
    ++g_progress;
    SendMessageA(g_window, WM_USER, 0, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto is = [mode = argv[1]](const char* name) { return std::strcmp(mode, name) == 0; };
  InitializeCriticalSection(&g_section);
  g_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_window = varnel::posix::RegisterWindow(std::make_shared<IdleWindow>());
  varnel::posix::SetMessageQueueWakeHook([] { SetEvent(g_event); });

  LPTHREAD_START_ROUTINE body = &Busy;
  if (is("blocked")) body = &Blocked;
  if (is("posting")) body = &Posting;
  if (is("sending")) body = &Sending;
  HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  if (thread == nullptr) return 3;
  while (g_progress.load() == 0) Sleep(1);
  if (is("suspended") && SuspendThread(thread) != 0) return 4;
  return 0;
}
