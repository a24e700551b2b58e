// The controls a dialog template can hold: static text, push button,
// drop-down list combo box, list box (list_box.h), single-line edit box and
// multi-line edit box.
#pragma once

#include <QRect>
#include <memory>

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

// Creates the control of a template item as a child of `parent`, placed at
// `geometry` (pixels), and registers its window.
std::shared_ptr<ControlWindow> CreateControl(const DialogItemTemplate& item, DialogWindow& dialog,
                                             QWidget* parent, const QRect& geometry);

}  // namespace varnel::posix::ui
