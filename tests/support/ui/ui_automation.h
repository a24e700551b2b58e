// Driving the window system from tests, as a user would: keys, clicks, list
// choices, the close box, answering message boxes, and pictures of windows.
// Linux only; no Qt in this header. Call these on the window thread (the
// thread that created the windows), e.g. from a modal dialog handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win32_user.h"

namespace varnel::posix::ui {

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;  // MB_ flags as given
};

// While set, MessageBoxA shows nothing: it records the call through the
// handler and returns the button id the handler gives. Null shows real boxes.
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);

// Called inside each modal dialog's run, once the dialog is shown and its
// loop is serving events, with the dialog's handle. Null removes it.
void SetModalDialogHandler(std::function<void(HWND dialog)> handler);

enum KeyModifiers : int { kNoModifiers = 0, kShift = 1, kControl = 2, kAlt = 4 };

// A key pressed and released (VK_ code) while `dialog` (or the dialog of the
// control given) is active: it reaches the control with the focus first,
// then the dialog manager, as a real key does.
void PressKey(HWND dialogOrControl, int virtualKey, int modifiers = kNoModifiers);

// Characters typed into a control (it gets the focus first).
void TypeText(HWND control, std::string_view text);

// A left click in the middle of a control (a push button sends BN_CLICKED).
void ClickControl(HWND control);

// The user picking item `index` from a combo box's list.
void ChooseComboItem(HWND combo, int index);

// The close box of the dialog's title bar.
void PressCloseBox(HWND dialog);

// Whether the whole text of a static text or a button fits its window.
bool TextFitsWindow(HWND control);

// Waits until the windows have been laid out and drawn.
void ProcessPendingEvents();

// A picture of the window as it is drawn, as PNG; false when it cannot be written.
bool SaveWindowImage(HWND window, const std::string& pngPath);

// What the screen shows of a top-level window, frame included, as PNG.
bool SaveScreenImage(HWND window, const std::string& pngPath);

}  // namespace varnel::posix::ui
