// The windows of the window system: each dialog and each control is a
// WindowObject of the message queues (so SendMessageA, PostMessageA and
// DestroyWindow reach it) and stands for one Qt widget.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "api/win32_user.h"
#include "kernel/message_queue.h"

namespace varnel::posix::ui {

class DialogWindow;

class UiWindow : public WindowObject {
 public:
  UiWindow(DWORD style, DWORD exStyle, int id) : style_(style), exStyle_(exStyle), id_(id) {}

  HWND hwnd() const { return hwnd_; }
  int id() const { return id_; }
  DWORD style() const { return style_; }
  DWORD exStyle() const { return exStyle_; }
  QWidget* widget() const { return widget_; }
  LONG_PTR userData() const { return userData_; }
  void setUserData(LONG_PTR value) { userData_ = value; }

  // The dialog that holds this control, or the dialog itself.
  virtual DialogWindow* dialog() = 0;

  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
  virtual std::size_t TextLength() const { return Text().size(); }

  // The window's own WS_VISIBLE and WS_DISABLED, applied to its widget.
  void SetVisible(bool visible);
  void SetEnabled(bool enabled);
  bool IsVisible() const { return (style_ & WS_VISIBLE) != 0; }
  bool IsEnabled() const { return (style_ & WS_DISABLED) == 0; }

  // Messages every window understands (text, enabling): what a window does
  // with a message its own handling leaves.
  LRESULT DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam);

  void OnDestroy() override;

  // Registers this window with the message queues and ties the widget to it.
  void Attach(const std::shared_ptr<UiWindow>& self, QWidget* widget);

 protected:
  DWORD style_;
  DWORD exStyle_;

 private:
  int id_;
  HWND hwnd_ = nullptr;
  QPointer<QWidget> widget_;
  LONG_PTR userData_ = 0;
};

// Our window behind a handle, or null (with ERROR_INVALID_WINDOW_HANDLE set)
// for a handle that is not one.
std::shared_ptr<UiWindow> LookupUiWindow(HWND window);
template <class T>
std::shared_ptr<T> LookupUiWindowAs(HWND window) {
  return std::dynamic_pointer_cast<T>(LookupUiWindow(window));
}

// The window whose widget this is (or holds it), or null.
HWND WindowOfWidget(const QWidget* widget);

// The top-level widget of an owner window, for a box or prompt shown over
// it; null for no owner or a handle that is not a window.
QWidget* OwnerTopLevel(HWND owner);

// Sends WM_COMMAND with a control's notification to its dialog.
void NotifyParent(UiWindow& control, WORD notification);

}  // namespace varnel::posix::ui
