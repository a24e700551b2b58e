// CMessageWnd: an object that is no window on screen but gets window messages
// of its own (posted by other threads, its timers) through a message-only
// window, handled by its message table like a dialog's.
#pragma once

#include "framework/core/wnd.h"

class CMessageWnd : public CWnd {
 public:
  CMessageWnd() = default;
  ~CMessageWnd() override;

  // On the thread that is to handle the messages. FALSE when the system has
  // no window for it (the last error says why).
  BOOL CreateMessageWindow();
  void DestroyMessageWindow();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
