// The windows that want to hear of an object's changes: each is sent the
// message, in the order they began to listen, on the window thread.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/win32.h"

class CListeners {
 public:
  void Add(HWND window) {
    if (std::ranges::find(m_windows, window) == m_windows.end()) m_windows.push_back(window);
  }
  void Remove(HWND window) { std::erase(m_windows, window); }

  void Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    // A listener may stop listening, or another begin, while it is told.
    const std::vector<HWND> windows = m_windows;
    for (HWND window : windows) {
      if (std::ranges::find(m_windows, window) != m_windows.end())
        ::SendMessageA(window, message, wParam, lParam);
    }
  }

 private:
  std::vector<HWND> m_windows;
};
