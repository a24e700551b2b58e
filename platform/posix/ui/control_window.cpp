/*
 * Offers each message to the control's own ControlMessage, and to DefaultProcessing only when that
 * leaves it unhandled.
 */
#include "ui/control_window.h"

namespace varnel::posix::ui {

LRESULT ControlWindow::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  const LRESULT result = ControlMessage(msg, wParam, lParam, handled);
  return handled ? result : DefaultProcessing(msg, wParam, lParam);
}

}  // namespace varnel::posix::ui
