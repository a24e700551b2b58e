// What every control of a dialog is: a window of the dialog that handles the
// messages of its own kind and leaves the rest to the default.
#pragma once

#include "ui/resource_script.h"
#include "ui/ui_window.h"

namespace varnel::posix::ui {

class ControlWindow : public UiWindow {
 public:
  ControlWindow(const DialogItemTemplate& item, DialogWindow& dialog)
      : UiWindow(item.style, item.exStyle, item.id), dialog_(&dialog) {}

  DialogWindow* dialog() override { return dialog_; }

  LRESULT HandleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Whether Tab into the control selects its whole text (edit boxes).
  virtual bool SelectsAllOnTab() const { return false; }
  // Whether the control takes the Enter key itself.
  virtual bool WantsReturn() const { return false; }

 protected:
  // Messages of the control's own kind; `handled` false leaves them to the default.
  virtual LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

 private:
  DialogWindow* dialog_;
};

}  // namespace varnel::posix::ui
