// A dialog built from a template: its window, its controls in template order,
// the dialog procedure, and the dialog manager's default processing.
#pragma once

#include <QPainter>
#include <memory>
#include <vector>

#include "ui/qt_runtime.h"
#include "ui/resource_script.h"
#include "ui/ui_window.h"

namespace varnel::posix::ui {

class DialogWidget;

class DialogWindow : public UiWindow {
 public:
  // Builds the window and its controls (hidden) and sends WM_INITDIALOG.
  // Null when the procedure destroyed the dialog during its initialisation.
  static std::shared_ptr<DialogWindow> Create(const DialogTemplate& dialogTemplate, HWND parent,
                                              DLGPROC dialogProc, LPARAM initParam);

  DialogWindow* dialog() override { return this; }
  std::string Text() const override;
  void SetText(std::string_view text) override;

  LRESULT HandleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnDestroy() override;

  HWND parent() const { return parent_; }
  const std::vector<std::shared_ptr<UiWindow>>& controls() const { return controls_; }
  HWND ControlById(int id) const;

  // Dialog units to pixels with the dialog font's metrics.
  QRect MapDialogRect(int x, int y, int cx, int cy) const;

  // The control that has (or, while the window is not active, will get) the
  // keyboard focus.
  HWND focus() const { return focus_; }
  void SetFocusTo(HWND control);
  void NoteFocusChange(HWND control) { focus_ = control; }

  // The dialog manager's keys; true when the key was the dialog's.
  bool HandleDialogKey(int qtKey, Qt::KeyboardModifiers modifiers);
  void MoveFocus(bool backwards);

  // Modal run.
  INT_PTR RunModal();
  void End(INT_PTR result);
  bool ended() const { return ended_; }

  // Painting: the painter of the paint in progress, if any.
  QPainter* activePainter() const { return activePainter_; }
  void PaintWith(QPainter* painter);

  LONG_PTR messageResult() const { return messageResult_; }
  void setMessageResult(LONG_PTR value) { messageResult_ = value; }
  LONG_PTR dialogUserData() const { return dialogUserData_; }
  void setDialogUserData(LONG_PTR value) { dialogUserData_ = value; }

 private:
  DialogWindow(const DialogTemplate& dialogTemplate, HWND parent, DLGPROC dialogProc);
  void BuildControls(const DialogTemplate& dialogTemplate, const std::shared_ptr<DialogWindow>& self);
  LRESULT DefaultDialogProcessing(UINT msg, WPARAM wParam, LPARAM lParam);
  void Reposition();
  void SendCommand(int id);
  int DefaultCommandId();
  void ShowUserNotices();

  HWND parent_;
  DLGPROC dialogProc_;
  DialogWidget* dialogWidget_ = nullptr;
  std::vector<std::shared_ptr<UiWindow>> controls_;
  double baseUnitX_ = 0;
  double baseUnitY_ = 0;
  HWND focus_ = nullptr;
  int defaultId_ = 0;  // DM_SETDEFID; 0 until set
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  LONG_PTR messageResult_ = 0;
  LONG_PTR dialogUserData_ = 0;
  QPainter* activePainter_ = nullptr;
  std::unique_ptr<ModalLoop> modalLoop_;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

}  // namespace varnel::posix::ui
