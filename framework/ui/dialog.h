// Dialogs built from a dialog template (modal, or modeless with Create), with
// a message table and the exchange of values between the controls and fields.
#pragma once

#include "framework/core/cmd_target.h"
#include "framework/core/string.h"
#include "framework/core/wnd.h"
#include "platform/win32.h"

// One exchange between a dialog's controls and its fields, in one direction.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

  // The control's window; a control that the dialog does not have raises the
  // invalid-argument error. Fail() then focuses this control.
  HWND PrepareCtrl(int id);
  // As PrepareCtrl, and Fail() also selects the edit box's whole text.
  HWND PrepareEditCtrl(int id);
  // Focuses the control prepared last and stops the exchange, which then
  // reports failure; later fields keep their values.
  [[noreturn]] void Fail();

  BOOL m_bSaveAndValidate;  // TRUE: from controls to fields
  CWnd* m_pDlgWnd;

 private:
  HWND m_lastControl = nullptr;
  bool m_lastControlIsEdit = false;
};

// Attaches the wrapper to the control, on the first exchange only.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// A drop-down list's text. To the control: selects the first item that begins
// with the text, without regard to case, and leaves the selection as it is when
// none does. From the control: the selected item's text, empty when none.
void DDX_CBString(CDataExchange* pDX, int id, CString& value);
// An edit box's number. From the control the text must begin, after white
// space, with an optional sign and decimal digits, whatever follows; otherwise
// "Immettere un valore integer." is shown and the exchange fails at this box.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// An edit box's whole text.
void DDX_Text(CDataExchange* pDX, int id, CString& value);

class CDialogEx : public CWnd {
 public:
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr)
      : m_pParentWnd(parent), m_templateId(templateId) {}

  // Creates the dialog from its template, runs it until EndDialog, and returns
  // the end code (-1 when the dialog could not be created).
  virtual INT_PTR DoModal();
  void EndDialog(int result) const;

  // Creates the dialog from its template as a modeless window owned by
  // `parent` and returns once it is initialised; its messages are served by
  // whichever loop runs on this thread. FALSE when it could not be created.
  // A modeless dialog ends with DestroyWindow, after which Create may make
  // it again.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  BOOL DestroyWindow();

  // Runs DoDataExchange in the given direction; FALSE when it failed.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

 protected:
  // Called once the dialog and its controls exist. The base runs a first
  // exchange from fields to controls and returns TRUE: the dialog manager
  // then focuses the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* pDX);
  // IDOK: the exchange from controls to fields, and the end with IDOK when it
  // succeeded. IDCANCEL: the end with IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();

  // The dialog manager's own handling of the message being dispatched, which
  // runs once the handler has returned.
  void Default();
  afx_msg void OnPaint() { Default(); }
  afx_msg void OnClose() { Default(); }

  CWnd* m_pParentWnd;  // the owner

  DECLARE_MESSAGE_MAP()

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Fills the lists with the items of the template's initial data.
  void AddTemplateListItems() const;

  UINT m_templateId;
  bool m_defaultRequested = false;
};
