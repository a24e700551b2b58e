// Driving the window system from tests, as a user would: keys, clicks, list
// choices, the close box, answering message boxes, filling the credential
// prompt, and pictures of windows.
// Linux only; no Qt in this header. A test-support library
// (varnel_ui_automation), not part of the window system. Call these on the
// window thread (the thread that created the windows), e.g. from a modal
// dialog handler.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "ui/automation_hooks.h"  // MessageBoxCall, SetMessageBoxHandler, SetModalDialogHandler, credential prompts
#include "ui/qt_runtime.h"        // ProcessPendingEvents

namespace varnel::posix::ui {

enum KeyModifiers : int { kNoModifiers = 0, kShift = 1, kControl = 2, kAlt = 4 };

// A key pressed and released (VK_ code) while `dialog` (or the dialog of the
// control given) is active: it reaches the control with the focus first,
// then the dialog manager, as a real key does.
void PressKey(HWND dialogOrControl, int virtualKey, int modifiers = kNoModifiers);

// Characters typed into a control (it gets the focus first).
void TypeText(HWND control, std::string_view text);

// A left click in the middle of a control (a push button sends BN_CLICKED).
void ClickControl(HWND control);

// Clicks a list box's item, which must be in view, with the keys held.
void ClickListItem(HWND list, int index, int modifiers = kNoModifiers);

// The user picking item `index` from a combo box's list.
void ChooseComboItem(HWND combo, int index);

// Runs `task` on the window thread the next time it serves its events; callable
// from any thread (the others above are for the window thread only).
void RunOnWindowThread(std::function<void()> task);

// What the user sees on opening a combo box's list: where it drops, how many
// items it shows at once, and whether it scrolls to the others.
struct DroppedList {
  bool open = false;
  bool belowTheBox = false;  // its top at the bottom of the box, not over it
  int rowsShown = 0;         // items in view at once
  int rowsInAll = 0;
  bool scrolls = false;  // a vertical scroll bar reaches the rest
};
// Opens the list as a click on the box does; it stays open until CloseDroppedList.
DroppedList DropDown(HWND combo);
void CloseDroppedList(HWND combo);

// The close box of the dialog's title bar.
void PressCloseBox(HWND dialog);

// Whether the whole text of a static text or a button fits its window.
bool TextFitsWindow(HWND control);

// The clipboard's text, in the program's character set, lines ended by "\n".
std::string ClipboardText();

// Where the window draws anything but its background: the smallest rectangle
// (client pixels; of a scrolling control, its view) holding every pixel whose
// colour is not the background's. Empty when it draws nothing.
RECT InkBounds(HWND window);

// A picture of the window as it is drawn, as PNG; false when it cannot be written.
bool SaveWindowImage(HWND window, const std::string& pngPath);

// Whether the screen shows the window exactly as a full repaint of it draws it
// now: a window that moves pixels instead of drawing them again shows any
// mistake here.
bool ScreenShowsAFullRepaint(HWND window);

// What the screen shows of top-level windows, frames included, as PNG: the
// smallest rectangle that holds them all.
bool SaveScreenImage(std::initializer_list<HWND> windows, const std::string& pngPath);
inline bool SaveScreenImage(HWND window, const std::string& pngPath) {
  return SaveScreenImage({window}, pngPath);
}

// The credential prompt (CredUIPromptForCredentialsA's own dialog) as the
// user sees it, read from its widgets while it is up (from a
// SetCredentialPromptShownHandler handler). Texts in the window's code page.
struct CredentialPromptView {
  bool open = false;
  std::string title;
  std::string message;
  std::string refusal;  // the line saying that the password was refused, or ""
  std::string user;
  bool userEditable = false;
  bool passwordEchoes = true;  // false: what is typed is not shown
  bool passwordHasFocus = false;
  bool rememberShown = false;
  bool rememberEnabled = false;
  bool rememberChecked = false;
  std::string rememberLabel;
  std::string note;  // why "Ricorda" is disabled, or ""
  std::vector<std::string> buttons;
};
CredentialPromptView ViewCredentialPrompt();

// The user, in the credential prompt: typing into the password field,
// clicking "Ricorda", clicking the button labelled `label`.
void TypeCredentialPassword(std::string_view text);
void ClickRemember();
void ClickCredentialPromptButton(std::string_view label);

// What the screen shows of the credential prompt, as PNG (SaveScreenImage).
bool SaveCredentialPromptImage(const std::string& pngPath);

}  // namespace varnel::posix::ui
