// The framework's errors. They are C++ exceptions thrown by value; the message
// dispatch of a window catches every CException raised while a message is
// handled and reports it in an error box, and the window goes on.
#pragma once

#include "platform/win32.h"

class CException {
 public:
  virtual ~CException() = default;
  // The text the error box shows. (A plain text, not a CString: the string
  // class raises these errors itself.)
  virtual LPCSTR GetErrorMessage() const = 0;
  // Shows the error box (caption the application name); returns its result.
  // Defined with the message box in the framework's UI part
  // (framework/ui/exception_report.cpp, in varnel_framework_ui).
  int ReportError(UINT type = MB_OK) const;
};

// A function was given an argument outside what it accepts (E_INVALIDARG).
class CInvalidArgException : public CException {
 public:
  HRESULT GetErrorCode() const { return E_INVALIDARG; }
  LPCSTR GetErrorMessage() const override;
};

[[noreturn]] void AfxThrowInvalidArgException();
