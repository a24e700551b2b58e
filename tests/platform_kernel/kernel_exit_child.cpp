// A process whose main thread returns while another thread is still at work:
//   kernel_exit_child running     the thread keeps using events and a critical section
//   kernel_exit_child suspended   the same thread, suspended while it holds the section
//   kernel_exit_child blocked     the thread blocked in an endless wait
// The process must exit with 0, promptly.
#include <atomic>
#include <cstring>

#include "platform/win32.h"

namespace {

CRITICAL_SECTION g_section;
std::atomic<long> g_progress{0};
HANDLE g_event = nullptr;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  InitializeCriticalSection(&g_section);
  g_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const bool blocked = std::strcmp(mode, "blocked") == 0;
  HANDLE thread = CreateThread(nullptr, 0, blocked ? &Blocked : &Busy, nullptr, 0, nullptr);
  if (thread == nullptr) return 3;
  while (g_progress.load() == 0) Sleep(1);
  if (std::strcmp(mode, "suspended") == 0 && SuspendThread(thread) != 0) return 4;
  return 0;
}
