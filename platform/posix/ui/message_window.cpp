// Message-only windows: a window procedure behind a handle, with the thread's
// messages and timers, and nothing on screen.
#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "api/win32_user.h"
#include "kernel/message_queue.h"
#include "ui/timers.h"

namespace varnel::posix::ui {
namespace {

// A window with nothing on screen: each message goes straight to the procedure its class
// registered.
class MessageWindow : public WindowObject {
 public:
  explicit MessageWindow(WNDPROC procedure) : procedure_(procedure) {}

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return procedure_(window, message, wParam, lParam);
  }
  // The timers set on this handle go with it when the window is destroyed.
  void OnDestroy() override { KillWindowTimers(hwnd_); }

  // Set by CreateWindowExA right after the window is registered; null before that.
  HWND hwnd_ = nullptr;

 private:
  WNDPROC procedure_;
};

// Class names are case-insensitive, as Windows compares them.
std::string ClassKey(LPCSTR name) {
  std::string key(name);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Maps each lowered class name to its window procedure; as a function-local static, the map exists
// from its first use.
std::map<std::string, WNDPROC>& Classes() {
  static std::map<std::string, WNDPROC> classes;
  return classes;
}

}  // namespace
}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
      windowClass->lpszClassName == nullptr || *windowClass->lpszClassName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& classes = Classes();
  // emplace keeps the first registration, so a second class whose name differs only in case fails.
  if (!classes.emplace(ClassKey(windowClass->lpszClassName), windowClass->lpfnWndProc).second) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The atom grows with the count of classes: the first class registered gets 0xC001, the second
  // 0xC002.
  return static_cast<ATOM>(0xC000 + classes.size());
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int, HWND parent, void*,
                     HINSTANCE, LPVOID) {
  // Only message-only windows, with HWND_MESSAGE as parent, are made; position, size and styles
  // are ignored.
  if (parent != HWND_MESSAGE || className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto found = Classes().find(ClassKey(className));
  if (found == Classes().end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto window = std::make_shared<MessageWindow>(found->second);
  window->hwnd_ = varnel::posix::RegisterWindow(window);
  return window->hwnd_;
}

// Answers 0 to every message.
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
