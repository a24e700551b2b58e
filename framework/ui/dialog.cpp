#include "framework/ui/dialog.h"

#include <map>
#include <optional>
#include <string>

#include "framework/core/exception.h"
#include "framework/ui/message_box.h"
#include "framework/ui/win_app.h"

namespace {

// Thrown by CDataExchange::Fail and caught by UpdateData: not an error of its
// own, the user has already been told.
struct DataExchangeStopped {};

// The dialogs this thread runs, by window. A dialog's procedure is only ever
// called on the thread that runs it.
thread_local std::map<HWND, CDialogEx*> t_dialogs;

CDialogEx* FindDialog(HWND window) {
  const auto found = t_dialogs.find(window);
  return found != t_dialogs.end() ? found->second : nullptr;
}

// The number at the start of the text: white space, an optional sign, decimal
// digits; whatever follows is ignored. None when the text does not begin so,
// or when the number does not fit an int.
std::optional<int> LeadingInteger(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  if (*text < '0' || *text > '9') return std::nullopt;
  long long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

// The resource type of a dialog template's initial data (its lists' items),
// and the message in it that adds a list item, which keeps its number from the
// 16-bit format.
const LPCSTR RT_DIALOG_INIT_DATA = MAKEINTRESOURCEA(240);
constexpr WORD DLGINIT_CB_ADDSTRING = 0x0403;

// Messages whose result a dialog procedure returns itself rather than through
// the window's message result.
bool ReturnsResultDirectly(UINT message) { return message == WM_QUERYDRAGICON; }

}  // namespace

HWND CDataExchange::PrepareCtrl(int id) {
  HWND control = ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), id);
  if (control == nullptr) AfxThrowInvalidArgException();
  m_lastControl = control;
  m_lastControlIsEdit = false;
  return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND control = PrepareCtrl(id);
  m_lastControlIsEdit = true;
  return control;
}

void CDataExchange::Fail() {
  if (m_lastControl != nullptr) {
    ::SetFocus(m_lastControl);
    if (m_lastControlIsEdit) ::SendMessageA(m_lastControl, EM_SETSEL, 0, -1);
  }
  throw DataExchangeStopped{};
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  if (control.m_hWnd == nullptr) control.m_hWnd = pDX->PrepareCtrl(id);
}

void DDX_CBString(CDataExchange* pDX, int id, CString& value) {
  HWND list = pDX->PrepareCtrl(id);
  if (!pDX->m_bSaveAndValidate) {
    ::SendMessageA(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(value.GetString()));
    return;
  }
  const LRESULT selected = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
  const LRESULT length =
      selected >= 0 ? ::SendMessageA(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0) : -1;
  if (length < 0) {
    value.Empty();
    return;
  }
  const LRESULT copied = ::SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                                        reinterpret_cast<LPARAM>(value.GetBuffer(static_cast<int>(length))));
  value.ReleaseBuffer(copied > 0 ? static_cast<int>(copied) : 0);
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
  HWND box = pDX->PrepareEditCtrl(id);
  CWnd control(box);
  if (!pDX->m_bSaveAndValidate) {
    CString text;
    text.Format("%d", value);
    control.SetWindowText(text);
    return;
  }
  CString text;
  control.GetWindowText(text);
  const std::optional<int> number = LeadingInteger(text);
  if (!number) {
    AfxMessageBox("Immettere un valore integer.", MB_ICONEXCLAMATION | MB_OK);
    pDX->Fail();
  }
  value = *number;
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  CWnd control(pDX->PrepareEditCtrl(id));
  if (pDX->m_bSaveAndValidate)
    control.GetWindowText(value);
  else
    control.SetWindowText(value);
}

BEGIN_MESSAGE_MAP(CDialogEx, CWnd)
ON_COMMAND(IDOK, &CDialogEx::OnOK)
ON_COMMAND(IDCANCEL, &CDialogEx::OnCancel)
END_MESSAGE_MAP()

INT_PTR CDialogEx::DoModal() {
  HWND parent = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
  const INT_PTR result = ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_templateId), parent,
                                           &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
  t_dialogs.erase(m_hWnd);
  m_hWnd = nullptr;
  return result;
}

void CDialogEx::EndDialog(int result) const { ::EndDialog(m_hWnd, result); }

BOOL CDialogEx::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_pParentWnd = parent;
  HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
  return ::CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(templateId), owner,
                              &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

BOOL CDialogEx::DestroyWindow() { return m_hWnd != nullptr && ::DestroyWindow(m_hWnd); }

BOOL CDialogEx::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  try {
    DoDataExchange(&exchange);
  } catch (const DataExchangeStopped&) {
    return FALSE;
  }
  return TRUE;
}

BOOL CDialogEx::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

void CDialogEx::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

void CDialogEx::Default() { m_defaultRequested = true; }

void CDialogEx::AddTemplateListItems() const {
  HINSTANCE module = AfxGetInstanceHandle();
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(m_templateId), RT_DIALOG_INIT_DATA);
  if (found == nullptr) return;  // the template has no initial data
  const BYTE* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
  const DWORD size = ::SizeofResource(module, found);
  if (data == nullptr) return;
  // Records of: WORD control id (0 ends the data), WORD message, DWORD length,
  // then `length` bytes of the item's text with its terminator.
  auto readWord = [data](DWORD at) { return static_cast<WORD>(data[at] | data[at + 1] << 8); };
  for (DWORD at = 0; at + 8 <= size;) {
    const WORD controlId = readWord(at);
    if (controlId == 0) break;
    const WORD message = readWord(at + 2);
    const DWORD length = readWord(at + 4) | static_cast<DWORD>(readWord(at + 6)) << 16;
    at += 8;
    if (length > size - at) break;
    if (message == DLGINIT_CB_ADDSTRING) {
      const std::string item(reinterpret_cast<const char*>(data + at), length);
      ::SendDlgItemMessageA(m_hWnd, controlId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    at += length;
  }
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialogEx* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialogEx*>(lParam);
    dialog->m_hWnd = window;
    t_dialogs[window] = dialog;
  } else {
    dialog = FindDialog(window);
  }
  if (dialog == nullptr) return FALSE;
  const INT_PTR result = dialog->HandleMessage(message, wParam, lParam);
  // The window is gone: the object no longer stands for it (and a modeless
  // one may be created again).
  if (message == WM_DESTROY) {
    t_dialogs.erase(window);
    dialog->m_hWnd = nullptr;
  }
  return result;
}

INT_PTR CDialogEx::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    try {
      AddTemplateListItems();
      return OnInitDialog();
    } catch (const CException& error) {
      error.ReportError(MB_ICONEXCLAMATION | MB_OK);
      return TRUE;
    }
  }

  // Commands the dialog does not handle go on to the application object.
  CCmdTarget* target = this;
  MessageHandler handler = FindHandler(message, wParam);
  CWinApp* application = AfxGetApp();
  if (handler == nullptr && message == WM_COMMAND && application != nullptr) {
    target = application;
    handler = application->FindHandler(message, wParam);
  }
  if (handler == nullptr) return FALSE;

  const bool outerDefaultRequested = m_defaultRequested;  // a message sent from inside a handler
  m_defaultRequested = false;
  LRESULT result = 0;
  try {
    result = handler(*target, wParam, lParam);
  } catch (const CException& error) {
    // The window goes on after the error box.
    error.ReportError(MB_ICONEXCLAMATION | MB_OK);
  }
  const bool defaultRequested = m_defaultRequested;
  m_defaultRequested = outerDefaultRequested;
  if (defaultRequested) return FALSE;
  if (ReturnsResultDirectly(message)) return result;
  ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}
