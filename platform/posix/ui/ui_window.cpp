/*
 * Ties each UiWindow to its Qt widget. Attach registers the window with the message queues for a
 * handle and stores that handle as a widget property, which WindowOfWidget reads back by walking
 * up the parent widgets. WS_VISIBLE and WS_DISABLED are kept in style_ and pushed to the widget
 * when it exists. DefaultProcessing answers text and close messages through the virtual Text and
 * SetText, and OnDestroy stops the window's timers and lets go of its widget.
 */
#include "ui/ui_window.h"

#include <QVariant>
#include <cstring>

#include "ui/timers.h"

namespace varnel::posix::ui {
namespace {

constexpr const char* kHandleProperty = "varnelWindowHandle";

// Copies a text into a caller's buffer of `size` characters as WM_GETTEXT
// does: cut to fit, always terminated; returns the characters copied.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  if (size == 0 || buffer == 0) return 0;
  // size includes the terminator, so a 6-character text into a buffer of 4 copies 3 characters and
  // returns 3.
  const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  char* out = reinterpret_cast<char*>(buffer);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<LRESULT>(count);
}

}  // namespace

void UiWindow::Attach(const std::shared_ptr<UiWindow>& self, QWidget* widget) {
  widget_ = widget;
  hwnd_ = RegisterWindow(self);
  widget->setProperty(kHandleProperty, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd_)));
  // The widget starts with the WS_DISABLED state the window was created with.
  widget->setEnabled(IsEnabled());
}

void UiWindow::SetVisible(bool visible) {
  style_ = visible ? style_ | WS_VISIBLE : style_ & ~WS_VISIBLE;
  if (widget_ != nullptr) widget_->setVisible(visible);
}

void UiWindow::SetEnabled(bool enabled) {
  style_ = enabled ? style_ & ~WS_DISABLED : style_ | WS_DISABLED;
  if (widget_ != nullptr) widget_->setEnabled(enabled);
}

LRESULT UiWindow::DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      SetText(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
      return TRUE;
    case WM_GETTEXT:
      return CopyText(Text(), wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(TextLength());
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing; a close command becomes
      // WM_CLOSE, which destroys the window.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd_, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

void UiWindow::OnDestroy() {
  KillWindowTimers(hwnd_);
  if (widget_ != nullptr) {
    // Clearing the handle before the deferred deletion means WindowOfWidget no longer maps this
    // widget, or its children, to the destroyed handle.
    widget_->setProperty(kHandleProperty, QVariant());
    widget_->hide();
    widget_->deleteLater();
  }
}

std::shared_ptr<UiWindow> LookupUiWindow(HWND window) {
  auto found = std::dynamic_pointer_cast<UiWindow>(LookupWindow(window));
  if (found == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

HWND WindowOfWidget(const QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget()) {
    const QVariant handle = widget->property(kHandleProperty);
    if (handle.isValid()) return reinterpret_cast<HWND>(handle.value<quintptr>());
  }
  return nullptr;
}

QWidget* OwnerTopLevel(HWND owner) {
  auto window = owner != nullptr ? LookupUiWindow(owner) : nullptr;
  return window != nullptr && window->widget() != nullptr ? window->widget()->window() : nullptr;
}

void NotifyParent(UiWindow& control, WORD notification) {
  // A control's widget is a child of its dialog's, which carries the dialog's handle.
  QWidget* widget = control.widget();
  // A top-level widget has no enclosing dialog to send to, so nothing is sent.
  if (widget == nullptr || widget->isWindow()) return;
  const HWND dialog = WindowOfWidget(widget->parentWidget());
  if (dialog == nullptr) return;
  SendMessageA(dialog, WM_COMMAND, static_cast<WPARAM>(MAKELONG(control.id(), notification)),
               reinterpret_cast<LPARAM>(control.hwnd()));
}

}  // namespace varnel::posix::ui
