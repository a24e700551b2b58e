#include "framework/exception.h"

#include "framework/message_box.h"

int CException::ReportError(UINT type) const { return AfxMessageBox(GetErrorMessage(), type); }

// The system's text for E_INVALIDARG; the program's texts are Italian, so the
// Italian system's wording.
CString CInvalidArgException::GetErrorMessage() const { return "Parametro non corretto."; }

void AfxThrowInvalidArgException() { throw CInvalidArgException(); }
