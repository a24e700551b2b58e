// The dialog calls of USER32: building dialogs from templates, the modal run,
// reaching a dialog's controls, and the focus, which each dialog keeps.
#include <QApplication>

#include "ui/dialog_window.h"

namespace varnel::posix::ui {
namespace {

// Only integer IDs of the program's own module are looked up; a string name or any other module
// gives null, which the caller turns into ERROR_RESOURCE_NAME_NOT_FOUND.
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCSTR name) {
  if (instance != GetModuleHandleA(nullptr) || !IS_INTRESOURCE(name)) return nullptr;
  const auto& dialogs = ProgramResources().dialogs;
  auto found = dialogs.find(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
  return found != dialogs.end() ? &found->second : nullptr;
}

std::shared_ptr<DialogWindow> CreateFromTemplate(HINSTANCE instance, LPCSTR templateName, HWND parent,
                                                 DLGPROC dialogProc, LPARAM initParam) {
  const DialogTemplate* dialogTemplate = FindDialogTemplate(instance, templateName);
  if (dialogTemplate == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return DialogWindow::Create(*dialogTemplate, parent, dialogProc, initParam);
}

}  // namespace
}  // namespace varnel::posix::ui

using namespace varnel::posix::ui;

// Returns -1 when no template is found, otherwise the value passed to EndDialog. The dialog is
// destroyed here once the modal run ends.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam) {
  auto dialog = CreateFromTemplate(instance, templateName, parent, dialogProc, initParam);
  if (dialog == nullptr) return -1;
  // The owner takes no input while the dialog runs.
  const bool ownerWasEnabled = parent != nullptr && IsWindowEnabled(parent);
  // An owner that was already disabled is left alone, so the run does not re-enable it afterwards.
  if (ownerWasEnabled) EnableWindow(parent, FALSE);
  const INT_PTR result = dialog->RunModal();
  if (ownerWasEnabled) EnableWindow(parent, TRUE);
  DestroyWindow(dialog->hwnd());
  return result;
}

// Modeless: the dialog stays until the caller destroys it; null when no template is found.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam) {
  auto dialog = CreateFromTemplate(instance, templateName, parent, dialogProc, initParam);
  return dialog != nullptr ? dialog->hwnd() : nullptr;
}

// Always FALSE: dialog keys are handled by the dialog's own widget, which filters each control's
// key presses.
BOOL IsDialogMessageA(HWND, LPMSG) { return FALSE; }

// Only ends the run and hides the dialog; destroying it is left to DialogBoxParamA or to the
// caller of CreateDialogParamA.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto window = LookupUiWindowAs<DialogWindow>(dialog);
  if (window == nullptr) return FALSE;
  window->End(result);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int controlId) {
  auto window = LookupUiWindowAs<DialogWindow>(dialog);
  if (window == nullptr) return nullptr;
  HWND control = window->ControlById(controlId);
  // Null with ERROR_CONTROL_ID_NOT_FOUND when no control of the dialog has that ID.
  if (control == nullptr) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return control;
}

// 0 for a window that is not known.
int GetDlgCtrlID(HWND control) {
  auto window = LookupUiWindow(control);
  return window != nullptr ? window->id() : 0;
}

HWND GetParent(HWND window) {
  auto found = LookupUiWindow(window);
  if (found == nullptr) return nullptr;
  DialogWindow* dialog = found->dialog();
  // For a control this is its dialog; for the dialog itself, the parent handle it was created
  // with.
  return dialog->hwnd() != window ? dialog->hwnd() : dialog->parent();
}

LRESULT SendDlgItemMessageA(HWND dialog, int controlId, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, controlId);
  return control != nullptr ? SendMessageA(control, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int controlId, LPCSTR text) {
  HWND control = GetDlgItem(dialog, controlId);
  return control != nullptr && SetWindowTextA(control, text);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  auto window = LookupUiWindowAs<DialogWindow>(dialog);
  if (window == nullptr || rect == nullptr) return FALSE;
  const QRect mapped =
      window->MapDialogRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  *rect = RECT{mapped.left(), mapped.top(), mapped.left() + mapped.width(), mapped.top() + mapped.height()};
  return TRUE;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  auto found = LookupUiWindow(window);
  if (found == nullptr) return 0;
  // Non-null only when the window is itself a dialog, so DWLP_ indexes on a control fail with
  // ERROR_INVALID_INDEX.
  auto* dialog = found->dialog() == found.get() ? found->dialog() : nullptr;
  switch (index) {
    case GWLP_ID:
      return found->id();
    case GWL_STYLE:
      return static_cast<LONG_PTR>(found->style());
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(found->exStyle());
    case GWLP_USERDATA:
      return found->userData();
    case DWLP_MSGRESULT:
      if (dialog != nullptr) return dialog->messageResult();
      break;
    case DWLP_USER:
      if (dialog != nullptr) return dialog->dialogUserData();
      break;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  auto found = LookupUiWindow(window);
  if (found == nullptr) return 0;
  auto* dialog = found->dialog() == found.get() ? found->dialog() : nullptr;
  // The old value is read before the switch so it can be returned.
  const LONG_PTR previous = GetWindowLongPtrA(window, index);
  // Only the user data and the two DWLP_ values can be written; GWLP_ID and the styles fail with
  // ERROR_INVALID_INDEX.
  switch (index) {
    case GWLP_USERDATA:
      found->setUserData(value);
      return previous;
    case DWLP_MSGRESULT:
      if (dialog == nullptr) break;
      dialog->setMessageResult(value);
      return previous;
    case DWLP_USER:
      if (dialog == nullptr) break;
      dialog->setDialogUserData(value);
      return previous;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Returns the previous focus, or null with nothing changed for an unknown window. A dialog handle
// activates the dialog itself; a control goes through SetFocusTo, which also records it as the
// dialog's focus.
HWND SetFocus(HWND window) {
  const HWND previous = GetFocus();
  auto found = LookupUiWindow(window);
  if (found == nullptr) return nullptr;
  DialogWindow* dialog = found->dialog();
  if (dialog->hwnd() == window) {
    dialog->widget()->activateWindow();
    dialog->widget()->setFocus(Qt::OtherFocusReason);
  } else {
    dialog->SetFocusTo(window);
  }
  return previous;
}

HWND GetFocus() {
  // The focus as Qt has it, else the focus control of the active dialog
  // (windows of the off-screen platform need not be active to be used).
  if (HWND focused = WindowOfWidget(QApplication::focusWidget()); focused != nullptr) return focused;
  QWidget* active = QApplication::activeWindow();
  auto dialog = active != nullptr ? LookupUiWindowAs<DialogWindow>(WindowOfWidget(active)) : nullptr;
  // That recorded focus control, or null when the active window is no dialog.
  return dialog != nullptr ? dialog->focus() : nullptr;
}
